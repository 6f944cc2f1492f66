/*
 * Serves MCP requests inside the process by turning each JSON-RPC method into a call on the
 * handler or a fixed result. BuiltinTransport::answer does the dispatch, send_request translates
 * its failures into the client's error type, and McpClient::connect_builtin puts the transport
 * under an ordinary client. Callers therefore treat a built-in server like one reached over a pipe
 * or HTTP.
 */
#include "mcp/transport/builtin.hpp"

#include "json/schema.hpp"
#include "log/log.hpp"
#include "mcp/client.hpp"
#include "mcp/protocol/prompts.hpp"
#include "mcp/protocol/resources.hpp"
#include "mcp/protocol/tools.hpp"

namespace nuvrel_core::mcp::transport {

using runtime::Task;

Task<json::Result<JsonRpcResponse, BuiltinTransportError>> BuiltinTransport::answer(
    JsonRpcRequest request) const {
    using R = json::Result<JsonRpcResponse, BuiltinTransportError>;
    const std::string& method = request.method;
    if (method == "initialize")
        co_return JsonRpcResponse::success(request.id, json::to_value(handler_->server_info()));
    if (method == "tools/list") {
        ToolsListResult list{handler_->list_tools(), std::nullopt};
        co_return JsonRpcResponse::success(request.id, json::to_value(list));
    }
    // Prompts and resources get default-built results, not errors, so a client that asks for all
    // listings while connecting can go on.
    if (method == "prompts/list")
        co_return JsonRpcResponse::success(request.id, json::to_value(PromptsListResult{}));
    if (method == "resources/list")
        co_return JsonRpcResponse::success(request.id, json::to_value(ResourcesListResult{}));
    if (method != "tools/call")
        co_return JsonRpcResponse::make_error(request.id, -32601,
                                              "지원하지 않는 메서드: " + method);

    // Only tools/call gets this far. Absent params are read as a default JSON value, which leaves
    // the verdict to the ToolCallParams reader.
    auto params =
        json::from_value<ToolCallParams>(request.params ? *request.params : json::JsonValue());
    if (!params) co_return R(json::unexpected(BuiltinTransportError{params.error().display()}));
    auto outcome =
        co_await handler_->call_tool(std::move(params->name), std::move(params->arguments));
    // A failed tool is still a successful exchange: the error travels inside the response under
    // the request's id, and the transport result holds a value.
    if (!outcome)
        co_return JsonRpcResponse::make_error(request.id, -32000, outcome.error().display());
    co_return JsonRpcResponse::success(request.id, json::to_value(*outcome));
}

Task<json::Result<JsonRpcResponse, McpClientError>> BuiltinTransport::send_request(
    JsonRpcRequest request) {
    using R = json::Result<JsonRpcResponse, McpClientError>;
    auto r = co_await answer(std::move(request));
    if (!r)
        co_return R(json::unexpected(
            McpClientError::of(McpClientError::Kind::Builtin, r.error().display())));
    co_return std::move(*r);
}

// Reports success without passing anything on, since the handler is reached through requests
// alone.
Task<json::Result<void, McpClientError>> BuiltinTransport::send_notification(JsonRpcNotification) {
    co_return json::Result<void, McpClientError>();
}

Task<void> BuiltinTransport::close() {
    co_return;
}

}  // namespace nuvrel_core::mcp::transport

namespace nuvrel_core::mcp {

// The log line reads `config`, so it has to come before the move into connect_with. The transport
// shares ownership of the handler, which keeps it alive for as long as the client uses it.
runtime::Task<ClientResult<McpClient::Shared>> McpClient::connect_builtin(
    McpServerConfig config, std::shared_ptr<const builtin::BuiltinHandler> handler) {
    NUVREL_LOG_INFO("nuvrel_core::mcp::client", "내장 MCP 서버 연결 시작",
                    log::server_id(config.id), {"name", config.name});
    auto transport = std::make_unique<transport::BuiltinTransport>(std::move(handler));
    co_return co_await connect_with(std::move(config), std::move(transport), false);
}

}  // namespace nuvrel_core::mcp
