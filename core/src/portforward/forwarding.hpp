// Port forwarding inside sessions: installs, once at start-up, what local and SSH sessions hand
// on for StartForward (both kinds), and what SSH sessions hand on for accepted forward
// connections, ReverseForward and CancelReverseForward.
//
//   portforward::install_forwarding(local_work, ssh_work, live_forwards);
//
// A remote (reverse) forward is asked for through the session's command channel; the reply
// carries the port the server bound:
//
//   auto bound = co_await portforward::reverse_forward(handle, 0, relay_port, token);
//   if (!bound) ...bound.error() is "원격 포워딩 실패: ..."...
//   ...
//   co_await portforward::cancel_reverse_forward(handle, static_cast<std::uint16_t>(*bound));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "json/result.hpp"
#include "portforward/live_forwards.hpp"
#include "runtime/task.hpp"
#include "session/handle.hpp"
#include "session/local_transport.hpp"
#include "ssh/transport.hpp"

namespace nuvrel_core::portforward {

// The listeners the sessions start are found in `forwards` when their forward is closed.
void install_forwarding(session::LocalSessionWork& local, ssh::SshSessionWork& ssh,
                        const std::shared_ptr<LiveForwards>& forwards);

// Sends ReverseForward to the session's actor and awaits its answer: the remote port bound on
// the server, or the error text. remote_port 0 lets a free port be chosen.
runtime::Task<json::Result<std::uint32_t, std::string>> reverse_forward(
    session::SessionHandle handle, std::uint16_t remote_port, std::uint16_t local_port,
    std::optional<std::string> token);
// Sends CancelReverseForward; false when the actor has ended.
runtime::Task<bool> cancel_reverse_forward(session::SessionHandle handle,
                                           std::uint16_t remote_port);

}  // namespace nuvrel_core::portforward
