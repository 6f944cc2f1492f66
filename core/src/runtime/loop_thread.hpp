#pragma once
// LoopThread: an event loop with one thread of its own, for work whose steps should not hop
// between threads. On the runtime's shared pool every I/O completion and every hand-over wakes
// another worker, and on a busy machine each wake-up waits for the scheduler; on one thread a
// request, its reply and everything between them run where they arrive.
//
//   auto loop = std::make_shared<LoopThread>("nuvrel-relay");
//   asio::co_spawn(loop->executor(), serve(), asio::detached);
//   loop.reset();   // stops the loop and joins its thread
//
// Tasks on it must not block: what blocks goes to spawn_blocking, as on the runtime.

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "runtime/task.hpp"

namespace nuvrel_core::runtime {

class LoopThread {
public:
    // `name` names the thread (at most 15 characters show).
    explicit LoopThread(const std::string& name);
    // Stops the loop (tasks still suspended on it are dropped) and joins its thread; from the
    // loop's own thread the thread is left to end by itself.
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    Executor executor() const;
    bool in_loop() const;
    // Ready once the loop's thread has taken its last step. Waiting for it orders what the
    // thread did before what comes after the wait, as a join would, also when the last owner
    // let go on the loop itself and nothing joins the thread.
    std::shared_future<void> ended() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Waits, when it goes, for a loop's end, at most `limit`: for an owner whose loop may outlive it
// in the tasks still on it (the loop ends once they let go), so that what follows the owner (a
// process's exit) comes after the loop's work.
class LoopEndWait {
public:
    LoopEndWait() = default;
    LoopEndWait(const LoopThread& loop, std::chrono::milliseconds limit)
        : ended_(loop.ended()), limit_(limit) {}
    LoopEndWait(LoopEndWait&&) = default;
    LoopEndWait& operator=(LoopEndWait&&) = default;
    ~LoopEndWait() {
        if (ended_.valid()) ended_.wait_for(limit_);
    }

private:
    std::shared_future<void> ended_;
    std::chrono::milliseconds limit_{0};
};

}  // namespace nuvrel_core::runtime
