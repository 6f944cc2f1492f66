#pragma once
// RelayState: what one relay run shares between its accept loop, its connections and every
// request. Built by start_relay. Its stop ends the run's tokens and closes every connection
// the run accepted.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/relay_handle.hpp"
#include "app/supervisor.hpp"
#include "bus/event_bus.hpp"
#include "mcp/registry.hpp"
#include "relay/http_types.hpp"
#include "relay/relay_server_connections.hpp"
#include "runtime/loop_thread.hpp"
#include "runtime/stranger_connections.hpp"

namespace nuvrel_core::relay {

inline constexpr const char* kRelayLogTarget = "nuvrel_core::mcp::relay";

struct RelayOptions {
    std::chrono::milliseconds approval_timeout{std::chrono::seconds(60)};
    RelayLimits limits;
};

struct RelayState {
    // The thread the run's listener and connections live on; kept while any of them does.
    std::shared_ptr<runtime::LoopThread> loop;
    mcp::SharedMcpRegistry registry;
    app::SharedApprovalWaiters approval_waiters;
    bus::EventBus event_bus;
    app::SharedPolicyEngine policy;
    app::SharedAgentRequests agent_requests;
    app::SharedAuditLog audit;
    app::SharedRelayTokens tokens;
    RelayOptions options;
    // The port it listens on: its own origins name it.
    std::uint16_t port = 0;
    std::shared_ptr<RelayConnections> connections = std::make_shared<RelayConnections>();
    // Its connections that have not shown a live token yet.
    std::shared_ptr<runtime::StrangerConnections> strangers =
        std::make_shared<runtime::StrangerConnections>();
};

using SharedRelayState = std::shared_ptr<RelayState>;

}  // namespace nuvrel_core::relay
