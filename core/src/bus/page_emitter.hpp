#pragma once
// How core tasks reach the page: one call delivers a named event with a JSON
// payload to every window. The desktop framework implements it; tests record.
// Emission is fire-and-forget: callers never look at an outcome.

#include <string_view>

namespace nuvrel_core::bus {

class PageEmitter {
public:
    virtual ~PageEmitter() = default;
    // `payload_json` is one JSON object. Must be callable from any worker thread.
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace nuvrel_core::bus
