#pragma once
// Waiting requests that nobody may answer any more: their session closed, its remote access was
// torn down, or the relay that carries their calls stopped. Each one moves from waiting to failed
// with the reason, the relay call waiting for it (if any) wakes at once and gives its agent that
// reason as its error (the tool never runs), the audit log gets one line saying why, and the
// page gets "agent:failed" so that its card goes. A later answer finds the request no longer
// waiting and is refused.
//
//   auto events = co_await withdraw_session_approvals(supervisor, id, WithdrawReason::SessionClosed);
//   for (auto& e : events) emit(e.name, e.payload);

#include <string>
#include <vector>

#include "app/supervisor.hpp"
#include "relay/approvals.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::relay {

enum class WithdrawReason {
    SessionClosed,
    RemoteAccessEnded,
    RelayStopped,
    // The caller's token ended while its call was being filed.
    TokenEnded,
};

// The request's failure reason, the audit line's details and the page event's error.
std::string withdraw_reason_text(WithdrawReason reason);

struct ApprovalHandles {
    app::SharedAgentRequests requests;
    app::SharedAuditLog audit;
    // The running relay's waiters; null when no relay runs.
    app::SharedApprovalWaiters waiters;
};

// The handles as the supervisor holds them now.
runtime::Task<ApprovalHandles> approval_handles(app::SharedSupervisor supervisor);

enum class WithdrawScope {
    // Every waiting request of the session, filed by the page or by a relay call.
    AllRequests,
    // Only those a relay call waits for (the agents of the session, not the page).
    RelayCalls,
};

runtime::Task<std::vector<ApprovalEvent>> withdraw_session_approvals(ApprovalHandles handles,
                                                                     std::string session_id,
                                                                     WithdrawReason reason,
                                                                     WithdrawScope scope);
runtime::Task<std::vector<ApprovalEvent>> withdraw_session_approvals(
    app::SharedSupervisor supervisor, std::string session_id, WithdrawReason reason,
    WithdrawScope scope = WithdrawScope::AllRequests);

// Every request a call of this relay run waits for (`handles.waiters` is that run's map).
runtime::Task<std::vector<ApprovalEvent>> withdraw_relay_approvals(ApprovalHandles handles,
                                                                   WithdrawReason reason);

// The audit line of a request that ended without an answer: user_denied, no decision, the
// reason as details. `host` as the request's other lines name it.
model::AuditEntry withdrawn_audit_entry(const model::AgentRequest& request, std::string host,
                                        std::string reason);

}  // namespace nuvrel_core::relay
