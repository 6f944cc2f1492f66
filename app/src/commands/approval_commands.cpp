/*
 * Hands the user's decision to the relay's respond_approval, which does the actual work, and turns
 * the outcome into a command result. When the relay returns an event with its success, that event
 * goes to the page before the command answers. Events that arise elsewhere can take the same way
 * out through emit_approval_events.
 */
#include "commands/approval_commands.hpp"

#include "commands/command_state.hpp"
#include "framework/app.hpp"
#include "framework/framework_page_emitter.hpp"
#include "relay/approvals.hpp"

namespace nuvrel_app_lib {

namespace app = nuvrel_core::app;
namespace bus = nuvrel_core::bus;

Task<CommandResult> respond_approval(app::SharedSupervisor supervisor,
                                     std::shared_ptr<bus::PageEmitter> emitter,
                                     std::string request_id, std::string decision) {
    auto answered = co_await nuvrel_core::relay::respond_approval(
        std::move(supervisor), std::move(request_id), std::move(decision));
    // An error ends the call before anything is emitted. Success may still hold no event, which is
    // why the value is tested a second time below.
    if (!answered) co_return command_error(std::move(answered).error());
    // A page that cannot be told is no reason to fail the answer.
    if (*answered) emit_to_page(emitter, (*answered)->name, (*answered)->payload);
    co_return JsonValue();
}

void emit_approval_events(const std::shared_ptr<bus::PageEmitter>& emitter,
                          const std::vector<nuvrel_core::relay::ApprovalEvent>& events) {
    // Events go out in the order of the vector; an empty one sends nothing.
    for (const auto& event : events)
        emit_to_page(emitter, event.name, event.payload);
}

void register_approval_commands(CommandTable& table) {
    table.add("respond_approval", {"requestId", "decision"},
              with_app_state([](CommandContext& ctx, app::AppState& state, std::string request_id,
                                std::string decision) -> Task<CommandResult> {
                  co_return co_await respond_approval(state.supervisor, page_emitter(ctx),
                                                      std::move(request_id), std::move(decision));
              }));
}

}  // namespace nuvrel_app_lib
