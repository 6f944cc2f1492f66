#pragma once
// Agent requests filed by the page, the list of those waiting for the user, and the audit log.
// Each step locks one object alone (supervisor, policy engine, audit log, request table) for a
// short moment; no two are held at once.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/supervisor.hpp"
#include "bus/page_emitter.hpp"
#include "framework/command_table.hpp"

namespace nuvrel_app_lib {

// The refusal of a capability name that is not one of the known ones.
std::string unsupported_capability_text(std::string_view capability);

// Files the request with the status the policy's answer gives and tells the page; the new
// request's id, whatever the answer.
Task<json::Result<std::string, std::string>> agent_request(
    nuvrel_core::app::SharedSupervisor supervisor,
    std::shared_ptr<nuvrel_core::bus::PageEmitter> emitter, std::string session_id,
    std::string capability, JsonValue params);

// Oldest first; with a session id only that session's entries.
Task<std::vector<nuvrel_core::model::AuditEntry>> get_audit_log(
    nuvrel_core::app::SharedSupervisor supervisor, std::optional<std::string> session_id);

// The requests waiting for the user's answer, in no particular order.
Task<std::vector<nuvrel_core::model::AgentRequest>> list_pending_approvals(
    nuvrel_core::app::SharedSupervisor supervisor);

void register_agent_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
