#pragma once
// What a server may send besides the response a caller waits for, handled alike on every
// transport: its own requests get our answer (ping, roots/list; anything else "Method not
// found"), and its notifications are kept for a reader, the oldest giving way.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "json/value.hpp"
#include "mcp/protocol/jsonrpc.hpp"

namespace nuvrel_core::mcp::transport {

// Notifications kept per transport; nobody has to read them.
inline constexpr std::size_t kKeptNotifications = 64;

struct ServerRequest {
    JsonRpcId id;
    std::string method;
};
struct UnknownMessage {};

// One message from a server, read from its JSON value.
using ServerMessage =
    std::variant<JsonRpcResponse, ServerRequest, JsonRpcNotification, UnknownMessage>;
ServerMessage classify_server_message(const json::JsonValue& value);

// Our answer to a request the server sent us.
JsonRpcResponse answer_server_request(const ServerRequest& request);

class KeptNotifications {
public:
    void keep(JsonRpcNotification notification);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<JsonRpcNotification> notes_;
};

}  // namespace nuvrel_core::mcp::transport
