/*
 * Gives command bodies their shared pieces: the registered application state, an emitter for page
 * events and a text time stamp. Each lookup goes through the call's context and copes with
 * something not being registered yet.
 */
#include "commands/command_state.hpp"

#include <chrono>

#include "framework/app.hpp"
#include "framework/framework_page_emitter.hpp"
#include "json/writer.hpp"

namespace nuvrel_app_lib {

std::shared_ptr<nuvrel_core::app::AppState> app_state(CommandContext& ctx) {
    return ctx.state<nuvrel_core::app::AppState>();
}

CommandResult no_state() {
    return command_error("앱 상태가 준비되지 않았습니다");
}

std::shared_ptr<nuvrel_core::bus::PageEmitter> page_emitter(CommandContext& ctx) {
    // The registered emitter comes first; otherwise each call makes a new one, which stays unbound
    // if the context has no app.
    if (auto shared = ctx.state<FrameworkPageEmitter>()) return shared;
    auto emitter = std::make_shared<FrameworkPageEmitter>();
    if (ctx.has_app()) emitter->bind(&ctx.app());
    return emitter;
}

void emit_to_page(const std::shared_ptr<nuvrel_core::bus::PageEmitter>& emitter,
                  std::string_view event, const nuvrel_core::json::JsonValue& payload) {
    if (emitter) emitter->emit(event, nuvrel_core::json::to_string(payload));
}

std::string unix_seconds_text() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    // A clock set before 1970 gives a negative count, so -5 becomes "0".
    return std::to_string(secs < 0 ? 0 : secs);
}

}  // namespace nuvrel_app_lib
