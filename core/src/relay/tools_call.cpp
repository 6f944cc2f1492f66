#include "relay/tools_call.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <variant>

#include "audit/logger.hpp"
#include "json/excerpt.hpp"
#include "json/schema.hpp"
#include "log/log.hpp"
#include "mcp/builtin/handler.hpp"
#include "mcp/client.hpp"
#include "mcp/protocol/tools.hpp"
#include "mcp/router.hpp"
#include "relay/approvals_withdraw.hpp"
#include "relay/shown_value.hpp"
#include "runtime/ids.hpp"

namespace nuvrel_core::relay {

namespace {

namespace asio = boost::asio;
using json::JsonValue;
using model::AgentRequestStatus;
using model::AuditEntry;
using model::AuditEventType;
using model::Capability;
using model::PolicyDecision;
using model::UserDecision;

constexpr const char* kRouterLogTarget = "nuvrel_core::mcp::router";
// The policy host of an agent's tool call, and the host its audit lines name.
constexpr const char* kPolicyHost = "authenticated";
constexpr const char* kAuditHost = "localhost";

HubResult fail(std::int64_t code, std::string message) {
    return json::unexpected(HubError{code, std::move(message)});
}

// The server that owns the tool name, resolved once: the hint is read from it and the call goes
// to it. Only a built-in server's read-only hint is believed; any other server could claim it
// for a tool that writes.
struct ResolvedTool {
    std::optional<std::string> server_id;
    std::string server_name;  // the configured name of that server, for the user's card
    // Why no server takes the call (no such tool, or its server stopped), when none does.
    std::optional<mcp::McpRouterError> refusal;
    // The built-in handler of a read-only tool: it may run the call unasked.
    mcp::BuiltinHandlerPtr unasked_handler;
};

ResolvedTool resolve_tool(const mcp::McpRegistry& registry, const std::string& name) {
    auto owner = mcp::route_tool(registry, name);
    if (!owner) return ResolvedTool{std::nullopt, {}, owner.error(), nullptr};
    ResolvedTool out{*owner, {}, std::nullopt, nullptr};
    if (const auto* config = registry.find_config(*owner)) out.server_name = config->name;
    auto client = registry.get_client(*owner);
    if (!client || client->config().transport.kind != mcp::TransportType::Kind::Builtin) return out;
    for (const auto& tool : client->tools()) {
        if (tool.name == name) {
            if (tool.read_only())
                out.unasked_handler =
                    registry.builtin_handler(client->config().transport.handler_id);
            break;
        }
    }
    return out;
}

// The agent sees a built-in tool's failure as it would through the server's client.
std::string builtin_failure_text(const mcp::builtin::BuiltinError& error) {
    return mcp::McpRouterError::of_registry(
               mcp::McpRegistryError::of_client(
                   mcp::McpClientError::server(-32000, error.display())))
        .display();
}

class ToolCall {
public:
    ToolCall(SharedRelayState state, std::string session_id, mcp::ToolCallParams params,
             JsonValue raw_params)
        : state_(std::move(state)),
          session_id_(std::move(session_id)),
          params_(std::move(params)),
          raw_params_(std::move(raw_params)),
          capability_(Capability::tool_call(params_.name)),
          shown_name_(json::excerpt(params_.name)),
          shown_capability_(Capability::tool_call(shown_name_)),
          capability_text_("tool.call:" + shown_name_) {}

    runtime::Task<HubResult> run() {
        ResolvedTool resolved;
        {
            auto registry = co_await state_->registry->lock();
            resolved = resolve_tool(*registry, params_.name);
        }
        server_id_ = resolved.server_id;
        server_name_ = std::move(resolved.server_name);
        if (!server_id_) co_return co_await unknown_tool(resolved.refusal->display());
        if (auto refused = co_await refused_without_record()) co_return std::move(*refused);

        // A read-only built-in tool runs at once, unless its handler finds that this call
        // reaches what an agent may not reach unasked; it then goes to the policy.
        if (resolved.unasked_handler) {
            if (auto unasked = co_await run_unasked(*resolved.unasked_handler)) {
                co_await audit_decision(PolicyDecision::Allow, true);
                co_await audit_outcome(*unasked);
                co_return std::move(*unasked);
            }
        }
        PolicyDecision decision;
        {
            auto policy = co_await state_->policy->lock();
            decision = policy->evaluate(session_id_, kPolicyHost, capability_);
        }
        co_await audit_decision(decision, false);
        if (auto refused = co_await refused_without_record()) co_return std::move(*refused);

        switch (decision) {
            case PolicyDecision::Allow: {
                auto result = co_await execute();
                co_await audit_outcome(result);
                co_return result;
            }
            case PolicyDecision::Deny: {
                auto audit = co_await state_->audit->lock();
                audit->append(entry(AuditEventType::UserDenied, PolicyDecision::Deny, std::nullopt,
                                    "정책에 의한 자동 거부"));
                co_return fail(-32001, "도구 호출이 정책에 의해 거부되었습니다: " + shown_name_);
            }
            case PolicyDecision::Ask:
                break;
        }
        co_return co_await ask_user();
    }

private:
    AuditEntry entry(AuditEventType type, std::optional<PolicyDecision> policy,
                     std::optional<UserDecision> user, std::optional<std::string> details) const {
        AuditEntry e;
        e.timestamp = audit::unix_timestamp_string();
        e.session_id = session_id_;
        e.host = kAuditHost;
        e.event_type = type;
        e.capability = shown_capability_;
        e.policy_decision = policy;
        e.user_decision = user;
        e.details = std::move(details);
        return e;
    }

    runtime::Task<void> audit_decision(PolicyDecision decision, bool read_only) {
        std::vector<AuditEntry> entries;
        entries.push_back(entry(AuditEventType::AgentRequestReceived, decision, std::nullopt,
                                "MCP tool: " + shown_name_));
        entries.push_back(entry(AuditEventType::PolicyEvaluated, decision, std::nullopt,
                                read_only ? "readonly=true" : "readonly=false"));
        // One write for the two: a call costs two appends to the file, this and its outcome.
        auto audit = co_await state_->audit->lock();
        audit->append_all(std::move(entries));
    }

    // Nothing runs that leaves no record: while the audit log cannot be written (a full disk)
    // calls are refused, and the page hears why. Calls go on once its lines are written again.
    runtime::Task<std::optional<HubResult>> refused_without_record() {
        json::Result<void, std::string> writable;
        {
            auto audit = co_await state_->audit->lock();
            writable = audit->writable();
        }
        if (writable) co_return std::nullopt;
        const std::string text = audit::refusal_without_record(writable.error());
        NUVREL_LOG_WARN(kRelayLogTarget, text, {"tool", shown_name_});
        state_->event_bus.publish(
            bus::event::AgentFailed{runtime::new_uuid_v4(), session_id_, capability_text_, text});
        co_return fail(-32001, text + ": " + shown_name_);
    }

    // The call made straight on the built-in handler; none when it needs the policy.
    runtime::Task<std::optional<HubResult>> run_unasked(
        const mcp::builtin::BuiltinHandler& handler) {
        auto outcome = co_await handler.call_unasked(params_.name, params_.arguments);
        if (!outcome) co_return std::nullopt;
        NUVREL_LOG_INFO(kRouterLogTarget, "MCP 도구 실행", {"tool", shown_name_},
                        {"server", *server_id_});
        if (!*outcome)
            co_return fail(-32603, "도구 실행 실패: " + builtin_failure_text(outcome->error()));
        co_return json::to_value(**outcome);
    }

    // No running server offers the name: nothing to decide or to ask the user about. The
    // agent hears it at once, and one line records it.
    runtime::Task<HubResult> unknown_tool(std::string error) {
        {
            auto audit = co_await state_->audit->lock();
            audit->append(entry(AuditEventType::ActionFailed, std::nullopt, std::nullopt, error));
        }
        co_return fail(-32602, std::move(error));
    }

    runtime::Task<void> audit_outcome(const HubResult& result) {
        auto audit = co_await state_->audit->lock();
        if (result)
            audit->append(
                entry(AuditEventType::ActionExecuted, std::nullopt, std::nullopt, std::nullopt));
        else
            audit->append(entry(AuditEventType::ActionFailed, std::nullopt, std::nullopt,
                                result.error().message));
    }

    runtime::Task<void> set_status(AgentRequestStatus status) {
        auto table = co_await state_->agent_requests->lock();
        table->set_agent_request_status(request_id_, std::move(status));
    }

    runtime::Task<HubResult> execute() {
        if (!server_id_) {
            co_return fail(-32603, "도구 실행 실패: " +
                                       mcp::McpRouterError::of(
                                           mcp::McpRouterError::Kind::ToolNotFound, params_.name)
                                           .display());
        }
        NUVREL_LOG_INFO(kRouterLogTarget, "MCP 도구 실행", {"tool", shown_name_},
                        {"server", *server_id_});
        // The one call this request makes: its arguments move on rather than being copied.
        JsonValue arguments{json::JsonObject(std::make_move_iterator(params_.arguments.begin()),
                                             std::make_move_iterator(params_.arguments.end()))};
        auto result = co_await mcp::call_tool(state_->registry, *server_id_, params_.name,
                                              std::move(arguments));
        if (!result) {
            co_return fail(-32603, "도구 실행 실패: " +
                                       mcp::McpRouterError::of_registry(result.error()).display());
        }
        co_return json::to_value(*result);
    }

    // The user's answer within the time limit: the request and its waiter are registered before
    // the page hears of it, so an answer that follows the event always finds its waiter. The
    // card gets the params whole, as the tool will get them; the stored request and the audit
    // lines keep them and the name as shown. Params too large for a card to show are refused
    // rather than asked about with part of them hidden.
    runtime::Task<HubResult> ask_user() {
        const std::size_t size = json::to_string(raw_params_).size();
        if (size > kWholeValueBytes) co_return co_await too_large_to_ask(size);
        request_id_ = runtime::new_uuid_v4();
        shown_params_ = shown_value(raw_params_);
        {
            auto table = co_await state_->agent_requests->lock();
            table->insert_agent_request(request(AgentRequestStatus::Kind::WaitingApproval));
        }
        auto [tx, rx] = runtime::OneShot<UserDecision>::create();
        {
            auto waiters = co_await state_->approval_waiters->lock();
            waiters->insert_or_assign(request_id_, std::move(tx));
        }
        AbandonGuard abandoned(co_await asio::this_coro::executor, state_, request_id_, session_id_,
                               shown_capability_, capability_text_);

        // A caller whose token ended while the call was filed (its session closed, its access
        // was torn down) is not asked for: nobody may answer for it any more. A session that
        // ends after this point withdraws the request itself.
        if (!co_await caller_admitted()) {
            abandoned.disarm();
            auto text = withdraw_reason_text(WithdrawReason::TokenEnded);
            if (co_await settle(AgentRequestStatus::failed(text))) {
                co_await forget_waiter();
                auto audit = co_await state_->audit->lock();
                audit->append(withdrawn_audit_entry(request(), kAuditHost, text));
                co_return withdrawn(text);
            }
            co_return co_await after_wait(rx.try_receive(), false, rx);
        }

        state_->event_bus.publish(bus::event::AgentApprovalRequired{
            request_id_, session_id_, capability_text_, std::exchange(raw_params_, JsonValue()),
            server_name_});
        NUVREL_LOG_INFO(kRelayLogTarget, "도구 호출 승인 대기", {"tool", shown_name_},
                        {"request_id", request_id_});

        std::optional<UserDecision> decision;
        bool timed_out = false;
        {
            using namespace asio::experimental::awaitable_operators;
            asio::steady_timer timer(co_await asio::this_coro::executor);
            timer.expires_after(state_->options.approval_timeout);
            auto outcome = co_await (rx.receive() || timer.async_wait(asio::use_awaitable));
            if (outcome.index() == 0) {
                decision = std::get<0>(outcome);
            } else {
                decision = rx.try_receive();
                timed_out = !decision;
            }
        }
        abandoned.disarm();
        co_return co_await after_wait(decision, timed_out, rx);
    }

    // The request's status says who ended the wait: an answer, this call's own time-out, or a
    // withdrawal (the session closed, remote access was torn down, the relay stopped). Whoever
    // moved it away from waiting owns the outcome.
    runtime::Task<HubResult> after_wait(std::optional<UserDecision> decision, bool timed_out,
                                        runtime::OneShot<UserDecision>::Receiver& rx) {
        // An answer in hand was given by respond_approval, which settled the request first.
        if (decision) co_return co_await answered(*decision);
        if (timed_out) {
            if (co_await settle(AgentRequestStatus::failed("승인 타임아웃")))
                co_return co_await time_out();
        } else if (co_await settle(AgentRequestStatus::failed("승인 채널 닫힘"))) {
            co_await forget_waiter();
            co_return fail(-32001, "승인 채널이 닫혔습니다");
        }
        const AgentRequestStatus status = co_await current_status();
        if (status.kind == AgentRequestStatus::Kind::Failed) {
            co_await forget_waiter();
            co_return withdrawn(status.reason);
        }
        // Answered as the time ran out: the decision is on its way, unless the answer could not
        // reach this call's waiter (the relay was stopped meanwhile). An approval that never
        // arrives runs nothing.
        if (auto late = co_await late_answer(rx)) co_return co_await answered(*late);
        if (status.kind == AgentRequestStatus::Kind::Denied) co_return co_await denied();
        co_return co_await answer_lost();
    }

    runtime::Task<HubResult> answered(UserDecision decision) {
        if (decision == UserDecision::Deny) co_return co_await denied();
        co_return co_await approved(decision);
    }

    // Moves the request from waiting to `status`; false when someone else moved it first.
    runtime::Task<bool> settle(AgentRequestStatus status) {
        auto table = co_await state_->agent_requests->lock();
        co_return table->settle_waiting(request_id_, std::move(status)).has_value();
    }

    runtime::Task<AgentRequestStatus> current_status() {
        auto table = co_await state_->agent_requests->lock();
        auto current = table->get_agent_request(request_id_);
        co_return current ? current->status : AgentRequestStatus();
    }

    runtime::Task<void> forget_waiter() {
        auto waiters = co_await state_->approval_waiters->lock();
        waiters->erase(request_id_);
    }

    runtime::Task<bool> caller_admitted() {
        if (!state_->tokens) co_return true;
        auto tokens = co_await state_->tokens->lock();
        co_return tokens->has_session(session_id_);
    }

    model::AgentRequest request(AgentRequestStatus status = {}) const {
        return model::AgentRequest{request_id_, session_id_, shown_capability_, shown_params_,
                                   std::move(status)};
    }

    HubResult withdrawn(const std::string& reason) const {
        return fail(-32001, reason + ": " + shown_name_);
    }

    runtime::Task<std::optional<UserDecision>> late_answer(
        runtime::OneShot<UserDecision>::Receiver& rx) {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer grace(co_await asio::this_coro::executor);
        grace.expires_after(std::chrono::seconds(1));
        auto outcome = co_await (rx.receive() || grace.async_wait(asio::use_awaitable));
        if (outcome.index() == 0) co_return std::get<0>(outcome);
        co_return std::nullopt;
    }

    // The user allowed the call, but the answer went to a relay run this call no longer belongs
    // to: the call ends as withdrawn by the relay's stop.
    runtime::Task<HubResult> answer_lost() {
        const std::string text = withdraw_reason_text(WithdrawReason::RelayStopped);
        co_await set_status(AgentRequestStatus::failed(text));
        co_await forget_waiter();
        {
            auto audit = co_await state_->audit->lock();
            audit->append(withdrawn_audit_entry(request(), kAuditHost, text));
        }
        state_->event_bus.publish(
            bus::event::AgentFailed{request_id_, session_id_, capability_text_, text});
        co_return withdrawn(text);
    }

    runtime::Task<HubResult> approved(UserDecision decision) {
        {
            auto audit = co_await state_->audit->lock();
            audit->append(
                entry(AuditEventType::UserApproved, std::nullopt, decision, std::nullopt));
        }
        if (decision == UserDecision::AllowSession) {
            auto policy = co_await state_->policy->lock();
            policy->record_session_decision(session_id_, capability_, PolicyDecision::Allow);
        }
        co_await set_status(AgentRequestStatus::Kind::Executing);
        auto result = co_await execute();
        co_await audit_outcome(result);
        state_->event_bus.publish(
            bus::event::AgentCompleted{request_id_, session_id_, capability_text_, std::nullopt});
        co_await set_status(AgentRequestStatus::Kind::Completed);
        co_return result;
    }

    runtime::Task<HubResult> denied() {
        {
            auto audit = co_await state_->audit->lock();
            audit->append(
                entry(AuditEventType::UserDenied, std::nullopt, UserDecision::Deny, std::nullopt));
        }
        co_await set_status(AgentRequestStatus::Kind::Denied);
        state_->event_bus.publish(
            bus::event::AgentDenied{request_id_, session_id_, capability_text_});
        co_return fail(-32001, "도구 호출이 사용자에 의해 거부되었습니다: " + shown_name_);
    }

    runtime::Task<HubResult> too_large_to_ask(std::size_t size) {
        const std::string text = fmt::format(
            "도구 인자가 너무 커서 승인 카드에 모두 보일 수 없습니다 ({}바이트, 최대 {}바이트)",
            size, kWholeValueBytes);
        {
            auto audit = co_await state_->audit->lock();
            audit->append(entry(AuditEventType::ActionFailed, std::nullopt, std::nullopt, text));
        }
        co_return fail(-32001, text + ": " + shown_name_);
    }

    runtime::Task<HubResult> time_out() {
        auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(state_->options.approval_timeout)
                .count();
        NUVREL_LOG_WARN(kRelayLogTarget, fmt::format("도구 호출 승인 타임아웃 ({}초)", seconds),
                        {"tool", shown_name_}, {"request_id", request_id_});
        {
            auto audit = co_await state_->audit->lock();
            audit->append(entry(AuditEventType::UserDenied, std::nullopt, std::nullopt,
                                fmt::format("타임아웃 ({}초)", seconds)));
        }
        {
            auto waiters = co_await state_->approval_waiters->lock();
            waiters->erase(request_id_);
        }
        state_->event_bus.publish(
            bus::event::AgentFailed{request_id_, session_id_, capability_text_,
                                    fmt::format("승인 대기 타임아웃 ({}초)", seconds)});
        co_return fail(
            -32001, fmt::format("도구 호출 승인 대기 타임아웃 ({}초): {}", seconds, shown_name_));
    }

    // A wait that ends without running to its end (its connection's task destroyed) must not
    // leave its waiter and a waiting request behind, nor its card on the page.
    class AbandonGuard {
    public:
        AbandonGuard(runtime::Executor executor, SharedRelayState state, std::string request_id,
                     std::string session_id, Capability capability, std::string capability_text)
            : executor_(std::move(executor)),
              state_(std::move(state)),
              request_{std::move(request_id), std::move(session_id), std::move(capability), {}, {}},
              capability_text_(std::move(capability_text)) {}
        AbandonGuard(const AbandonGuard&) = delete;
        AbandonGuard& operator=(const AbandonGuard&) = delete;
        ~AbandonGuard() {
            if (!state_) return;
            try {
                asio::co_spawn(
                    executor_,
                    clean_up(std::move(state_), std::move(request_), std::move(capability_text_)),
                    asio::detached);
            } catch (...) {}
        }
        void disarm() { state_.reset(); }

    private:
        static runtime::Task<void> clean_up(SharedRelayState state, model::AgentRequest request,
                                            std::string capability_text) {
            {
                auto waiters = co_await state->approval_waiters->lock();
                waiters->erase(request.id);
            }
            const std::string text = "승인 대기 중단";
            {
                auto table = co_await state->agent_requests->lock();
                if (!table->settle_waiting(request.id, AgentRequestStatus::failed(text))) co_return;
            }
            {
                auto audit = co_await state->audit->lock();
                audit->append(withdrawn_audit_entry(request, kAuditHost, text));
            }
            state->event_bus.publish(
                bus::event::AgentFailed{request.id, request.session_id, capability_text, text});
        }

        runtime::Executor executor_;
        SharedRelayState state_;
        model::AgentRequest request_;
        std::string capability_text_;
    };

    SharedRelayState state_;
    std::string session_id_;
    mcp::ToolCallParams params_;
    // The params as the agent sent them, until the card is asked with them.
    JsonValue raw_params_;
    JsonValue shown_params_;
    // What the policy decides on: the whole name.
    Capability capability_;
    // The name as texts, logs, audit lines, cards and requests quote it.
    std::string shown_name_;
    Capability shown_capability_;
    std::string capability_text_;
    std::optional<std::string> server_id_;
    std::string server_name_;
    std::string request_id_;
};

}  // namespace

runtime::Task<HubResult> handle_tools_call(SharedRelayState state, std::string caller_session,
                                           std::optional<JsonValue> params) {
    if (!params) co_return fail(-32602, "params 필요");
    auto read = json::from_value<mcp::ToolCallParams>(*params);
    if (!read) co_return fail(-32602, "잘못된 파라미터: " + read.error().display());
    ToolCall call(std::move(state), std::move(caller_session), std::move(*read),
                  std::move(*params));
    co_return co_await call.run();
}

}  // namespace nuvrel_core::relay
