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

namespace detail {
template <class F>
struct stateful_body : stateful_body<decltype(&F::operator())> {};
template <class C, class... A>
struct stateful_body<Task<CommandResult> (C::*)(CommandContext&, nuvrel_core::app::AppState&, A...)
                         const> {
    template <class Body>
    static auto wrap(Body body) {
        return [body = std::move(body)](CommandContext& ctx, A... args) -> Task<CommandResult> {
            auto state = app_state(ctx);
            if (!state) co_return no_state();
            co_return co_await body(ctx, *state, std::move(args)...);
        };
    }
};
}  // namespace detail

// A command body that works with the application state, `[](CommandContext& ctx, AppState&
// state, args...) -> Task<CommandResult>`, as the table takes it: a call made before the state
// is registered is answered with no_state(), and the state lives until the body is done.
//
//   table.add("close_forward", {"forwardId"},
//             with_app_state([](CommandContext&, AppState& state, std::string id)
//                                -> Task<CommandResult> { ... state.supervisor ... }));
template <class Body>
auto with_app_state(Body body) {
    return detail::stateful_body<Body>::wrap(std::move(body));
}

// The program's page emitter, or (in tests without one) an emitter bound to the call's app.
std::shared_ptr<nuvrel_core::bus::PageEmitter> page_emitter(CommandContext& ctx);

// The event with its payload as JSON text; nothing without an emitter.
void emit_to_page(const std::shared_ptr<nuvrel_core::bus::PageEmitter>& emitter,
                  std::string_view event, const nuvrel_core::json::JsonValue& payload);

// Whole seconds since the Unix epoch, as decimal text (0 for a clock before it).
std::string unix_seconds_text();

}  // namespace nuvrel_app_lib
