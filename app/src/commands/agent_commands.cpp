// Page commands of the agent bridge: `agent_request`, `list_pending_approvals`, `get_audit_log`.
#include "commands/agent_commands.hpp"

#include <fmt/format.h>

#include "audit/logger.hpp"
#include "commands/command_state.hpp"
#include "framework/app.hpp"
#include "framework/framework_page_emitter.hpp"
#include "json/writer.hpp"
#include "policy/capability_names.hpp"
#include "runtime/ids.hpp"

namespace nuvrel_app_lib {

namespace app = nuvrel_core::app;
namespace bus = nuvrel_core::bus;
namespace model = nuvrel_core::model;
namespace policy = nuvrel_core::policy;
namespace runtime = nuvrel_core::runtime;

namespace {

using model::AgentRequestStatus;
using model::PolicyDecision;

// Deny and Allow map to a final answer. Ask, and a value outside the three, falls out of the
// switch to WaitingApproval, so an unexpected decision waits for the user instead of counting as
// executing.
AgentRequestStatus status_for(PolicyDecision decision) {
    switch (decision) {
        case PolicyDecision::Allow:
            return AgentRequestStatus::Kind::Executing;
        case PolicyDecision::Deny:
            return AgentRequestStatus::Kind::PolicyDenied;
        case PolicyDecision::Ask:
            break;
    }
    return AgentRequestStatus::Kind::WaitingApproval;
}

// "agent:approval_required" (ask, allow) or "agent:denied" (deny); the capability as received.
void announce(bus::PageEmitter& emitter, PolicyDecision decision, const std::string& request_id,
              const std::string& session_id, const std::string& capability,
              const JsonValue& params) {
    // A refusal leaves here with its own event, so the page never gets an approval question for
    // it; its payload carries no params.
    if (decision == PolicyDecision::Deny) {
        auto payload = JsonValue::object(
            {{"request_id", request_id}, {"session_id", session_id}, {"capability", capability}});
        emitter.emit("agent:denied", json::to_string(payload));
        return;
    }
    // Ask and Allow share this event, and auto_approved tells them apart: Allow gives true, Ask
    // gives false and leaves the page to put the question.
    auto payload = JsonValue::object({{"request_id", request_id},
                                      {"session_id", session_id},
                                      {"capability", capability},
                                      {"params", params},
                                      {"auto_approved", decision == PolicyDecision::Allow}});
    emitter.emit("agent:approval_required", json::to_string(payload));
}

}  // namespace

std::string unsupported_capability_text(std::string_view capability) {
    return fmt::format("지원하지 않는 capability: {}", capability);
}

// Parses the capability, takes handles from the supervisor, has the policy decide, writes the
// audit entry, files the request and then tells the page. The order matters: a step that ends the
// call early leaves the later ones undone. A denial is not an error here: it is recorded, filed
// and returned with an id like the other decisions.
Task<json::Result<std::string, std::string>> agent_request(
    app::SharedSupervisor supervisor, std::shared_ptr<bus::PageEmitter> emitter,
    std::string session_id, std::string capability_text, JsonValue params) {
    std::string request_id = runtime::new_uuid_v4();
    // Checked before any lock is taken, so an unknown capability leaves no audit entry, no table
    // row and no event, only the error text.
    auto capability = policy::parse_capability(capability_text);
    if (!capability) co_return json::unexpected(unsupported_capability_text(capability_text));

    std::string host;
    app::SharedPolicyEngine engine_handle;
    app::SharedAuditLog audit_handle;
    app::SharedAgentRequests table_handle;
    {
        // The guard lives only in this block: the handles are copied out so that the supervisor is
        // free again while the engine, the log and the table are waited for.
        auto guard = co_await supervisor->lock();
        // A session the supervisor does not know leaves host empty; the request still goes to the
        // policy and the log with that empty host.
        if (auto info = guard->session_info(session_id)) host = info->host;
        engine_handle = guard->policy_engine;
        audit_handle = guard->audit_log;
        table_handle = guard->agent_requests;
    }

    PolicyDecision decision;
    {
        auto engine = co_await engine_handle->lock();
        decision = engine->evaluate(session_id, host, *capability);
    }
    {
        // A request that leaves no record is not taken.
        auto audit = co_await audit_handle->lock();
        // The entry goes in first and writable() is asked afterwards, under the same guard, so
        // another request's entry cannot come between the two. A failure ends the call even when
        // the policy said Allow, before the request is filed or announced.
        audit->log_agent_request(session_id, host, *capability, decision);
        if (auto written = audit->writable(); !written)
            co_return json::unexpected(nuvrel_core::audit::refusal_without_record(written.error()));
    }
    {
        // Filed before the page is told, so that a page reacting to the event at once finds the
        // request in the table. request_id and params are copied because the event and the return
        // value still need them.
        auto table = co_await table_handle->lock();
        table->insert_agent_request(
            model::AgentRequest{request_id, session_id, *capability, params, status_for(decision)});
    }
    // Without an emitter the request is still filed and its id returned; only the event is
    // missing.
    if (emitter) announce(*emitter, decision, request_id, session_id, capability_text, params);
    co_return request_id;
}

Task<std::vector<model::AuditEntry>> get_audit_log(app::SharedSupervisor supervisor,
                                                   std::optional<std::string> session_id) {
    app::SharedAuditLog handle;
    {
        auto guard = co_await supervisor->lock();
        handle = guard->audit_log;
    }
    auto audit = co_await handle->lock();
    // The result is built while the log's guard is held, so entries added meanwhile cannot disturb
    // it.
    if (session_id) co_return audit->entries_for_session(*session_id);
    co_return std::vector<model::AuditEntry>(audit->entries().begin(), audit->entries().end());
}

Task<std::vector<model::AgentRequest>> list_pending_approvals(app::SharedSupervisor supervisor) {
    app::SharedAgentRequests handle;
    {
        auto guard = co_await supervisor->lock();
        handle = guard->agent_requests;
    }
    // No status is checked here: which requests are listed is up to the table.
    auto table = co_await handle->lock();
    co_return table->list_agent_requests();
}

// The names in braces stand in the order of each lambda's parameters after the context and the
// state; reordering one side alone would hand values to the wrong parameter.
void register_agent_commands(CommandTable& table) {
    table.add("agent_request", {"sessionId", "capability", "params"},
              with_app_state([](CommandContext& ctx, app::AppState& state, std::string session_id,
                                std::string capability, JsonValue params) -> Task<CommandResult> {
                  auto id = co_await agent_request(state.supervisor, page_emitter(ctx),
                                                   std::move(session_id), std::move(capability),
                                                   std::move(params));
                  if (!id) co_return command_error(std::move(id).error());
                  co_return JsonValue(std::move(*id));
              }));
    table.add("list_pending_approvals", {},
              with_app_state([](CommandContext&, app::AppState& state) -> Task<CommandResult> {
                  auto waiting = co_await list_pending_approvals(state.supervisor);
                  co_return json::to_value(waiting);
              }));
    // A call without a session id reads the whole log.
    table.add("get_audit_log", {"sessionId"},
              with_app_state([](CommandContext&, app::AppState& state,
                                std::optional<std::string> session_id) -> Task<CommandResult> {
                  auto entries = co_await get_audit_log(state.supervisor, std::move(session_id));
                  co_return json::to_value(entries);
              }));
}

}  // namespace nuvrel_app_lib
