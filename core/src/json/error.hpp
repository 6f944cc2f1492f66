// The failure of a JSON reader or writer.
#pragma once

#include <cstdint>
#include <string>

namespace nuvrel_core::json {

struct JsonError {
    std::string message;
    // Both 0 when there is no position (reading from a JsonValue, writing).
    uint64_t line = 0;
    // Byte column on `line`.
    uint64_t column = 0;

    // "{message}" or "{message} at line {line} column {column}".
    std::string display() const;

    bool operator==(const JsonError&) const = default;
};

inline std::string to_string(const JsonError& e) {
    return e.display();
}

}  // namespace nuvrel_core::json
