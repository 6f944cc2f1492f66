// The JSON-RPC 2.0 envelope every MCP message travels in.
//
//   auto req = JsonRpcRequest::make(1, "tools/list");
//   std::string line = json::write(req);   // {"jsonrpc":"2.0","id":1,"method":"tools/list"}
//   auto resp = json::read<JsonRpcResponse>(line_from_server);
//   if (resp && resp->result) auto tools = json::from_value<ToolsListResult>(*resp->result);
//
// The envelope records are read straight from message text (repeated keys refused,
// positions in the errors); `params`, `result` and `data` are free JSON values, so
// whatever goes into them comes out with object members sorted by key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/schema.hpp"
#include "json/value.hpp"

namespace nuvrel_core::mcp {

// A request id: a signed 64-bit number or a text. 1 and "1" are different ids.
class JsonRpcId {
public:
    JsonRpcId() = default;
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
        JsonRpcId(I n)
        : value_(static_cast<int64_t>(n)) {}
    JsonRpcId(std::string s) : value_(std::move(s)) {}
    JsonRpcId(const char* s) : value_(std::string(s)) {}

    bool is_number() const noexcept { return value_.index() == 0; }
    bool is_string() const noexcept { return value_.index() == 1; }
    // Preconditions: is_number() / is_string().
    int64_t number() const { return std::get<0>(value_); }
    const std::string& string() const { return std::get<1>(value_); }

    const std::variant<int64_t, std::string>& value() const noexcept { return value_; }
    bool operator==(const JsonRpcId&) const = default;

    // Number form for an integer in the signed 64-bit range, else String form for a
    // string; anything else is refused.
    static std::optional<JsonRpcId> from_json(const json::JsonValue& v);
    json::JsonValue to_json() const;

private:
    std::variant<int64_t, std::string> value_{int64_t{0}};
};

inline constexpr std::string_view kJsonRpcIdMismatch =
    "data did not match any variant of untagged enum JsonRpcId";

struct JsonRpcError {
    int64_t code = 0;
    std::string message;
    std::optional<json::JsonValue> data;

    bool operator==(const JsonRpcError&) const = default;
};

struct JsonRpcRequest {
    std::string jsonrpc;
    JsonRpcId id;
    std::string method;
    std::optional<json::JsonValue> params;

    static JsonRpcRequest make(int64_t id, std::string method,
                               std::optional<json::JsonValue> params = std::nullopt);
    bool operator==(const JsonRpcRequest&) const = default;
};

struct JsonRpcResponse {
    std::string jsonrpc;
    JsonRpcId id;
    std::optional<json::JsonValue> result;
    std::optional<JsonRpcError> error;

    static JsonRpcResponse success(JsonRpcId id, json::JsonValue result);
    static JsonRpcResponse make_error(JsonRpcId id, int64_t code, std::string message);
    bool operator==(const JsonRpcResponse&) const = default;
};

struct JsonRpcNotification {
    std::string jsonrpc;
    std::string method;
    std::optional<json::JsonValue> params;

    static JsonRpcNotification make(std::string method,
                                    std::optional<json::JsonValue> params = std::nullopt);
    bool operator==(const JsonRpcNotification&) const = default;
};

}  // namespace nuvrel_core::mcp

template <>
struct std::hash<nuvrel_core::mcp::JsonRpcId> {
    std::size_t operator()(const nuvrel_core::mcp::JsonRpcId& id) const noexcept {
        return std::hash<std::variant<int64_t, std::string>>{}(id.value());
    }
};

namespace nuvrel_core::json {

template <>
struct Codec<mcp::JsonRpcId> {
    static bool read(TextReader& r, mcp::JsonRpcId& out);
    static bool read(ValueReader& r, const JsonValue& v, mcp::JsonRpcId& out);
    template <class W>
    static void write(W& w, const mcp::JsonRpcId& id) {
        if (id.is_number())
            w.i64(id.number());
        else
            w.string(id.string());
    }
};

template <>
struct Record<mcp::JsonRpcError> {
    using T = mcp::JsonRpcError;
    static constexpr std::string_view name = "JsonRpcError";
    static constexpr auto members =
        std::make_tuple(field("code", &T::code), field("message", &T::message),
                        field("data", &T::data, skip_if_none));
};

// `params` may be left off the end of the array form of a request or notification.
template <>
struct Record<mcp::JsonRpcRequest> {
    using T = mcp::JsonRpcRequest;
    static constexpr std::string_view name = "JsonRpcRequest";
    static constexpr auto members = std::make_tuple(
        field("jsonrpc", &T::jsonrpc), field("id", &T::id), field("method", &T::method),
        field("params", &T::params, defaulted | skip_if_none));
};

template <>
struct Record<mcp::JsonRpcResponse> {
    using T = mcp::JsonRpcResponse;
    static constexpr std::string_view name = "JsonRpcResponse";
    static constexpr auto members = std::make_tuple(
        field("jsonrpc", &T::jsonrpc), field("id", &T::id),
        field("result", &T::result, skip_if_none), field("error", &T::error, skip_if_none));
};

template <>
struct Record<mcp::JsonRpcNotification> {
    using T = mcp::JsonRpcNotification;
    static constexpr std::string_view name = "JsonRpcNotification";
    static constexpr auto members =
        std::make_tuple(field("jsonrpc", &T::jsonrpc), field("method", &T::method),
                        field("params", &T::params, defaulted | skip_if_none));
};

}  // namespace nuvrel_core::json
