// System Tools: the local time, one environment variable of this process, and running a
// local program with a time-out.
#pragma once

#include <memory>

#include "mcp/builtin/handler.hpp"
#include "mcp/protocol/server_config.hpp"

namespace nuvrel_core::mcp::builtin {

class SystemToolsServer : public BuiltinHandler {
public:
    std::string id() const override { return "system"; }
    InitializeResult server_info() const override;
    std::vector<ToolDefinition> list_tools() const override;

protected:
    runtime::Task<ToolOutcome> run_tool(std::string name, ToolArguments arguments) const override;
    runtime::Task<std::optional<ToolOutcome>> run_unasked(std::string name,
                                                          ToolArguments arguments) const override;
};

std::shared_ptr<BuiltinHandler> make_system_tools_server();
// "system-builtin", "System Tools".
McpServerConfig system_builtin_config();

// The three lines of `system_time` for the given instant in the local zone.
std::string system_time_text(std::int64_t unix_seconds, std::uint32_t nanoseconds);

}  // namespace nuvrel_core::mcp::builtin
