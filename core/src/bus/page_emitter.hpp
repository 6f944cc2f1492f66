#pragma once
// How core tasks reach the page: one call delivers a named event with a JSON
// payload to every window. The desktop framework implements it; tests record.
// Emission is fire-and-forget: callers never look at an outcome.
//
// Terminal output has a path of its own so that a transport can carry the bytes
// as bytes, and a window: before each piece of a session's output the pump
// awaits output_room(), which holds it while the pages that show the session
// have too much of its output not yet taken by their emulators.

#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/task.hpp"

namespace nuvrel_core::bus {

class PageEmitter {
public:
    virtual ~PageEmitter() = default;
    // `payload_json` is one JSON object. Must be callable from any worker thread.
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;

    // "session:output" with `session_id` and `bytes`. By default written as its
    // JSON payload and emitted like any event.
    virtual void emit_output(std::string_view session_id, std::span<const std::uint8_t> bytes);

    // Returns once one more piece of the session's output may go out.
    virtual runtime::Task<void> output_room(std::string session_id);
};

}  // namespace nuvrel_core::bus
