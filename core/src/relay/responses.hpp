#pragma once
// The relay's replies: JSON bodies with "Content-Type: application/json" and
// "Access-Control-Allow-Origin: http://localhost".

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "mcp/protocol/jsonrpc.hpp"
#include "relay/http_types.hpp"

namespace nuvrel_core::relay {

// {"error": message} with the given status.
RelayResponse relay_error_response(unsigned status, std::string_view message);
RelayResponse relay_json_response(unsigned status, const json::JsonValue& body);
RelayResponse relay_json_response(unsigned status, const mcp::JsonRpcResponse& body);
// Status 200: a JSON-RPC error travels in the body.
RelayResponse relay_jsonrpc_error_response(const mcp::JsonRpcId& id, std::int64_t code,
                                           std::string message);

}  // namespace nuvrel_core::relay
