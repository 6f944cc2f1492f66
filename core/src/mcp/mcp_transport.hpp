#pragma once
// What the client needs of a transport: send a request and wait for its response,
// send a notification, close. Each transport kind adapts its own errors to the
// client's variant for that kind.
#include <functional>
#include <string>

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
    // The protocol version the server answered to initialize, for transports that name it
    // on every message.
    virtual void set_protocol_version(const std::string& /*version*/) {}
    // `callback` gets the failure's text, once, when the connection ends by itself (a child
    // process that died); transports without such an end never call it.
    virtual void on_lost(std::function<void(std::string)> /*callback*/) {}
};

}  // namespace nuvrel_core::mcp
