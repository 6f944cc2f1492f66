/*
 * Forwards events and session output to the App that app_ points to; while the pointer is null,
 * each call does nothing.
 */
#include "framework/page_emitter.hpp"

#include "framework/app.hpp"

namespace nuvrel_app_lib {

void FrameworkPageEmitter::emit(std::string_view event, std::string_view payload_json) {
    if (App* app = app_.load(std::memory_order_acquire)) (void)app->emit_json(event, payload_json);
}

void FrameworkPageEmitter::emit_output(std::string_view session_id,
                                       std::span<const std::uint8_t> bytes) {
    if (App* app = app_.load(std::memory_order_acquire)) app->emit_output(session_id, bytes);
}

// Without an app the task completes without waiting. session_id is taken by value so the coroutine
// owns it while suspended.
nuvrel_core::runtime::Task<void> FrameworkPageEmitter::output_room(std::string session_id) {
    if (App* app = app_.load(std::memory_order_acquire))
        co_await app->output_flow().wait_for_room(std::move(session_id));
}

}  // namespace nuvrel_app_lib
