// System Tools: the local time, one environment variable of this process, and running a
// local program with a time-out.
#pragma once

#include <memory>

#include "mcp/builtin/tool_server.hpp"
#include "mcp/protocol/server_config.hpp"

namespace nuvrel_core::mcp::builtin {

class SystemToolsServer : public ToolServer<SystemToolsServer> {
public:
    SystemToolsServer()
        : ToolServer({"system", "System Tools (내장)", "Nuvrel 내장 시스템 유틸리티 MCP 서버"}) {}

protected:
    std::vector<Tool> tools() const override;
    runtime::Task<std::optional<ToolOutcome>> run_unasked(std::string name,
                                                          ToolArguments arguments) const override;

private:
    runtime::Task<ToolOutcome> time(ToolArguments args) const;
    runtime::Task<ToolOutcome> env(ToolArguments args) const;
    runtime::Task<ToolOutcome> exec(ToolArguments args) const;
};

std::shared_ptr<BuiltinHandler> make_system_tools_server();
// "system-builtin", "System Tools".
McpServerConfig system_builtin_config();

// The three lines of `system_time` for the given instant in the local zone.
std::string system_time_text(std::int64_t unix_seconds, std::uint32_t nanoseconds);

}  // namespace nuvrel_core::mcp::builtin
