/*
 * Each reply ends in one of the two relay_json_response overloads, chosen by the body's type,
 * which turn the body into text; the two error helpers only build that body, one as a plain object
 * and one as a JSON-RPC response.
 */
#include "relay/responses.hpp"

#include "json/writer.hpp"

namespace nuvrel_core::relay {

RelayResponse relay_json_response(unsigned status, const json::JsonValue& body) {
    return RelayResponse{status, json::to_string(body), true};
}

RelayResponse relay_json_response(unsigned status, const mcp::JsonRpcResponse& body) {
    return RelayResponse{status, json::write(body), true};
}

RelayResponse relay_error_response(unsigned status, std::string_view message) {
    return relay_json_response(status, json::JsonValue::object({{"error", message}}));
}

RelayResponse relay_jsonrpc_error_response(const mcp::JsonRpcId& id, std::int64_t code,
                                           std::string message) {
    return relay_json_response(200, mcp::JsonRpcResponse::make_error(id, code, std::move(message)));
}

}  // namespace nuvrel_core::relay
