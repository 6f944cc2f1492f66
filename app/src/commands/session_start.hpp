#pragma once
// What a page command that opens a terminal session starts its actor from, and the status it
// tells the page.
#include <string>

#include "app/supervisor.hpp"
#include "bus/event_bus.hpp"
#include "bus/page_emitter.hpp"
#include "runtime/task.hpp"
#include "session/handle.hpp"

namespace nuvrel_app_lib {

struct SessionStart {
    nuvrel_core::session::SessionHandle handle;             // goes to the supervisor
    nuvrel_core::session::SessionCommandReceiver commands;  // goes to the actor
    nuvrel_core::bus::EventBus bus;
    // For whoever carries the session's events to the page.
    nuvrel_core::bus::EventBus::Receiver receiver;
};

// A new command channel and a receiver of the supervisor's event bus, subscribed and paced
// before the actor exists, so the reader sees the first event and the actor never outruns it.
nuvrel_core::runtime::Task<SessionStart> start_session(
    const nuvrel_core::app::SharedSupervisor& supervisor);

// "session:status" with the session's state ("Connecting", "Running").
void emit_session_status(nuvrel_core::bus::PageEmitter& emitter, const std::string& session_id,
                         std::string status);

}  // namespace nuvrel_app_lib
