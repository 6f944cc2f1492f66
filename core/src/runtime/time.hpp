#pragma once
// Timers for tasks.
//
//   co_await sleep_for(std::chrono::milliseconds(500));
//   std::optional<Reply> r = co_await with_timeout(rx.receive(), std::chrono::seconds(5));
//   if (!r) { /* timed out; the receive was cancelled */ }
//   bool finished = co_await with_timeout(do_void_work(), 2s);   // Task<void> gives bool
//
// with_timeout cancels the task when the time is up and waits for it to wind
// down, so the task must react to cancellation (all runtime primitives, asio
// timers and sockets, and spawn_blocking do). A result that arrived together
// with the timeout is kept, never dropped. An exception of the task propagates.
// Use this rather than asio's awaitable operators (`a || b`): those race on a
// multi-threaded runtime unless the whole task runs on a strand.

#include "runtime/task.hpp"

#include "runtime/detail/wait_list.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace nuvrel_core::runtime {

using Clock = std::chrono::steady_clock;

inline Task<void> sleep_for(Clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

inline Task<void> sleep_until(Clock::time_point when) {
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {

inline bool is_cancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

// One race of a task against a timer. The task, the timer's handler and every
// cancellation run on one strand, so a cancellation never meets the task on
// another thread. The task is cancelled only after it has started: asio's
// co_spawn lets a cancellation that arrives before the start escape.
template <class Stored>
struct TimeoutRace {
    explicit TimeoutRace(const Executor& executor)
        : strand(asio::make_strand(executor)), timer(strand) {}

    // Strand only.
    void request_cancel() {
        if (body_finished) return;
        if (!started) {
            cancel_before_start = true;
            return;
        }
        signal.emit(asio::cancellation_type::terminal);
    }

    asio::strand<Executor> strand;
    asio::steady_timer timer;
    asio::cancellation_signal signal;
    bool started = false;              // strand only
    bool cancel_before_start = false;  // strand only
    bool body_finished = false;        // strand only
    bool timed_out = false;            // strand, then read after `done`

    std::mutex mutex;  // guards `done` and `waiters`; results are read after `done`
    WaitList waiters;
    bool done = false;
    std::optional<Stored> value;
    std::exception_ptr error;
};

template <class T, class Stored>
Task<void> run_raced(std::shared_ptr<TimeoutRace<Stored>> race, Task<T> task,
                     Clock::duration timeout) {
    if (!race->cancel_before_start) {
        race->started = true;
        race->timer.expires_after(timeout);
        race->timer.async_wait([race](boost::system::error_code ec) {
            if (ec || race->body_finished) return;
            race->timed_out = true;
            race->request_cancel();
        });
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                race->value.emplace();
            } else {
                race->value.emplace(co_await std::move(task));
            }
        } catch (...) {
            race->error = std::current_exception();
        }
        race->body_finished = true;
        race->timer.cancel();
    }
}

// Runs `task` against `timeout`; returns the race after the task has ended.
template <class T, class Stored>
Task<std::shared_ptr<TimeoutRace<Stored>>> race_timeout(Task<T> task, Clock::duration timeout) {
    auto race = std::make_shared<TimeoutRace<Stored>>(co_await asio::this_coro::executor);
    // Completion is reported from co_spawn's handler, the last step of the task's
    // coroutine; the race (which owns the signal the coroutine is attached to) is
    // released by a later strand job, once that coroutine is completely gone.
    auto finished = [race](std::exception_ptr) {
        std::shared_ptr<WaitNode> waiter;
        {
            std::lock_guard lock(race->mutex);
            race->done = true;
            waiter = race->waiters.pop();
        }
        if (waiter) waiter->resume({});
        asio::post(race->strand, [race] {});
    };
    asio::co_spawn(race->strand, run_raced<T, Stored>(race, std::move(task), timeout),
                   asio::bind_cancellation_slot(race->signal.slot(), std::move(finished)));
    bool caller_cancelled = false;
    try {
        co_await park(race, race->mutex, race->waiters, nullptr, [&] { return race->done; });
    } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) throw;
        caller_cancelled = true;
    }
    if (caller_cancelled) {
        // The task may use the caller's objects: stop it and wait until it is gone.
        asio::dispatch(race->strand, [race] { race->request_cancel(); });
        const bool throw_before = co_await asio::this_coro::throw_if_cancelled();
        co_await asio::this_coro::throw_if_cancelled(false);
        co_await park_uncancellable(race, race->mutex, race->waiters, [&] { return race->done; });
        co_await asio::this_coro::throw_if_cancelled(throw_before);
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return race;
}

template <class Stored>
bool timed_out_cleanly(const TimeoutRace<Stored>& race) {
    if (race.value) return false;
    if (race.error && !(race.timed_out && is_cancellation(race.error)))
        std::rethrow_exception(race.error);
    return true;
}

}  // namespace detail

// The task's result, or nullopt when `timeout` passed first.
template <class T>
Task<std::optional<T>> with_timeout(Task<T> task, Clock::duration timeout) {
    auto race = co_await detail::race_timeout<T, T>(std::move(task), timeout);
    if (detail::timed_out_cleanly(*race)) co_return std::nullopt;
    co_return std::move(race->value);
}

// True when the task finished before `timeout`.
inline Task<bool> with_timeout(Task<void> task, Clock::duration timeout) {
    auto race = co_await detail::race_timeout<void, bool>(std::move(task), timeout);
    co_return !detail::timed_out_cleanly(*race);
}

}  // namespace nuvrel_core::runtime
