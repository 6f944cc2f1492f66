#pragma once
// The built-in MCP servers the supervisor registers at start-up: their handlers (those
// built so far) and the nine default configurations, in the order gmail, calendar,
// drive, system, fetch, slack, notion, jira, github.
#include <vector>

#include "mcp/protocol/server_config.hpp"
#include "mcp/registry.hpp"
#include "oauth/manager.hpp"

namespace nuvrel_core::app {

// One handler per built-in server that exists, in start-up order.
// The Google servers only with an OAuth manager, which hands them their tokens.
std::vector<mcp::BuiltinHandlerPtr> make_builtin_handlers(
    oauth::SharedOAuthManager oauth = nullptr);

// The nine default configurations; "system-builtin" and "fetch-builtin" start by themselves.
std::vector<mcp::McpServerConfig> builtin_default_configs();

// Start-up filling: handlers, then the defaults, which yield to stored configurations
// of the same id.
void register_builtin_servers(mcp::McpRegistry& registry,
                              oauth::SharedOAuthManager oauth = nullptr);

}  // namespace nuvrel_core::app
