/*
 * Prepares the command channel and event subscription a new session actor runs on, and sends
 * session status to the page. The supervisor is locked only to copy its event bus out; subscribing
 * and pacing then work on that copy, which moves into the result last.
 */
#include "commands/session_start.hpp"

#include <optional>

#include "bus/core_event.hpp"

namespace nuvrel_app_lib {

namespace bus = nuvrel_core::bus;
namespace session = nuvrel_core::session;

nuvrel_core::runtime::Task<SessionStart> start_session(
    const nuvrel_core::app::SharedSupervisor& supervisor) {
    auto [handle, commands] =
        session::SessionCommandChannel::create(session::kSessionCommandCapacity);
    std::optional<bus::EventBus> events;
    {
        auto guard = co_await supervisor->lock();
        events = guard->event_bus;
    }
    auto receiver = events->subscribe();
    bus::EventBus::pace_output(receiver);
    co_return SessionStart{std::move(handle), std::move(commands), std::move(*events),
                           std::move(receiver)};
}

void emit_session_status(bus::PageEmitter& emitter, const std::string& session_id,
                         std::string status) {
    // A status without a page form is dropped silently.
    if (auto page = bus::to_page_event(bus::event::SessionStatus{session_id, std::move(status)}))
        emitter.emit(page->name, page->payload);
}

}  // namespace nuvrel_app_lib
