// The identity every built-in server answers "initialize" with.
#pragma once

#include <string>
#include <string_view>

#include "mcp/protocol/initialize.hpp"
#include "mcp/protocol/server_config.hpp"

namespace nuvrel_core::mcp::builtin {

inline constexpr std::string_view kBuiltinProtocolVersion = "2025-03-26";

// protocolVersion "2025-03-26", capabilities {"tools": {"listChanged": false}} only,
// serverInfo {name, kProgramVersion}, the instructions always present.
InitializeResult builtin_server_info(std::string name, std::string instructions);

// The default configuration of a built-in server: id "<handler id>-builtin", the
// display name, transport builtin with the handler id, no command, empty args and
// env, autoStart false, no session id.
McpServerConfig builtin_server_config(std::string_view handler_id, std::string name);

}  // namespace nuvrel_core::mcp::builtin
