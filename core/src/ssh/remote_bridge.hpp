// The bridge on the remote host through which an agent there reaches the local MCP relay:
// the script ~/.nuvrel/mcp-bridge.sh and a 0600 environment file beside it holding the relay
// address, port and token, both written over an exec channel. The terminal only ever sees the
// line that sources the environment file, so the token is never typed, echoed or kept in the
// shell's history.
//
//   auto installed = co_await install_remote_bridge(conn, bound_port, token);
//   if (installed) co_await conn.write(bytes(bridge_source_line()));
//
// The script reads one JSON-RPC message per line and POSTs it to the relay through the reverse
// forward on the host's 127.0.0.1; curl gets the token from a 0600 header file, never from its
// command line. A request the relay does not answer (it cannot be reached, or refuses) gets a
// JSON-RPC error with its id, so the agent is not left waiting; a notification gets nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/result.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::ssh {

class SshConnection;

inline constexpr const char* kBridgeScriptPath = "~/.nuvrel/mcp-bridge.sh";
inline constexpr const char* kBridgeEnvPath = "~/.nuvrel/mcp-bridge.env";
// Where the relay is on the host: the address the reverse forward listens on.
inline constexpr const char* kBridgeRelayHost = "127.0.0.1";

// The script's text.
std::string bridge_script_text();

// The environment file's text: the exports of NUVREL_MCP_HOST, NUVREL_MCP_PORT and, when there
// is one, NUVREL_MCP_TOKEN.
std::string bridge_env_text(std::uint32_t port, const std::optional<std::string>& token);

// The line typed into the remote shell, ended by a carriage return (the Enter key).
std::string bridge_source_line();

// Checks that the host has what the script needs (/bin/bash, curl), writes the script (0755)
// and the environment file (0600), then checks that both are there. Each file is written to a
// fresh temporary name and renamed into place, so a reader never sees half a file and an
// earlier file's mode does not carry over. Every step runs under sh, whatever the login shell.
// The failure's text names what is missing or what failed.
runtime::Task<json::Result<void, std::string>> install_remote_bridge(
    SshConnection& connection, std::uint32_t port, std::optional<std::string> token);

}  // namespace nuvrel_core::ssh
