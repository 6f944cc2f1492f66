// "mcp-servers.json" in the configuration directory: a pretty JSON array of server
// configurations. Their `env` may hold secrets, so the file is kept 0600 (and a
// directory the save creates 0700). A file that fails to load is moved aside, so a
// later save cannot replace the configurations it held.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "mcp/protocol/server_config.hpp"
#include "model/store.hpp"

namespace nuvrel_core::mcp {

inline constexpr std::string_view kMcpServersFile = "mcp-servers.json";

// The configurations in file order; empty when the file is absent.
model::Result<std::vector<McpServerConfig>, model::StoreError> load_mcp_servers(
    const std::filesystem::path& config_dir);

// Rewrites the whole file with the configurations in the order given.
model::Result<void, model::StoreError> save_mcp_server_configs(
    const std::filesystem::path& config_dir, std::span<const McpServerConfig> configs);

}  // namespace nuvrel_core::mcp
