// The blocking pool: threads for work that would stall a worker (file I/O,
// libsecret, libcurl). It grows when every thread is busy, up to a cap, and a
// thread idle for a while retires. The pool lives for the whole process.

#include "runtime/runtime.hpp"

#include "log/log.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>

namespace nuvrel_core::runtime::detail {

namespace {

constexpr const char* kBlockingPoolLog = "nuvrel_core::runtime::blocking_pool";
constexpr std::size_t kMaxThreads = 128;
constexpr auto kIdleTimeout = std::chrono::seconds(10);

class BlockingPool {
public:
    void submit(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ > jobs_.size() - 1) {
            lock.unlock();
            ready_.notify_one();
            return;
        }
        if (threads_ < kMaxThreads) {
            ++threads_;
            ++idle_;  // counts as idle until it picks up a job
            lock.unlock();
            std::thread([this] { work(); }).detach();
        }
        // At the cap the job waits for the next free thread.
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (jobs_.empty()) {
                if (!ready_.wait_for(lock, kIdleTimeout, [this] { return !jobs_.empty(); })) {
                    --idle_;
                    --threads_;
                    return;
                }
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            --idle_;
            ++running_;
            lock.unlock();
            try {
                job();
            } catch (const std::exception& e) {
                NUVREL_LOG_ERROR(kBlockingPoolLog, "차단 작업이 예외로 끝났습니다", log::error(e));
            } catch (...) {
                NUVREL_LOG_ERROR(kBlockingPoolLog, "차단 작업이 알 수 없는 예외로 끝났습니다");
            }
            job = nullptr;
            lock.lock();
            ++idle_;
            if (--running_ == 0 && jobs_.empty()) quiet_.notify_all();
        }
    }

public:
    bool wait_quiet(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return quiet_.wait_for(lock, limit, [this] { return running_ == 0 && jobs_.empty(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable quiet_;
    std::size_t running_ = 0;
    std::deque<std::function<void()>> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

BlockingPool& pool() {
    // Never destroyed: detached pool threads may still be running at exit.
    static BlockingPool* instance = new BlockingPool;
    return *instance;
}

}  // namespace

void submit_blocking(std::function<void()> job) {
    pool().submit(std::move(job));
}

bool wait_blocking_quiet(std::chrono::milliseconds limit) {
    return pool().wait_quiet(limit);
}

}  // namespace nuvrel_core::runtime::detail
