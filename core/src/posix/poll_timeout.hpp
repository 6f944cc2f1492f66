#pragma once
// The timeout poll(2) takes for a wait that must end by a deadline.
#include <chrono>

namespace nuvrel_core::posix {

// Milliseconds until `deadline`, rounded up so the wait does not wake before it; 0 once it has
// passed; at most about eleven days (poll takes an int).
inline int poll_timeout_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return 0;
    return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

}  // namespace nuvrel_core::posix
