// The bridge on the remote host through which an agent there reaches the local MCP relay:
// the script ~/.nuvrel/mcp-bridge.sh and a 0600 environment file beside it holding the relay
// port and token, both written over an exec channel. The terminal only ever sees the line that
// sources the environment file, so the token is never typed, echoed or kept in the shell's
// history.
//
//   auto installed = co_await install_remote_bridge(conn, bound_port, token);
//   if (installed) co_await conn.write(bytes(bridge_source_line()));
//
// The script reads one JSON-RPC message per line and POSTs it to the relay through the reverse
// forward; curl gets the token from a 0600 header file, never from its command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/result.hpp"
#include "runtime/task.hpp"
#include "ssh/error.hpp"

namespace nuvrel_core::ssh {

class SshConnection;

inline constexpr const char* kBridgeScriptPath = "~/.nuvrel/mcp-bridge.sh";
inline constexpr const char* kBridgeEnvPath = "~/.nuvrel/mcp-bridge.env";

// The script's text (six lines of loop plus the header-file set-up).
std::string bridge_script_text();

// The environment file's text: the exports of NUVREL_MCP_PORT and, when there is one,
// NUVREL_MCP_TOKEN.
std::string bridge_env_text(std::uint32_t port, const std::optional<std::string>& token);

// The line typed into the remote shell, ended by a carriage return (the Enter key).
std::string bridge_source_line();

// Writes the script (0755) and the environment file (0600) on the remote host; each file is
// written to a fresh temporary name and renamed into place, so a reader never sees half a file
// and an earlier file's mode does not carry over.
runtime::Task<json::Result<void, SshError>> install_remote_bridge(SshConnection& connection,
                                                                  std::uint32_t port,
                                                                  std::optional<std::string> token);

}  // namespace nuvrel_core::ssh
