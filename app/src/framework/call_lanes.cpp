/*
 * Runs jobs with the same key one after another, while different keys may proceed side by side.
 * enqueue() adds to the key's lane under the mutex and starts a drain coroutine if none is
 * running; drain() takes jobs from the front until the lane is empty, then removes it. The
 * coroutine keeps the object alive, which requires it to be owned by a shared pointer.
 */
#include "framework/call_lanes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace nuvrel_app_lib {

bool CallLanes::enqueue(const std::string& key, std::size_t weight, Job job,
                        const Executor& executor) {
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        Lane& lane = lanes_[key];
        const bool idle = lane.queued.empty() && !lane.running;
        // An idle lane takes a call of any weight, so one heavier than kLaneWeight can still run.
        // The limits count waiting calls only, as drain() subtracts a job's weight on taking it.
        if (!idle && (lane.queued.size() >= kLaneCalls || lane.weight + weight > kLaneWeight)) {
            return false;
        }
        lane.queued.push_back(Queued{std::move(job), weight});
        lane.weight += weight;
        if (!lane.running) {
            lane.running = true;
            start = true;
        }
    }
    if (start)
        boost::asio::co_spawn(executor, drain(shared_from_this(), key), boost::asio::detached);
    return true;
}

std::size_t CallLanes::pending() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [key, lane] : lanes_)
        n += lane.queued.size() + (lane.running ? 1 : 0);
    return n;
}

Task<void> CallLanes::drain(std::shared_ptr<CallLanes> self, std::string key) {
    for (;;) {
        Job job;
        {
            std::lock_guard lock(self->mutex_);
            auto it = self->lanes_.find(key);
            if (it->second.queued.empty()) {
                // The empty test and the erase share one lock, so a concurrent enqueue() is either
                // seen here or finds no lane and starts a new drain.
                self->lanes_.erase(it);
                co_return;
            }
            Queued next = std::move(it->second.queued.front());
            it->second.queued.pop_front();
            it->second.weight -= next.weight;
            job = std::move(next.job);
        }
        try {
            co_await job();
        } catch (...) {
            // A call answers its own failures; the lane goes on with the next.
        }
    }
}

}  // namespace nuvrel_app_lib
