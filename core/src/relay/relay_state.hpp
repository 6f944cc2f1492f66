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

namespace nuvrel_core::relay {

inline constexpr const char* kRelayLogTarget = "nuvrel_core::mcp::relay";

// Limits of the HTTP side. An agent's request line and headers are small; a tool call's
// arguments may carry a file, hence the larger body cap.
struct RelayLimits {
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_body_bytes = 8 * 1024 * 1024;
    // How long a connection may sit between requests, or take to send one.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
};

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
