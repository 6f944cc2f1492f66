#include "relay/approvals.hpp"

#include "policy/capability_names.hpp"

namespace nuvrel_core::relay {

namespace {

using model::AgentRequestStatus;
using model::Capability;
using model::UserDecision;

std::optional<UserDecision> read_decision(std::string_view text) {
    if (text == "allow_once") return UserDecision::AllowOnce;
    if (text == "allow_session") return UserDecision::AllowSession;
    if (text == "deny") return UserDecision::Deny;
    return std::nullopt;
}

}  // namespace

std::string approval_capability_text(const Capability& capability) {
    if (capability.kind == Capability::Kind::ToolCall) return capability.tool_name;
    return policy::capability_name(capability);
}

runtime::Task<json::Result<std::optional<ApprovalEvent>, std::string>> respond_approval(
    app::SharedSupervisor supervisor, std::string request_id, std::string decision_text) {
    using R = json::Result<std::optional<ApprovalEvent>, std::string>;
    app::SharedAgentRequests requests;
    app::SharedAuditLog audit;
    app::SharedPolicyEngine policy;
    app::SharedApprovalWaiters waiters;
    std::optional<model::AgentRequest> request;
    std::string host;
    {
        auto guard = co_await supervisor->lock();
        requests = guard->agent_requests;
        audit = guard->audit_log;
        policy = guard->policy_engine;
        waiters = guard->relay.approval_waiters;
        {
            auto table = co_await requests->lock();
            request = table->get_agent_request(request_id);
        }
        // A request that was answered already, timed out or ended takes no second answer: it
        // would write a decision nobody acted on and move a finished request backwards.
        if (!request || request->status.kind != AgentRequestStatus::Kind::WaitingApproval)
            co_return R(json::unexpected("요청을 찾을 수 없습니다: " + request_id));
        if (auto info = guard->session_info(request->session_id)) host = info->host;
    }
    auto decision = read_decision(decision_text);
    if (!decision) co_return R(json::unexpected("잘못된 결정: " + decision_text));

    // The status is moved on before the waiting call wakes, so the call's own updates
    // (executing, completed) come after it and a second answer finds the request answered.
    AgentRequestStatus status = *decision == UserDecision::Deny
                                    ? AgentRequestStatus(AgentRequestStatus::Kind::Denied)
                                    : AgentRequestStatus(AgentRequestStatus::Kind::Executing);
    {
        auto table = co_await requests->lock();
        auto current = table->get_agent_request(request_id);
        if (!current || current->status.kind != AgentRequestStatus::Kind::WaitingApproval)
            co_return R(json::unexpected("요청을 찾을 수 없습니다: " + request_id));
        table->set_agent_request_status(request_id, status);
    }
    if (waiters) {
        std::optional<runtime::OneShot<UserDecision>::Sender> sender;
        {
            auto map = co_await waiters->lock();
            if (auto it = map->find(request_id); it != map->end()) {
                sender = std::move(it->second);
                map->erase(it);
            }
        }
        // A relay tool call that takes the answer records it and tells the page itself: one
        // decision, one audit entry, one event.
        if (sender && sender->send(*decision)) co_return R(std::optional<ApprovalEvent>());
    }
    {
        auto log = co_await audit->lock();
        log->log_user_decision(request->session_id, host, request->capability, *decision);
    }
    if (*decision == UserDecision::AllowSession) {
        auto engine = co_await policy->lock();
        engine->record_session_decision(request->session_id, request->capability,
                                        model::PolicyDecision::Allow);
    }
    ApprovalEvent event;
    event.name = *decision == UserDecision::Deny ? "agent:denied" : "agent:completed";
    event.payload =
        json::JsonValue::object({{"request_id", request_id},
                                 {"session_id", request->session_id},
                                 {"capability", approval_capability_text(request->capability)}});
    co_return R(std::optional<ApprovalEvent>(std::move(event)));
}

}  // namespace nuvrel_core::relay
