/*
 * Builds the JSON-RPC 2.0 messages and converts their ids between JSON and JsonRpcId. The
 * factories fill in the version text, so callers pass only what varies. Both codec readers go
 * through from_json, so an id is judged by the same rule whether it comes from text or from a
 * parsed value.
 */
#include "mcp/protocol/jsonrpc.hpp"

namespace nuvrel_core::mcp {

std::optional<JsonRpcId> JsonRpcId::from_json(const json::JsonValue& v) {
    // Number first: a float such as 1.0 is no id, nor is an integer beyond i64.
    if (v.is_i64() || v.is_u64()) {
        // An unsigned value above the i64 maximum, such as 9223372036854775808, has no i64 form
        // and is refused rather than wrapped.
        if (auto n = v.as_i64()) return JsonRpcId(*n);
        return std::nullopt;
    }
    // A string id stays a string: "7" does not become the number 7. Null, like other kinds, ends
    // as nullopt.
    if (const auto* s = v.as_string()) return JsonRpcId(*s);
    return std::nullopt;
}

json::JsonValue JsonRpcId::to_json() const {
    if (is_number()) return json::JsonValue(number());
    return json::JsonValue(string());
}

JsonRpcRequest JsonRpcRequest::make(int64_t id, std::string method,
                                    std::optional<json::JsonValue> params) {
    return JsonRpcRequest{"2.0", JsonRpcId(id), std::move(method), std::move(params)};
}

JsonRpcResponse JsonRpcResponse::success(JsonRpcId id, json::JsonValue result) {
    // Result is set and error left empty; make_error does the reverse, so a response built here
    // carries exactly one.
    return JsonRpcResponse{"2.0", std::move(id), std::move(result), std::nullopt};
}

JsonRpcResponse JsonRpcResponse::make_error(JsonRpcId id, int64_t code, std::string message) {
    return JsonRpcResponse{"2.0", std::move(id), std::nullopt,
                           JsonRpcError{code, std::move(message), std::nullopt}};
}

JsonRpcNotification JsonRpcNotification::make(std::string method,
                                              std::optional<json::JsonValue> params) {
    // A notification has no id, so no response can be matched to it.
    return JsonRpcNotification{"2.0", std::move(method), std::move(params)};
}

}  // namespace nuvrel_core::mcp

namespace nuvrel_core::json {

bool Codec<mcp::JsonRpcId>::read(TextReader& r, mcp::JsonRpcId& out) {
    JsonValue v;
    if (!r.read_value(v)) return false;
    auto id = mcp::JsonRpcId::from_json(v);
    // The value was well-formed JSON but no usable id; out is left untouched.
    if (!id) return r.custom(std::string(mcp::kJsonRpcIdMismatch));
    out = std::move(*id);
    return true;
}

bool Codec<mcp::JsonRpcId>::read(ValueReader& r, const JsonValue& v, mcp::JsonRpcId& out) {
    auto id = mcp::JsonRpcId::from_json(v);
    if (!id) return r.fail(std::string(mcp::kJsonRpcIdMismatch));
    out = std::move(*id);
    return true;
}

}  // namespace nuvrel_core::json
