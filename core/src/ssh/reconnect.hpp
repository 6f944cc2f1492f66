// Reconnection of a lost SSH session: up to max_attempts attempts after waits of 1, 2, 4, ...
// (at most 30) seconds, through the same gateway the session was opened with.
//
//   auto actor = SessionActor::new_ssh(...).set_reconnect(
//       ssh::make_reconnector(config, settings, work));   // settings: known-hosts folder
#pragma once

#include <chrono>
#include <functional>

#include "runtime/task.hpp"
#include "session/actor.hpp"
#include "session/reconnect.hpp"
#include "ssh/connection.hpp"
#include "ssh/transport.hpp"

namespace nuvrel_core::ssh {

// The wait before an attempt; tests put in a clock of their own.
using ReconnectSleep = std::function<runtime::Task<void>(std::chrono::seconds)>;

// `work`: what the new transport hands on, as the first one did.
session::SessionActor::Reconnector make_reconnector(session::ReconnectConfig config,
                                                    ConnectSettings settings,
                                                    std::shared_ptr<const SshSessionWork> work,
                                                    ReconnectSleep sleep = {});

// One connection attempt as the config describes it (direct, tcp_proxy or proxy_jump).
runtime::Task<ConnectResult> connect_for_reconnect(const session::ReconnectConfig& config,
                                                   const ConnectSettings& settings);

// The yellow line written into the terminal after a reconnection.
std::string reconnected_line();

}  // namespace nuvrel_core::ssh
