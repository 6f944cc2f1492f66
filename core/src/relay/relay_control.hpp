#pragma once
// Starting and stopping the supervisor's relay, and its tokens, for the commands that need
// them (the relay commands, remote access set-up and teardown).
//
//   auto port = co_await ensure_relay(supervisor);          // start, or keep the one running
//   auto token = app::generate_relay_token();
//   co_await register_relay_token(supervisor, token, {session_id, now, false});
//   ...
//   co_await revoke_relay_tokens(supervisor, session_id);   // remote access torn down
//   co_await stop_supervisor_relay(supervisor);
//
// Each takes the supervisor lock for its own short step (never two inner locks at once) and
// awaits nothing else while holding it.

#include <cstdint>
#include <string>

#include "app/supervisor.hpp"
#include "json/result.hpp"
#include "relay/relay_server.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::relay {

// Binds 127.0.0.1 at the slot's port unless a relay of ours runs; the port it serves. A port
// held by another program fails with the bind error.
runtime::Task<json::Result<std::uint16_t, RelayError>> ensure_relay(
    app::SharedSupervisor supervisor, RelayOptions options = {});

runtime::Task<void> stop_supervisor_relay(app::SharedSupervisor supervisor);

struct RelayStatus {
    bool running = false;
    std::uint16_t port = app::kDefaultRelayPort;
};
runtime::Task<RelayStatus> relay_status(app::SharedSupervisor supervisor);

// Registers the token with the running relay; false (nothing stored) when no relay runs.
runtime::Task<bool> register_relay_token(app::SharedSupervisor supervisor, std::string token,
                                         app::RelayTokenInfo info);
// Drops one token; false when the relay does not run or did not hold it.
runtime::Task<bool> revoke_relay_token(app::SharedSupervisor supervisor, std::string token);
// Drops every token of the session; how many there were.
runtime::Task<std::size_t> revoke_relay_tokens(app::SharedSupervisor supervisor,
                                               std::string session_id);

}  // namespace nuvrel_core::relay
