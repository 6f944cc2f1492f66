#pragma once
// RelayState: what one relay run shares between its accept loop, its connections and every
// request. Built by start_relay; each connection keeps its own reference, so a connection
// accepted before a stop goes on against the tables of the run that accepted it.

#include <chrono>
#include <cstddef>
#include <memory>

#include "app/relay_handle.hpp"
#include "app/supervisor.hpp"
#include "bus/event_bus.hpp"
#include "mcp/registry.hpp"
#include "relay/http_types.hpp"

namespace nuvrel_core::relay {

inline constexpr const char* kRelayLogTarget = "nuvrel_core::mcp::relay";

struct RelayOptions {
    std::chrono::milliseconds approval_timeout{std::chrono::seconds(60)};
    RelayLimits limits;
};

struct RelayState {
    mcp::SharedMcpRegistry registry;
    app::SharedApprovalWaiters approval_waiters;
    bus::EventBus event_bus;
    app::SharedPolicyEngine policy;
    app::SharedAgentRequests agent_requests;
    app::SharedAuditLog audit;
    app::SharedRelayTokens tokens;
    RelayOptions options;
};

using SharedRelayState = std::shared_ptr<RelayState>;

}  // namespace nuvrel_core::relay
