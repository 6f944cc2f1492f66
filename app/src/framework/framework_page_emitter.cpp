/*
 * Forwards the core's events, session output and room queries to the App set by bind. Each call
 * loads the pointer once with acquire, which pairs with the release store in bind, so a caller
 * that sees the App also sees it fully built. Events and output go through the App itself, the
 * room calls through its output flow.
 */
#include "framework/framework_page_emitter.hpp"

#include "framework/app.hpp"

namespace nuvrel_app_lib {

void FrameworkPageEmitter::emit(std::string_view event, std::string_view payload_json) {
    if (App* app = app_.load(std::memory_order_acquire)) (void)app->emit_json(event, payload_json);
}

void FrameworkPageEmitter::emit_output(std::string_view session_id,
                                       std::span<const std::uint8_t> bytes) {
    if (App* app = app_.load(std::memory_order_acquire)) app->emit_output(session_id, bytes);
}

std::size_t FrameworkPageEmitter::output_room(std::string_view session_id) {
    App* app = app_.load(std::memory_order_acquire);
    // Unbound, the base class answers instead of the flow.
    return app ? app->output_flow().room(session_id) : PageEmitter::output_room(session_id);
}

void FrameworkPageEmitter::watch_output_room(std::string_view session_id,
                                             std::shared_ptr<nuvrel_core::runtime::Notify> wake) {
    // Unbound, the wake is not kept for a later bind.
    if (App* app = app_.load(std::memory_order_acquire))
        app->output_flow().watch_room(session_id, std::move(wake));
}

void FrameworkPageEmitter::unwatch_output_room(
    std::string_view session_id, const std::shared_ptr<nuvrel_core::runtime::Notify>& wake) {
    if (App* app = app_.load(std::memory_order_acquire))
        app->output_flow().unwatch_room(session_id, wake);
}

void FrameworkPageEmitter::output_ended(std::string_view session_id) {
    if (App* app = app_.load(std::memory_order_acquire)) app->output_flow().ended(session_id);
}

}  // namespace nuvrel_app_lib
