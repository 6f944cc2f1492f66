#pragma once
// MCP server commands: configure, start, stop and list servers, list their tools and
// prompts, call a tool. The bodies are callable without the framework for tests.
//
// Each copies the registry handle out of the supervisor and releases it; the registry's
// own lock is held only for look-ups, bookkeeping and the write of mcp-servers.json, never
// while a server starts, stops or answers a tool call. A configuration change is kept only
// when the file could be written: otherwise the command answers the store's error and the
// registry is as it was.
#include <memory>
#include <string>

#include "app/supervisor.hpp"
#include "bus/page_emitter.hpp"
#include "framework/command_table.hpp"
#include "mcp/protocol/server_config.hpp"

namespace nuvrel_app_lib {

using nuvrel_core::app::SharedSupervisor;
using nuvrel_core::bus::PageEmitter;

// Server views as JSON text, their members in declaration order.
Task<CommandResult> mcp_list_servers(SharedSupervisor supervisor);
Task<CommandResult> mcp_register_server(SharedSupervisor supervisor,
                                        nuvrel_core::mcp::McpServerConfig config);
Task<CommandResult> mcp_update_server(SharedSupervisor supervisor,
                                      nuvrel_core::mcp::McpServerConfig config);
Task<CommandResult> mcp_unregister_server(SharedSupervisor supervisor, std::string server_id);
Task<CommandResult> mcp_start_server(SharedSupervisor supervisor,
                                     std::shared_ptr<PageEmitter> emitter, std::string server_id);
Task<CommandResult> mcp_stop_server(SharedSupervisor supervisor,
                                    std::shared_ptr<PageEmitter> emitter, std::string server_id);
Task<CommandResult> mcp_list_tools(SharedSupervisor supervisor);
Task<CommandResult> mcp_list_prompts(SharedSupervisor supervisor);
Task<CommandResult> mcp_call_tool(SharedSupervisor supervisor, std::shared_ptr<PageEmitter> emitter,
                                  std::string tool_name, JsonValue arguments);

// A running server that is lost (a stdio server that exited) is told to the page as
// "mcp:server_error", like a failed start.
Task<void> report_lost_servers(SharedSupervisor supervisor, std::shared_ptr<PageEmitter> emitter);

void register_mcp_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
