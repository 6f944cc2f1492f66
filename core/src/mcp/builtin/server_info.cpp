/*
 * Fills in the two records the built-in servers share, the initialize answer and the default
 * configuration, leaving members not set here at the defaults of their types.
 */
#include "mcp/builtin/server_info.hpp"

#include "program_version.hpp"

namespace nuvrel_core::mcp::builtin {

InitializeResult builtin_server_info(std::string name, std::string instructions) {
    InitializeResult info;
    info.protocol_version = std::string(kBuiltinProtocolVersion);
    info.capabilities.tools = ToolsCapability{.list_changed = false};
    info.server_info = ServerInfo{std::move(name), std::string(kProgramVersion)};
    info.instructions = std::move(instructions);
    return info;
}

McpServerConfig builtin_server_config(std::string_view handler_id, std::string name) {
    McpServerConfig config;
    // "slack" gives the id "slack-builtin", while the transport below keeps the bare "slack".
    config.id = std::string(handler_id) + "-builtin";
    config.name = std::move(name);
    config.transport = TransportType::builtin(std::string(handler_id));
    return config;
}

}  // namespace nuvrel_core::mcp::builtin
