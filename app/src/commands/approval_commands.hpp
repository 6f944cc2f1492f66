#pragma once
// `respond_approval`: the user's answer to an agent's request that waits for it. The answer
// wakes the relay call that waits (if any), is written to the audit log, and the page hears
// "agent:completed" or "agent:denied".
#include <memory>
#include <string>
#include <vector>

#include "app/supervisor.hpp"
#include "bus/page_emitter.hpp"
#include "framework/command_table.hpp"
#include "relay/approvals.hpp"

namespace nuvrel_app_lib {

// Null, or "요청을 찾을 수 없습니다: {id}" (also for a request no longer waiting) or
// "잘못된 결정: {decision}".
Task<CommandResult> respond_approval(nuvrel_core::app::SharedSupervisor supervisor,
                                     std::shared_ptr<nuvrel_core::bus::PageEmitter> emitter,
                                     std::string request_id, std::string decision);

// Each event straight to the page (every window), as the answers' own events go.
void emit_approval_events(const std::shared_ptr<nuvrel_core::bus::PageEmitter>& emitter,
                          const std::vector<nuvrel_core::relay::ApprovalEvent>& events);

void register_approval_commands(CommandTable& table);

}  // namespace nuvrel_app_lib
