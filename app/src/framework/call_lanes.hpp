#pragma once
// The ordered calls of one page connection: one FIFO lane per key (a session id). Calls given to
// a lane run one after another in the order they were given, each to its end before the next
// starts, so a page's keystrokes and resizes reach a session in the order it sent them even
// though every call runs as a task on a pool of threads. A transport makes one CallLanes per page
// connection and hands it along with every call of that connection.
//
// A lane is bounded: it takes a call while it holds fewer than kLaneCalls calls and their weight
// (roughly the number of JSON values in their arguments) stays under kLaneWeight; an empty lane
// takes any call. A refused call is answered with an error at once.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "runtime/task.hpp"

namespace nuvrel_app_lib {

using nuvrel_core::runtime::Executor;
using nuvrel_core::runtime::Task;

class CallLanes : public std::enable_shared_from_this<CallLanes> {
public:
    using Job = std::function<Task<void>()>;

    static constexpr std::size_t kLaneCalls = 1 << 16;
    static constexpr std::size_t kLaneWeight = 1 << 22;

    static std::shared_ptr<CallLanes> create() {
        return std::shared_ptr<CallLanes>(new CallLanes());
    }

    // Queues `job` on the lane of `key`, started on `executor` when the lane was idle. False
    // (and `job` not run) when the lane is full.
    bool enqueue(const std::string& key, std::size_t weight, Job job, const Executor& executor);

    // Calls waiting or running, over all lanes (for tests).
    std::size_t pending() const;

private:
    CallLanes() = default;
    struct Queued {
        Job job;
        std::size_t weight;
    };
    struct Lane {
        std::deque<Queued> queued;
        std::size_t weight = 0;
        bool running = false;
    };
    static Task<void> drain(std::shared_ptr<CallLanes> self, std::string key);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Lane> lanes_;
};

}  // namespace nuvrel_app_lib
