#pragma once
// The relay's page commands: `mcp_start_relay` (servers for agents first, then the relay),
// `mcp_stop_relay`, `mcp_relay_status`. The bodies are callable without the framework; the
// relay start itself, without the server start, is relay::ensure_relay.
#include <memory>

#include "app/supervisor.hpp"
#include "bus/page_emitter.hpp"
#include "framework/command_table.hpp"
#include "oauth/manager.hpp"
#include "relay/relay_state.hpp"

namespace nuvrel_app_lib {

// Starts what agents are meant to find through the hub: the configurations marked for
// automatic start, the Google servers while an account is connected, and the token-based
// servers whose token file exists. Failures are logged; none stops the rest. Runs without
// the supervisor lock: a server start waits for a child process or a handshake.
Task<void> auto_start_relay_servers(nuvrel_core::mcp::SharedMcpRegistry registry,
                                    nuvrel_core::oauth::SharedOAuthManager oauth);

// The port as a JSON number, or the bind error's text.
Task<CommandResult> mcp_start_relay(nuvrel_core::app::SharedSupervisor supervisor,
                                    nuvrel_core::relay::RelayOptions options = {});
// At launch: the relay starts again (servers first, as mcp_start_relay does) when it was
// running when the program last ended, as the last start or stop of it recorded in the
// configuration directory says.
Task<void> restore_relay(nuvrel_core::app::SharedSupervisor supervisor);
// The calls waiting for an answer end first (the page hears "agent:failed" for each), then the
// relay stops.
Task<CommandResult> mcp_stop_relay(
    nuvrel_core::app::SharedSupervisor supervisor,
    std::shared_ptr<nuvrel_core::bus::PageEmitter> emitter = nullptr);
// {"port": n, "running": bool}
Task<CommandResult> mcp_relay_status(nuvrel_core::app::SharedSupervisor supervisor);

void register_relay_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
