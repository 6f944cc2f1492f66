#pragma once
// How core tasks reach the page: one call delivers a named event with a JSON
// payload to every window. The desktop framework implements it; tests record.
// Emission is fire-and-forget: callers never look at an outcome.
//
// Terminal output has a path of its own so that a transport can carry the bytes
// as bytes, and a window: before each piece of a session's output the forwarder asks
// output_room(), which is how much more the pages that show the session may have
// of its output not yet taken by their emulators; watch_output_room() wakes the
// forwarder when that may have grown.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "runtime/notify.hpp"

namespace nuvrel_core::bus {

class PageEmitter {
public:
    virtual ~PageEmitter() = default;
    // `payload_json` is one JSON object. Must be callable from any worker thread.
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;

    // "session:output" with `session_id` and `bytes`. By default written as its
    // JSON payload and emitted like any event.
    virtual void emit_output(std::string_view session_id, std::span<const std::uint8_t> bytes);

    // Bytes of the session's output that may go out now (none: wait for a wake-up).
    virtual std::size_t output_room(std::string_view session_id);
    // `wake` gets notify_one() whenever the session's room may have grown.
    virtual void watch_output_room(std::string_view session_id,
                                   std::shared_ptr<runtime::Notify> wake);
    virtual void unwatch_output_room(std::string_view session_id,
                                     const std::shared_ptr<runtime::Notify>& wake);
    // The session's output has ended: nothing it printed is kept for the pages any more.
    virtual void output_ended(std::string_view session_id);
};

}  // namespace nuvrel_core::bus
