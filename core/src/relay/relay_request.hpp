#pragma once
// The HTTP side of the relay for one request: who sent it (loopback Host, no browser
// Origin), the path, the token and the method; an accepted POST goes to the hub.

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "mcp/protocol/jsonrpc.hpp"
#include "relay/http_types.hpp"
#include "relay/relay_state.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::relay {

runtime::Task<RelayResponse> handle_relay_request(RelayRequest request, SharedRelayState state);

// {"error": message} with the given status.
RelayResponse relay_error_response(unsigned status, std::string_view message);
RelayResponse relay_json_response(unsigned status, const json::JsonValue& body);
RelayResponse relay_json_response(unsigned status, const mcp::JsonRpcResponse& body);
RelayResponse relay_jsonrpc_error_response(const mcp::JsonRpcId& id, std::int64_t code,
                                           std::string message);

// A Host value that names this machine's loopback: "localhost", "127.0.0.1" or "[::1]", with
// any port (a reverse forward arrives under the remote side's port).
bool is_loopback_host(std::string_view host);

// The header value if it is usable as a token: visible ASCII or tab only.
bool is_usable_token(std::string_view value);

}  // namespace nuvrel_core::relay
