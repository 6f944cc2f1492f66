#pragma once
// What the command groups take from a call's context: the shared application state, the page
// emitter, and the time stamps their records carry.
#include <memory>
#include <string>

#include "app/supervisor.hpp"
#include "bus/page_emitter.hpp"
#include "framework/command_table.hpp"
#include "json/value.hpp"

namespace nuvrel_app_lib {

// The application state the program registered; null before it has.
std::shared_ptr<nuvrel_core::app::AppState> app_state(CommandContext& ctx);
// The answer of a command called before the application state is registered.
CommandResult no_state();

// The program's page emitter, or (in tests without one) an emitter bound to the call's app.
std::shared_ptr<nuvrel_core::bus::PageEmitter> page_emitter(CommandContext& ctx);

// The event with its payload as JSON text; nothing without an emitter.
void emit_to_page(const std::shared_ptr<nuvrel_core::bus::PageEmitter>& emitter,
                  std::string_view event, const nuvrel_core::json::JsonValue& payload);

// Whole seconds since the Unix epoch, as decimal text (0 for a clock before it).
std::string unix_seconds_text();

}  // namespace nuvrel_app_lib
