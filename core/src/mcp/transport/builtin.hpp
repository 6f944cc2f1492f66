#pragma once
// The transport of an in-process server: requests are answered by calling its
// BuiltinHandler, and responses are built in memory; nothing becomes text.
//
//   auto t = std::make_unique<BuiltinTransport>(handler);
//   auto resp = co_await t->send_request(JsonRpcRequest::make(1, "tools/list"));
//
// A handler's failure comes back as the JSON-RPC error -32000, a method it does not
// serve as -32601; only params that do not read fail the transport.
#include <memory>
#include <string>

#include "json/result.hpp"
#include "mcp/builtin/handler.hpp"
#include "mcp/mcp_transport.hpp"
#include "mcp/protocol/jsonrpc.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::mcp::transport {

struct BuiltinTransportError {
    std::string text;  // the JSON reader's or writer's complaint
    std::string display() const { return "직렬화 에러: " + text; }
};

class BuiltinTransport final : public McpTransport {
public:
    explicit BuiltinTransport(std::shared_ptr<const builtin::BuiltinHandler> handler)
        : handler_(std::move(handler)) {}

    runtime::Task<json::Result<JsonRpcResponse, BuiltinTransportError>> answer(
        JsonRpcRequest request) const;

    // McpTransport: failures as the client's Builtin variant; notifications reach nobody.
    runtime::Task<json::Result<JsonRpcResponse, McpClientError>> send_request(
        JsonRpcRequest request) override;
    runtime::Task<json::Result<void, McpClientError>> send_notification(
        JsonRpcNotification notification) override;
    runtime::Task<void> close() override;

private:
    std::shared_ptr<const builtin::BuiltinHandler> handler_;
};

}  // namespace nuvrel_core::mcp::transport
