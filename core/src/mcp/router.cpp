/*
 * Maps a tool name to the running server that answers for it and carries out the call there. The
 * choice rests on the order of the registry's own listing, so routing a call and listing the tools
 * agree on the same owner. The look-ups read the registry directly and need its lock held by the
 * caller, while call_routed_tool takes the lock itself and must be entered without it.
 */
#include "mcp/router.hpp"

#include <set>

#include <fmt/format.h>

#include "json/excerpt.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"

namespace nuvrel_core::mcp {

namespace {

constexpr const char* kRouterLog = "nuvrel_core::mcp::router";

// Falls back to the id when no client runs under it or the client has no server info, so a routed
// entry still gets a label.
std::string server_name_of(const McpRegistry& registry, const std::string& server_id) {
    auto client = registry.get_client(server_id);
    return client && client->server_info() ? client->server_info()->name : server_id;
}

std::string id_list(const std::vector<std::string>& ids) {
    json::JsonValue list = json::JsonValue::array();
    for (const auto& id : ids)
        list.push_back(id);
    return json::to_string(list);
}

}  // namespace

std::string McpRouterError::display() const {
    switch (kind) {
        case Kind::ToolNotFound:
            return "도구를 찾을 수 없습니다: " + json::excerpt(name);
        case Kind::ResourceNotFound:
            return "리소스를 찾을 수 없습니다: " + json::excerpt(name);
        case Kind::PromptNotFound:
            return "프롬프트를 찾을 수 없습니다: " + json::excerpt(name);
        case Kind::Registry:
            return "레지스트리 에러: " + registry.display();
        // Here `stopped.name` is the server's configured name, and `name` is the tool that was
        // asked for.
        case Kind::ServerStopped:
            return fmt::format("서버가 중지되었습니다: {} (상태: 오류: {}, 도구: {})", stopped.name,
                               stopped.error, json::excerpt(name));
    }
    return {};
}

json::Result<std::string, McpRouterError> route_tool(const McpRegistry& registry,
                                                     std::string_view tool_name) {
    std::vector<std::string> owners;
    for (const auto& [server_id, tool] : registry.all_tools())
        if (tool.name == tool_name) owners.push_back(server_id);
    if (owners.empty()) {
        // Lost servers are consulted only after the running ones, so a running server with the
        // same tool name takes the call without an error.
        if (const auto* lost = registry.lost_owner(tool_name))
            return json::unexpected(
                McpRouterError::server_stopped(std::string(tool_name), lost->second));
        return json::unexpected(
            McpRouterError::of(McpRouterError::Kind::ToolNotFound, std::string(tool_name)));
    }
    if (owners.size() > 1)
        NUVREL_LOG_WARN(kRouterLog, "도구 이름 충돌, 첫 번째 서버 사용", {"tool", tool_name},
                        {"servers", id_list(owners)});
    return owners.front();
}

std::vector<RoutedTool> list_routed_tools(const McpRegistry& registry) {
    std::vector<RoutedTool> out;
    std::set<std::string, std::less<>> listed;
    for (auto& [server_id, tool] : registry.all_tools()) {
        // A name is listed once, as the server a call of it reaches: the first in order.
        if (!listed.insert(tool.name).second) continue;
        out.push_back(RoutedTool{server_id, server_name_of(registry, server_id), std::move(tool)});
    }
    return out;
}

std::vector<RoutedPrompt> list_routed_prompts(const McpRegistry& registry) {
    std::vector<RoutedPrompt> out;
    // Unlike tools, prompts are not reduced to one per name: two servers offering the same prompt
    // give two entries, told apart by their server id.
    for (auto& [server_id, prompt] : registry.all_prompts())
        out.push_back(
            RoutedPrompt{server_id, server_name_of(registry, server_id), std::move(prompt)});
    return out;
}

runtime::Task<json::Result<ToolCallResult, McpRouterError>> call_routed_tool(
    SharedMcpRegistry registry, std::string tool_name, json::JsonValue arguments) {
    using R = json::Result<ToolCallResult, McpRouterError>;
    // Declared outside the block because the id has to outlive the guard; call_tool takes the same
    // mutex for its own look-ups, so the guard must be gone by then.
    std::string server_id;
    {
        auto guard = co_await registry->lock();
        auto routed = route_tool(*guard, tool_name);
        if (!routed) co_return R(json::unexpected(routed.error()));
        server_id = std::move(*routed);
    }
    NUVREL_LOG_INFO(kRouterLog, "MCP 도구 실행", {"tool", tool_name}, {"server", server_id});
    auto result =
        co_await call_tool(registry, server_id, std::move(tool_name), std::move(arguments));
    // The server may stop between routing and the call; whatever call_tool then reports is wrapped
    // as a Registry error, not as ToolNotFound.
    if (!result) co_return R(json::unexpected(McpRouterError::of_registry(result.error())));
    co_return std::move(*result);
}

}  // namespace nuvrel_core::mcp
