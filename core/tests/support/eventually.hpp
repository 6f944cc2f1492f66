#pragma once
// Waits for something a test cannot be told about directly (a thread's output, a process gone,
// an event recorded on another thread) by asking again until it holds, within a bound.
#include <chrono>
#include <thread>

namespace nuvrel_test_support {

// True once `done` holds; false when it still did not after `limit`.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace nuvrel_test_support
