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

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace nuvrel_core::runtime
