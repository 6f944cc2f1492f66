#pragma once
// The runtime: one io_context run by a pool of worker threads, plus a separate
// pool for blocking work.
//
//   Runtime rt;                                   // hardware concurrency, at least 2 workers
//   rt.spawn(session_actor(std::move(rx)));       // detached; an escaping exception is logged
//   int n = rt.block_on(count_things());          // from a thread outside the runtime only
//
//   // inside any task:
//   std::string text = co_await spawn_blocking([&] { return read_file(path); });
//   auto job = [p = path] { return read_file(p); };   // by-value captures: name the
//   co_await spawn_blocking(std::move(job));           // lambda first (see task.hpp)
//
// spawn_blocking runs the function on the blocking pool (file I/O, libsecret,
// libcurl) and resumes the task on its own executor with the result or the
// exception. If the awaiting task is cancelled it resumes at once; the
// function still runs to its end and its result is dropped.

#include "runtime/detail/wait_list.hpp"
#include "runtime/task.hpp"

#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace nuvrel_core::runtime {

namespace detail {
// Logs an exception that escaped a detached task.
void report_task_failure(std::exception_ptr error) noexcept;
// Runs `context` on the calling thread until it stops; an exception a handler throws outside
// any task is logged and the thread goes on running it.
void run_reporting_escapes(asio::io_context& context);
// Queues `job` on the process-wide blocking pool (grows on demand, idle threads retire).
void submit_blocking(std::function<void()> job);
// Waits up to `limit` until no blocking job is queued or running.
bool wait_blocking_quiet(std::chrono::milliseconds limit);

template <class R>
struct BlockingJob {
    std::mutex mutex;
    WaitList waiters;
    bool done = false;
    std::optional<R> value;
    std::exception_ptr error;
};
}  // namespace detail

template <class F>
auto spawn_blocking(F fn) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    auto job = std::make_shared<detail::BlockingJob<Stored>>();
    auto body = std::make_shared<F>(std::move(fn));
    detail::submit_blocking([job, body] {
        try {
            if constexpr (std::is_void_v<R>) {
                (*body)();
                job->value.emplace();
            } else {
                job->value.emplace((*body)());
            }
        } catch (...) {
            job->error = std::current_exception();
        }
        std::shared_ptr<detail::WaitNode> waiter;
        {
            std::lock_guard lock(job->mutex);
            job->done = true;
            waiter = job->waiters.pop();
        }
        if (waiter) waiter->resume({});
    });
    co_await detail::park(job, job->mutex, job->waiters, nullptr, [&] { return job->done; });
    if (job->error) std::rethrow_exception(job->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*job->value);
}

// Starts `task` detached on `executor`; an exception that escapes it is logged.
template <class T>
void spawn(const Executor& executor, Task<T> task) {
    asio::co_spawn(executor, std::move(task), [](std::exception_ptr error, auto&&...) {
        if (error) detail::report_task_failure(error);
    });
}
inline void spawn(const Executor& executor, Task<void> task) {
    asio::co_spawn(executor, std::move(task), [](std::exception_ptr error) {
        if (error) detail::report_task_failure(error);
    });
}

class Runtime {
public:
    // 0 threads: the hardware concurrency, at least 2.
    explicit Runtime(std::size_t threads = 0);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Stops the workers and joins them; tasks still suspended are dropped.
    // Waits briefly for blocking jobs in flight, which may still be handing a
    // result to this runtime. Threads of one's own (pty readers, SSH drivers)
    // that post into the runtime must be stopped before it is destroyed.
    ~Runtime();

    Executor executor() const;
    asio::io_context& context();
    std::size_t thread_count() const { return workers_.size(); }
    // True when called from one of this runtime's worker threads.
    bool in_worker() const;

    template <class T>
    void spawn(Task<T> task) {
        runtime::spawn(executor(), std::move(task));
    }

    // Runs `task` on the runtime and waits for its result on the calling thread,
    // which must not be a worker of this runtime.
    template <class T>
    T block_on(Task<T> task) {
        std::promise<T> promise;
        auto future = promise.get_future();
        if constexpr (std::is_void_v<T>) {
            asio::co_spawn(executor(), std::move(task), [&promise](std::exception_ptr error) {
                if (error)
                    promise.set_exception(error);
                else
                    promise.set_value();
            });
        } else {
            // Asio hands the handler a default-made value beside an exception; the optional
            // lets results without a default value through too.
            auto as_optional = [](Task<T> t) -> Task<std::optional<T>> {
                co_return co_await std::move(t);
            };
            asio::co_spawn(executor(), as_optional(std::move(task)),
                           [&promise](std::exception_ptr error, std::optional<T> value) {
                               if (error)
                                   promise.set_exception(error);
                               else
                                   promise.set_value(std::move(*value));
                           });
        }
        return future.get();
    }

    template <class F>
    auto spawn_blocking(F fn) {
        return runtime::spawn_blocking(std::move(fn));
    }

private:
    std::unique_ptr<asio::io_context> context_;
    std::vector<std::thread> workers_;
    struct WorkGuard;
    std::unique_ptr<WorkGuard> guard_;
};

}  // namespace nuvrel_core::runtime
