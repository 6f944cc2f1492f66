#pragma once
// Notify: wakes waiting tasks without carrying data.
//
//   Notify notify;
//   co_await notify.notified();   // in one task
//   notify.notify_one();          // from any thread
//
// notify_one() wakes the longest-waiting task, or, when none waits, leaves one
// permit so that the next notified() returns at once (a wake-up is never lost).
// notify_all() wakes every task waiting now and leaves no permit.
// Destroying a Notify aborts its waiters (they throw operation_aborted).

#include "runtime/detail/wait_list.hpp"
#include "runtime/task.hpp"

#include <memory>
#include <mutex>

namespace nuvrel_core::runtime {

class Notify {
public:
    Notify() : state_(std::make_shared<State>()) {}
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;
    ~Notify() {
        std::deque<std::shared_ptr<detail::WaitNode>> waiters;
        {
            std::lock_guard lock(state_->mutex);
            waiters = state_->waiters.take_all();
        }
        detail::resume_all(std::move(waiters), asio::error::operation_aborted);
    }

    void notify_one() {
        std::shared_ptr<detail::WaitNode> waiter;
        {
            std::lock_guard lock(state_->mutex);
            waiter = state_->waiters.pop();
            if (!waiter) state_->permit = true;
        }
        if (waiter) waiter->resume({});
    }

    void notify_all() {
        std::deque<std::shared_ptr<detail::WaitNode>> waiters;
        {
            std::lock_guard lock(state_->mutex);
            waiters = state_->waiters.take_all();
        }
        detail::resume_all(std::move(waiters));
    }

    Task<void> notified() {
        auto state = state_;
        co_await detail::park(state, state->mutex, state->waiters, nullptr, [&] {
            if (!state->permit) return false;
            state->permit = false;
            return true;
        });
    }

private:
    struct State {
        std::mutex mutex;
        detail::WaitList waiters;
        bool permit = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace nuvrel_core::runtime
