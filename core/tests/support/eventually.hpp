#pragma once
// Waits for something a test cannot be told about directly (a thread's output, a process gone,
// an event recorded on another thread, a picture on the screen) by asking again until it holds,
// within a bound. `step` is how long to wait between two looks: a look that costs (a picture of
// the screen) asks less often.
#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>

namespace nuvrel_test_support {

// True once `done` holds; false when it still did not after `limit`.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// The first value `probe` gives (an std::optional), asking again until it gives one; none when
// it still gave none after `limit`.
template <class Probe>
auto eventually_value(Probe probe, std::chrono::milliseconds limit = std::chrono::seconds(10),
                      std::chrono::milliseconds step = std::chrono::milliseconds(2))
    -> std::invoke_result_t<Probe&> {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto value = probe()) return value;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(step);
    }
}

}  // namespace nuvrel_test_support
