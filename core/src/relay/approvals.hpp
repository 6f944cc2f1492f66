#pragma once
// The user's answer to an agent request: moves the request on and wakes the relay tool call
// waiting for it, which records the answer and tells the page. A request no call waits for is
// recorded here: the audit entry, a session grant for allow_session, and the page event to
// emit.

#include <optional>
#include <string>

#include "app/supervisor.hpp"
#include "json/result.hpp"
#include "json/value.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::relay {

struct ApprovalEvent {
    std::string name;         // "agent:completed" or "agent:denied"
    json::JsonValue payload;  // request_id, session_id, capability
};

// Fails with "요청을 찾을 수 없습니다: {id}" or "잘못된 결정: {decision}". Only a request that
// is still waiting for the user takes an answer: any other (already answered, timed out,
// finished) fails like an unknown id, and nothing is written.
// The event is absent when a waiting tool call took the answer.
runtime::Task<json::Result<std::optional<ApprovalEvent>, std::string>> respond_approval(
    app::SharedSupervisor supervisor, std::string request_id, std::string decision);

// The page's text for a capability: the tool name alone for a tool call.
std::string approval_capability_text(const model::Capability& capability);

}  // namespace nuvrel_core::relay
