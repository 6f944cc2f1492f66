#pragma once
// The relay's lifecycle: start (bind 127.0.0.1 at the slot's port and run the accept loop),
// stop.
//
//   auto port = start_relay(guard->relay, services);   // under the supervisor lock
//   stop_relay(guard->relay);
//
// The accept loop and every connection run on one thread of their own (the services' loop,
// which also reads the stdio servers' output); a stop ends the run's tokens and closes every
// connection it accepted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/relay_handle.hpp"
#include "json/result.hpp"
#include "relay/http_types.hpp"
#include "relay/relay_state.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::relay {

struct RelayError {
    std::string text;
    bool address_in_use = false;  // another socket listens on the port
    std::string display() const { return "바인드 실패: " + text; }
    bool operator==(const RelayError&) const = default;
};

// The supervisor's shared objects a relay run uses.
struct RelayServices {
    // Where the listener and every connection run (the supervisor's MCP loop).
    std::shared_ptr<runtime::LoopThread> loop;
    mcp::SharedMcpRegistry registry;
    bus::EventBus event_bus;
    app::SharedPolicyEngine policy;
    app::SharedAgentRequests agent_requests;
    app::SharedAuditLog audit;
};

// A relay that runs is kept as it is. A port that someone else holds is a bind failure: a
// listener that is not ours would receive the agents' tokens.
json::Result<std::uint16_t, RelayError> start_relay(app::RelayHandle& handle,
                                                    RelayServices services,
                                                    RelayOptions options = {});

// Signals the run to stop (its listener, tokens and connections end) and drops the handle's
// tables.
void stop_relay(app::RelayHandle& handle);

}  // namespace nuvrel_core::relay
