/*
 * Runs an io_context on one dedicated thread, whose lambda shares ownership of the state with the
 * LoopThread. The work guard keeps the loop alive while idle. Destruction drops the guard and
 * stops the context, then joins, or detaches on the loop's own thread, which cannot join itself.
 * The promise behind ended() is fulfilled after the run returns.
 */
#include "runtime/loop_thread.hpp"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "runtime/runtime.hpp"

namespace nuvrel_core::runtime {

struct LoopThread::State {
    // One thread runs it: the scheduler then never signals another.
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    std::thread thread;
    std::promise<void> end;
    std::shared_future<void> ended = end.get_future().share();
};

LoopThread::LoopThread(const std::string& name) : state_(std::make_shared<State>()) {
    state_->thread = std::thread([state = state_, name] {
        ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
        detail::run_reporting_escapes(state->context);
        state->end.set_value();
    });
}

LoopThread::~LoopThread() {
    state_->guard.reset();
    state_->context.stop();
    if (in_loop())
        state_->thread.detach();  // its lambda keeps the state until it returns
    else
        state_->thread.join();
}

Executor LoopThread::executor() const {
    return state_->context.get_executor();
}

std::shared_future<void> LoopThread::ended() const {
    return state_->ended;
}

bool LoopThread::in_loop() const {
    return state_->thread.get_id() == std::this_thread::get_id();
}

}  // namespace nuvrel_core::runtime
