/*
 * Sorts a parsed server message by which of "id" and "method" it has, builds the replies to the
 * server's own requests, and stores notifications in a bounded queue under a mutex.
 */
#include "mcp/transport/server_messages.hpp"

#include "json/schema.hpp"

namespace nuvrel_core::mcp::transport {

ServerMessage classify_server_message(const json::JsonValue& value) {
    if (!value.is_object()) return UnknownMessage{};
    const bool has_id = value.contains("id");
    const bool has_method = value.contains("method");
    // Both members mean a request. If either is malformed the message is unknown; it is not tried
    // as a response or a notification.
    if (has_id && has_method) {
        auto id = JsonRpcId::from_json(value["id"]);
        const auto* method = value["method"].as_string();
        if (id && method) return ServerRequest{std::move(*id), *method};
    } else if (has_id) {
        if (auto response = json::from_value<JsonRpcResponse>(value)) return std::move(*response);
    } else if (has_method) {
        if (auto note = json::from_value<JsonRpcNotification>(value)) return std::move(*note);
    }
    return UnknownMessage{};
}

JsonRpcResponse answer_server_request(const ServerRequest& request) {
    // Each reply carries the request's id, by which the server matches it.
    if (request.method == "ping")
        return JsonRpcResponse::success(request.id, json::JsonValue::object());
    if (request.method == "roots/list")
        return JsonRpcResponse::success(
            request.id, json::JsonValue::object({{"roots", json::JsonValue::array()}}));
    return JsonRpcResponse::make_error(request.id, -32601, "Method not found");
}

void KeptNotifications::keep(JsonRpcNotification notification) {
    std::lock_guard lock(mutex_);
    // Dropping comes before adding, so the queue never exceeds its limit: the 65th notification
    // pushes out the first.
    if (notes_.size() >= kKeptNotifications) notes_.pop_front();
    notes_.push_back(std::move(notification));
}

std::size_t KeptNotifications::size() const {
    std::lock_guard lock(mutex_);
    return notes_.size();
}

}  // namespace nuvrel_core::mcp::transport
