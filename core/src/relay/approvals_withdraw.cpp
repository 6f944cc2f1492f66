/*
 * Ends approval requests that are still waiting when their session, remote access or relay goes
 * away. Each withdrawal notes which requests have a relay call waiting, settles the chosen ones as
 * failed in the request table, then hands them to finish(), which writes the audit lines, drops
 * the waiters and builds the page events. The events are returned for the caller to emit. The
 * locks on the waiters, the table and the audit log are taken one after another, not nested.
 */
#include "relay/approvals_withdraw.hpp"

#include <optional>
#include <unordered_set>
#include <utility>

#include "audit/logger.hpp"
#include "log/log.hpp"
#include "policy/capability_names.hpp"
#include "relay/relay_state.hpp"

namespace nuvrel_core::relay {

namespace {

using model::AgentRequest;
using model::AgentRequestStatus;

// The host the relay's own audit lines name; a page-filed request whose session is gone has none.
constexpr const char* kRelayAuditHost = "localhost";

using WaiterSenders = std::vector<runtime::OneShot<model::UserDecision>::Sender>;

// A copy of the ids, so the map's lock is free again before the table is locked. Null waiters give
// an empty set. The reference parameter holds because callers await this at once, while their
// handles are alive.
runtime::Task<std::unordered_set<std::string>> waiting_call_ids(
    const app::SharedApprovalWaiters& waiters) {
    std::unordered_set<std::string> ids;
    if (!waiters) co_return ids;
    auto map = co_await waiters->lock();
    for (const auto& [id, sender] : *map)
        ids.insert(id);
    co_return ids;
}

// Takes the waiters of the settled requests out of the map; dropping them wakes their calls.
runtime::Task<WaiterSenders> take_waiters(const app::SharedApprovalWaiters& waiters,
                                          const std::vector<AgentRequest>& settled) {
    // The senders are moved out rather than dropped here, so the calls wake in finish(), after the
    // map's lock is released.
    WaiterSenders taken;
    if (!waiters) co_return taken;
    auto map = co_await waiters->lock();
    for (const auto& request : settled) {
        // Looked up afresh: a page request has no waiter, and an answer may have taken one since
        // the ids were copied. Both are passed over.
        if (auto it = map->find(request.id); it != map->end()) {
            taken.push_back(std::move(it->second));
            map->erase(it);
        }
    }
    co_return taken;
}

// Names a tool call through policy::capability_name() too, where approval_capability_text() gives
// the tool name alone.
ApprovalEvent failed_event(const AgentRequest& request, const std::string& reason) {
    return ApprovalEvent{
        "agent:failed",
        json::JsonValue::object({{"capability", policy::capability_name(request.capability)},
                                 {"error", reason},
                                 {"request_id", request.id},
                                 {"session_id", request.session_id}})};
}

// Audit lines, waking the calls and the page events, in that order: a woken call answers its
// agent at once, and by then the log already says why.
runtime::Task<std::vector<ApprovalEvent>> finish(const ApprovalHandles& handles,
                                                 const std::vector<AgentRequest>& settled,
                                                 const std::unordered_set<std::string>& calls,
                                                 WithdrawReason reason) {
    std::vector<ApprovalEvent> events;
    // With nothing settled no lock is taken, no line is written and no waiter is touched.
    if (settled.empty()) co_return events;
    const std::string text = withdraw_reason_text(reason);
    {
        // One lock for the whole batch, released at the end of this block, before the waiters' map
        // is locked.
        auto audit = co_await handles.audit->lock();
        for (const auto& request : settled)
            audit->append(withdrawn_audit_entry(
                request, calls.contains(request.id) ? kRelayAuditHost : "", text));
    }
    { auto senders = co_await take_waiters(handles.waiters, settled); }
    for (const auto& request : settled) {
        NUVREL_LOG_INFO(kRelayLogTarget, "승인 대기 요청 종료", {"request_id", request.id},
                        {"reason", text});
        events.push_back(failed_event(request, text));
    }
    co_return events;
}

}  // namespace

std::string withdraw_reason_text(WithdrawReason reason) {
    switch (reason) {
        case WithdrawReason::SessionClosed:
            return "세션이 종료되어 요청이 거부되었습니다";
        case WithdrawReason::RemoteAccessEnded:
            return "원격 접근이 해제되어 요청이 거부되었습니다";
        case WithdrawReason::RelayStopped:
            return "릴레이가 중지되어 요청이 거부되었습니다";
        // Leaves the switch for the return below, which also gives every path out of the function
        // a text.
        case WithdrawReason::TokenEnded:
            break;
    }
    return "에이전트 토큰이 더 이상 유효하지 않아 요청이 거부되었습니다";
}

model::AuditEntry withdrawn_audit_entry(const AgentRequest& request, std::string host,
                                        std::string reason) {
    model::AuditEntry entry;
    // The time of the withdrawal, not of the request.
    entry.timestamp = audit::unix_timestamp_string();
    entry.session_id = request.session_id;
    entry.host = std::move(host);
    entry.event_type = model::AuditEventType::UserDenied;
    entry.capability = request.capability;
    entry.details = std::move(reason);
    return entry;
}

runtime::Task<ApprovalHandles> approval_handles(app::SharedSupervisor supervisor) {
    // The guard lasts only for this coroutine, so the withdrawal that uses the handles runs
    // without the supervisor's lock.
    auto guard = co_await supervisor->lock();
    co_return ApprovalHandles{guard->agent_requests, guard->audit_log,
                              guard->relay.approval_waiters};
}

runtime::Task<std::vector<ApprovalEvent>> withdraw_session_approvals(ApprovalHandles handles,
                                                                     std::string session_id,
                                                                     WithdrawReason reason,
                                                                     WithdrawScope scope) {
    // Read before finish() takes waiters out of the map, since it picks the host of each audit
    // line. Say a session has page request p and relay request r: AllRequests settles both,
    // logging p with an empty host and r with "localhost"; RelayCalls settles r alone.
    auto calls = co_await waiting_call_ids(handles.waiters);
    const AgentRequestStatus status = AgentRequestStatus::failed(withdraw_reason_text(reason));
    std::vector<AgentRequest> settled;
    {
        auto table = co_await handles.requests->lock();
        if (scope == WithdrawScope::AllRequests) {
            settled = table->settle_waiting_of_session(session_id, status);
        } else {
            for (const auto& id : calls) {
                auto request = table->get_agent_request(id);
                // The waiters' map covers the calls of all sessions, so those of other sessions
                // are left waiting.
                if (!request || request->session_id != session_id) continue;
                // Only what settle_waiting() hands back goes on to finish(); a request it gives
                // nothing for gets no audit line or event from here.
                if (auto taken = table->settle_waiting(id, status)) settled.push_back(*taken);
            }
        }
    }
    co_return co_await finish(handles, settled, calls, reason);
}

runtime::Task<std::vector<ApprovalEvent>> withdraw_session_approvals(
    app::SharedSupervisor supervisor, std::string session_id, WithdrawReason reason,
    WithdrawScope scope) {
    auto handles = co_await approval_handles(std::move(supervisor));
    co_return co_await withdraw_session_approvals(std::move(handles), std::move(session_id), reason,
                                                  scope);
}

runtime::Task<std::vector<ApprovalEvent>> withdraw_relay_approvals(ApprovalHandles handles,
                                                                   WithdrawReason reason) {
    // No session filter here: each id in the map is tried, whatever its session. Page requests are
    // not in the map and stay waiting, and with null waiters nothing is settled.
    auto calls = co_await waiting_call_ids(handles.waiters);
    const AgentRequestStatus status = AgentRequestStatus::failed(withdraw_reason_text(reason));
    std::vector<AgentRequest> settled;
    {
        auto table = co_await handles.requests->lock();
        for (const auto& id : calls) {
            if (auto taken = table->settle_waiting(id, status)) settled.push_back(*taken);
        }
    }
    co_return co_await finish(handles, settled, calls, reason);
}

}  // namespace nuvrel_core::relay
