/*
 * Each running slot is one drain coroutine that takes tasks from a shared queue until it finds it
 * empty. A submit either claims a slot and spawns a drain or queues its task. One mutex guards the
 * slot count and the queue, and tasks wait only while the slots are full.
 */
#include "ssh/command_lane.hpp"

#include <exception>

#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_core::ssh {

namespace {
constexpr const char* kLaneLog = "nuvrel_core::session::actor";
}  // namespace

std::shared_ptr<CommandLane> CommandLane::create(runtime::Executor executor, std::size_t limit,
                                                 std::size_t capacity) {
    return std::shared_ptr<CommandLane>(new CommandLane(std::move(executor), limit, capacity));
}

bool CommandLane::submit(runtime::Task<void> task) {
    {
        std::lock_guard lock(mutex_);
        if (running_ >= limit_) {
            if (waiting_.size() >= capacity_) return false;
            waiting_.push_back(std::move(task));
            return true;
        }
        ++running_;
    }
    // The shared pointer keeps the lane alive until this drain ends.
    runtime::spawn(executor_, drain(shared_from_this(), std::move(task)));
    return true;
}

bool CommandLane::has_room() {
    std::lock_guard lock(mutex_);
    return running_ < limit_ || waiting_.size() < capacity_;
}

runtime::Task<void> CommandLane::drain(std::shared_ptr<CommandLane> self,
                                       runtime::Task<void> task) {
    for (;;) {
        try {
            co_await std::move(task);
        } catch (const std::exception& e) {
            // The lane goes on with the next one; the task has answered nobody.
            NUVREL_LOG_ERROR(kLaneLog, "세션 작업 중 예외", log::error(e));
        }
        // Finding the queue empty and giving up the slot happen under one lock: otherwise a submit
        // in between could queue a task no drain picks up.
        std::lock_guard lock(self->mutex_);
        if (self->waiting_.empty()) {
            --self->running_;
            co_return;
        }
        task = std::move(self->waiting_.front());
        self->waiting_.pop_front();
    }
}

}  // namespace nuvrel_core::ssh
