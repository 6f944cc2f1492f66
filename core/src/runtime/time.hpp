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

#include "runtime/task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <exception>
#include <optional>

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

template <class T>
Task<void> store_result(Task<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}

inline Task<void> mark_done(Task<void> task, bool& done) {
  co_await std::move(task);
  done = true;
}

struct RaceOutcome {
  bool body_first;
  std::exception_ptr body_error;
};

// Runs `body` against a timer; the loser is cancelled and awaited.
inline Task<RaceOutcome> race_timer(Task<void> body, Clock::duration timeout) {
  auto executor = co_await asio::this_coro::executor;
  auto [order, body_error, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(body), asio::deferred),
          asio::co_spawn(executor, sleep_for(timeout), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  co_return RaceOutcome{order[0] == 0, body_error};
}

inline bool is_cancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace detail

// The task's result, or nullopt when `timeout` passed first.
template <class T>
Task<std::optional<T>> with_timeout(Task<T> task, Clock::duration timeout) {
  std::optional<T> result;
  auto outcome =
      co_await detail::race_timer(detail::store_result(std::move(task), result), timeout);
  if (result) co_return result;
  if (outcome.body_error && (outcome.body_first || !detail::is_cancellation(outcome.body_error)))
    std::rethrow_exception(outcome.body_error);
  co_return std::nullopt;
}

// True when the task finished before `timeout`.
inline Task<bool> with_timeout(Task<void> task, Clock::duration timeout) {
  bool done = false;
  auto outcome = co_await detail::race_timer(detail::mark_done(std::move(task), done), timeout);
  if (done) co_return true;
  if (outcome.body_error && (outcome.body_first || !detail::is_cancellation(outcome.body_error)))
    std::rethrow_exception(outcome.body_error);
  co_return false;
}

}  // namespace nuvrel_core::runtime
