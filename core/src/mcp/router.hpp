#pragma once
// From tool and prompt names to the running servers that offer them.
//
//   auto routed = list_routed_tools(*guard);                // under the registry lock
//   auto result = co_await call_routed_tool(registry, "echo", args);
//
// Only running servers take part; where several offer a name, the first in the
// registry's order (by server id) wins, and the clash is logged. The routed list holds each
// name once, as the server that a call of it reaches.
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "json/value.hpp"
#include "mcp/protocol/prompts.hpp"
#include "mcp/protocol/tools.hpp"
#include "mcp/registry.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::mcp {

struct McpRouterError {
    // ServerStopped: no running server offers the tool, and the one that did was lost.
    enum class Kind { ToolNotFound, ResourceNotFound, PromptNotFound, Registry, ServerStopped };
    Kind kind = Kind::ToolNotFound;
    std::string name;  // the tool name, resource uri or prompt name
    McpRegistryError registry;
    LostServer stopped;  // ServerStopped

    static McpRouterError of(Kind kind, std::string name) {
        return {kind, std::move(name), {}, {}};
    }
    static McpRouterError of_registry(McpRegistryError e) {
        return {Kind::Registry, {}, std::move(e), {}};
    }
    static McpRouterError server_stopped(std::string tool, LostServer server) {
        return {Kind::ServerStopped, std::move(tool), {}, std::move(server)};
    }
    std::string display() const;
    bool operator==(const McpRouterError&) const = default;
};

json::Result<std::string, McpRouterError> route_tool(const McpRegistry& registry,
                                                     std::string_view tool_name);
std::vector<RoutedTool> list_routed_tools(const McpRegistry& registry);
std::vector<RoutedPrompt> list_routed_prompts(const McpRegistry& registry);

// Routes under the lock, then calls with the lock released.
runtime::Task<json::Result<ToolCallResult, McpRouterError>> call_routed_tool(
    SharedMcpRegistry registry, std::string tool_name, json::JsonValue arguments);

}  // namespace nuvrel_core::mcp
