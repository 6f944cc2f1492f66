#pragma once
// Single-threaded drivers for deterministic runtime tests.

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <stdexcept>

namespace nuvrel_test {

namespace asio = boost::asio;
using nuvrel_core::runtime::Task;

// Runs every handler that is ready, until nothing is left to run right now.
inline void settle(asio::io_context& ctx) {
    ctx.restart();
    while (ctx.poll() > 0) {}
}

// Starts `task` on `ctx`; a failure is rethrown by settle_checked().
struct Spawned {
    bool done = false;
    std::exception_ptr error;
};

template <class T>
void start(asio::io_context& ctx, Task<T> task, Spawned& spawned) {
    asio::co_spawn(ctx, std::move(task), [&spawned](std::exception_ptr e, auto&&...) {
        spawned.done = true;
        spawned.error = e;
    });
}

inline void start(asio::io_context& ctx, Task<void> task, Spawned& spawned) {
    asio::co_spawn(ctx, std::move(task), [&spawned](std::exception_ptr e) {
        spawned.done = true;
        spawned.error = e;
    });
}

// Runs `task` to its end on `ctx` (timers included), failing after `limit`.
template <class T>
T run_task(asio::io_context& ctx, Task<T> task,
           std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::exception_ptr error;
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> value;
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
    } else {
        asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e, T v) {
            error = e;
            if (!e) value.emplace(std::move(v));
            done = true;
        });
    }
    ctx.restart();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline)
        ctx.run_one_for(std::chrono::milliseconds(50));
    if (!done) throw std::runtime_error("task did not finish in time");
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

}  // namespace nuvrel_test
