#pragma once
// What the client needs of a transport: send a request and wait for its response,
// send a notification, close. Each transport kind adapts its own errors to the
// client's variant for that kind.
#include "json/result.hpp"
#include "mcp/client_error.hpp"
#include "mcp/protocol/jsonrpc.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::mcp {

class McpTransport {
public:
    virtual ~McpTransport() = default;
    // A JSON-RPC error inside the response is a response, not a failure.
    virtual runtime::Task<json::Result<JsonRpcResponse, McpClientError>> send_request(
        JsonRpcRequest request) = 0;
    virtual runtime::Task<json::Result<void, McpClientError>> send_notification(
        JsonRpcNotification notification) = 0;
    virtual runtime::Task<void> close() = 0;
};

}  // namespace nuvrel_core::mcp
