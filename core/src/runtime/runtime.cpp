/*
 * Runs one io_context on a pool of worker threads and logs exceptions that escape handlers or
 * detached tasks. The work guard is taken before the workers start, so they do not return for lack
 * of work. Destruction waits for blocking jobs, drops the guard, stops the context and joins the
 * workers before the context is freed.
 */
#include "runtime/runtime.hpp"

#include "log/log.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>

namespace nuvrel_core::runtime {

namespace {
constexpr const char* kRuntimeLog = "nuvrel_core::runtime::runtime";

// Each worker sets its own copy as it starts, so in_worker() needs no lock; on other threads it
// stays null.
thread_local const Runtime* current_worker_of = nullptr;
}  // namespace

struct Runtime::WorkGuard {
    asio::executor_work_guard<asio::io_context::executor_type> guard;
};

Runtime::Runtime(std::size_t threads) : context_(std::make_unique<asio::io_context>()) {
    // hardware_concurrency() may return 0 when unknown; the result is then 2.
    if (threads == 0) threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    guard_ = std::make_unique<WorkGuard>(WorkGuard{asio::make_work_guard(*context_)});
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        workers_.emplace_back([this] {
            current_worker_of = this;
            detail::run_reporting_escapes(*context_);
        });
    }
}

Runtime::~Runtime() {
    // Comes first, while the workers still run and can take results from finishing jobs.
    detail::wait_blocking_quiet(std::chrono::seconds(2));
    guard_.reset();
    context_->stop();
    for (auto& worker : workers_)
        worker.join();
}

Executor Runtime::executor() const {
    return context_->get_executor();
}

asio::io_context& Runtime::context() {
    return *context_;
}

bool Runtime::in_worker() const {
    return current_worker_of == this;
}

namespace detail {

void run_reporting_escapes(asio::io_context& context) {
    for (;;) {
        try {
            // After a handler throws, run() may be called again without restart().
            context.run();
            return;
        } catch (const std::exception& e) {
            // A handler threw outside any task; keep the thread running the context.
            NUVREL_LOG_ERROR(kRuntimeLog, "작업 처리 중 예외", log::error(e));
        } catch (...) {
            NUVREL_LOG_ERROR(kRuntimeLog, "작업 처리 중 알 수 없는 예외");
        }
    }
}

void report_task_failure(std::exception_ptr error) noexcept {
    try {
        // The pointer must not be null; spawn's completion handlers check that before calling.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        NUVREL_LOG_ERROR(kRuntimeLog, "작업이 예외로 끝났습니다", log::error(e));
    } catch (...) {
        NUVREL_LOG_ERROR(kRuntimeLog, "작업이 알 수 없는 예외로 끝났습니다");
    }
}

}  // namespace detail

}  // namespace nuvrel_core::runtime
