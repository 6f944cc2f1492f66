#pragma once
// An agent's "tools/call": the read-only hint, the policy, the user's approval, the call
// itself and an audit line for every step.

#include <optional>
#include <string>

#include "json/value.hpp"
#include "relay/hub.hpp"
#include "relay/relay_state.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::relay {

runtime::Task<HubResult> handle_tools_call(SharedRelayState state, std::string caller_session,
                                           std::optional<json::JsonValue> params);

}  // namespace nuvrel_core::relay
