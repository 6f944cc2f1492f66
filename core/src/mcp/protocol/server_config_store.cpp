/*
 * Ties the generic list load and save helpers to the server configuration type and its one file
 * name.
 */
#include "mcp/protocol/server_config_store.hpp"

namespace nuvrel_core::mcp {

model::Result<std::vector<McpServerConfig>, model::StoreError> load_mcp_servers(
    const std::filesystem::path& config_dir) {
    return model::load_list<McpServerConfig>(config_dir, kMcpServersFile);
}

model::Result<void, model::StoreError> save_mcp_server_configs(
    const std::filesystem::path& config_dir, std::span<const McpServerConfig> configs) {
    // The secret flag is what asks the store for the restricted permissions.
    return model::save_list<McpServerConfig>(config_dir, kMcpServersFile, configs,
                                             {.secret = true});
}

}  // namespace nuvrel_core::mcp
