#pragma once
// Remote access for an agent on an SSH session's host: a reverse forward from the remote host to
// the relay, a relay token for the session and the bridge script there; and its teardown.
//
//   auto made = co_await setup_remote_access(supervisor, session_id, std::nullopt);
//   // made: {"relay_port":9800,"remote_port":41234,"session_id":"...","status":"active"}
//   co_await teardown_remote_access(supervisor, session_id, std::nullopt);
//
// The token lives in the relay's table only while the remote access does: the teardown, the
// session's close and a failed set-up revoke it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/supervisor.hpp"
#include "bus/page_emitter.hpp"
#include "framework/command_table.hpp"

namespace nuvrel_app_lib {

// The result object, or the failure's text.
Task<json::Result<JsonValue, std::string>> setup_remote_access(
    nuvrel_core::app::SharedSupervisor supervisor, std::string session_id,
    std::optional<std::uint16_t> remote_port);

// Cancels the given remote port's forward, or (none given) every forward set-up opened for the
// session, and revokes the session's remote-access tokens; the calls of its agents that wait for
// an answer are refused (the page hears "agent:failed" for each).
Task<json::Result<void, std::string>> teardown_remote_access(
    nuvrel_core::app::SharedSupervisor supervisor, std::string session_id,
    std::optional<std::uint16_t> remote_port,
    std::shared_ptr<nuvrel_core::bus::PageEmitter> emitter = nullptr);

void register_remote_access_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
