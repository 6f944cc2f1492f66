#pragma once
// The per-session tasks that turn core events into page events.
//
//   auto rx = bus.subscribe();                  // before the actor can publish
//   ... record the session, start the actor ...
//   runtime.spawn(run_event_bridge(emitter, id, std::move(rx), supervisor));          // SSH
//   runtime.spawn(pump_local_session_output(emitter, id, std::move(rx), supervisor)); // local
//
// A bridge forwards its own session's events and every MCP event; a pump only
// its session's output, status and error (and its agents' approvals). Both scan
// output for dev-server ports ("port:detected"), and both end after forwarding
// their session's "Closed" or "Disconnected", when the bus closes, or once the
// session has been removed from the supervisor and its actor is gone (an
// exited shell's bridge would otherwise live until the process ends). The
// session's record follows the statuses they forward, so that list_sessions
// says what the page was told.
//
// Both pace their receiver (bus::EventBus::pace_output): the session actors then
// wait for them instead of overrunning them, so no output is lost to a slow page.
// Neither stops reading the bus while its pages have no room (every other session
// would wait too): each holds the events it forwards, in order, and gates its
// session's output on the supervisor's bus, so that session's actor stops reading.
// The pages' room for a session comes from the emitter (output_room); when a
// task ends it tells the emitter the session's output has ended.

#include <memory>
#include <span>
#include <string>

#include "app/supervisor.hpp"
#include "bus/event_bus.hpp"
#include "bus/page_emitter.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::app {

runtime::Task<void> run_event_bridge(std::shared_ptr<bus::PageEmitter> emitter,
                                     std::string session_id, bus::EventBus::Receiver receiver,
                                     SharedSupervisor supervisor);

runtime::Task<void> pump_local_session_output(std::shared_ptr<bus::PageEmitter> emitter,
                                              std::string session_id,
                                              bus::EventBus::Receiver receiver,
                                              SharedSupervisor supervisor);

// A session that could not be set up: its record becomes Failed(error) and the
// page gets "session:status" with "Failed: {error}".
runtime::Task<void> report_session_failure(std::shared_ptr<bus::PageEmitter> emitter,
                                           SharedSupervisor supervisor, std::string session_id,
                                           std::string error);

// The whole chunk is valid UTF-8 (no invalid byte, no character cut at the end).
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace nuvrel_core::app
