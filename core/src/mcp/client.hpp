#pragma once
// McpClient: the connection to one MCP server, over a child process's standard streams,
// HTTP, or an in-process built-in server.
//
//   auto client = co_await McpClient::connect(config);   // handshake and listings
//   if (!client) return fail(client.error().display());
//   auto result = co_await (*client)->call_tool("echo", JsonValue::object({{"message", "hi"}}));
//   co_await (*client)->close();
//
// A connected client is shared (the registry hands out copies so that a slow call does
// not hold the registry): its configuration, server information and lists never change
// after connect, its request ids come from one atomic counter, and each transport allows
// requests from several tasks at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/result.hpp"
#include "json/value.hpp"
#include "mcp/client_error.hpp"
#include "mcp/mcp_transport.hpp"
#include "mcp/protocol/initialize.hpp"
#include "mcp/protocol/prompts.hpp"
#include "mcp/protocol/resources.hpp"
#include "mcp/protocol/server_config.hpp"
#include "mcp/protocol/tools.hpp"
#include "mcp/transport/stdio.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::mcp {

namespace builtin {
class BuiltinHandler;
}

inline constexpr const char* kProtocolVersion = "2025-03-26";
inline constexpr const char* kClientName = "Nuvrel";

struct McpClientOptions {
    transport::StdioOptions stdio;
    // Whole exchange of one HTTP message.
    std::chrono::milliseconds http_timeout = std::chrono::seconds(30);
};

template <class T>
using ClientResult = json::Result<T, McpClientError>;

class McpClient {
public:
    using Shared = std::shared_ptr<McpClient>;

    // A stdio or http configuration: starts the transport, then the handshake and the
    // listings the server advertised. A failure leaves nothing running.
    static runtime::Task<ClientResult<Shared>> connect(McpServerConfig config,
                                                       McpClientOptions options = {});
    // An in-process server: handshake (no notification reaches it) and its tool list.
    static runtime::Task<ClientResult<Shared>> connect_builtin(
        McpServerConfig config, std::shared_ptr<const builtin::BuiltinHandler> handler);
    // Any transport (the built-in one, or one a caller made): handshake and tool list;
    // resources and prompts too when `list_all` is set.
    static runtime::Task<ClientResult<Shared>> connect_with(McpServerConfig config,
                                                            std::unique_ptr<McpTransport> transport,
                                                            bool list_all);

    runtime::Task<ClientResult<JsonRpcResponse>> send_request(JsonRpcRequest request);
    runtime::Task<ClientResult<void>> send_notification(JsonRpcNotification notification);
    static ClientResult<void> check_response_error(const JsonRpcResponse& response);

    runtime::Task<ClientResult<void>> initialize();
    runtime::Task<ClientResult<void>> list_tools();
    runtime::Task<ClientResult<void>> list_resources();
    runtime::Task<ClientResult<void>> list_prompts();

    // `arguments` is forwarded as it is, whatever JSON it is.
    runtime::Task<ClientResult<ToolCallResult>> call_tool(std::string name,
                                                          json::JsonValue arguments);
    runtime::Task<ClientResult<PromptGetResult>> get_prompt(
        std::string name, std::map<std::string, std::string> arguments);
    runtime::Task<ClientResult<ResourceReadResult>> read_resource(std::string uri);

    // Status stopped, then the transport is closed (a stdio child gets its grace period).
    runtime::Task<void> close();
    // `callback` gets the failure's text when the transport ends by itself (a stdio server
    // that exited); never after close().
    void on_transport_lost(std::function<void(std::string)> callback);

    const McpServerConfig& config() const { return config_; }
    McpServerStatus status() const { return McpServerStatus{status_.load(), {}}; }
    const std::optional<ServerInfo>& server_info() const { return server_info_; }
    const std::optional<ServerCapabilities>& capabilities() const { return capabilities_; }
    const std::vector<ToolDefinition>& tools() const { return tools_; }
    const std::vector<ResourceDefinition>& resources() const { return resources_; }
    const std::vector<PromptDefinition>& prompts() const { return prompts_; }

    // The id the next request will carry.
    int64_t take_request_id() { return next_request_id_.fetch_add(1); }

    McpClient(McpServerConfig config, std::unique_ptr<McpTransport> transport);

private:
    template <class T>
    runtime::Task<ClientResult<T>> request_result(std::string method, json::JsonValue params,
                                                  const char* missing_result_text);
    template <class Page, class Item>
    runtime::Task<ClientResult<void>> list_pages(const char* method, std::vector<Item> Page::*items,
                                                 std::vector<Item>& target);

    McpServerConfig config_;
    std::unique_ptr<McpTransport> transport_;
    std::atomic<McpServerStatus::Kind> status_{McpServerStatus::Kind::Starting};
    std::optional<ServerInfo> server_info_;
    std::optional<ServerCapabilities> capabilities_;
    std::vector<ToolDefinition> tools_;
    std::vector<ResourceDefinition> resources_;
    std::vector<PromptDefinition> prompts_;
    std::atomic<int64_t> next_request_id_{1};
};

// The transports of external servers, adapted to the client's errors.
std::unique_ptr<McpTransport> adapt_stdio(std::unique_ptr<transport::StdioTransport> stdio);

}  // namespace nuvrel_core::mcp
