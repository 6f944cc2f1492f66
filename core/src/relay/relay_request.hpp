#pragma once
// The HTTP side of the relay for one request: who sent it (loopback Host, no Origin but the
// relay's own), the path, the token and the method; an accepted POST goes to the hub.

#include "relay/http_types.hpp"
#include "relay/relay_state.hpp"
#include "relay/request_checks.hpp"
#include "relay/responses.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::relay {

runtime::Task<RelayResponse> handle_relay_request(RelayRequest request, SharedRelayState state);

}  // namespace nuvrel_core::relay
