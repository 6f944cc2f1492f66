/*
 * Carries a forward's close to the callbacks that end its parts, whichever of close and start
 * comes first. begin() files a life under the forward's id, and stop() looks it up there and runs
 * the callbacks added to it. A close that finds no live entry leaves its id in
 * closed_before_start_, where a later begin() uses it up and returns a life already stopped. Each
 * class guards its state with its own mutex.
 */
#include "portforward/live_forwards.hpp"

#include <utility>

namespace nuvrel_core::portforward {

namespace {

// Forwards closed before their listener started; bounded, oldest forgotten first (an id the
// page closes and no actor ever starts would otherwise stay for good).
constexpr std::size_t kClosedBeforeStartLimit = 1024;

}  // namespace

std::optional<std::uint64_t> ForwardLife::on_stop(std::function<void()> stop) {
    std::lock_guard lock(mutex_);
    // Checked under the lock that stop() sets the flag under, so a callback is either in the map
    // stop() takes or refused here.
    if (stopped_) return std::nullopt;
    auto token = next_token_++;
    stops_.emplace(token, std::move(stop));
    return token;
}

void ForwardLife::forget(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    stops_.erase(token);
}

void ForwardLife::stop() {
    std::map<std::uint64_t, std::function<void()>> stops;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        stops.swap(stops_);
    }
    // Run unlocked because mutex_ is not recursive: a callback may call forget() or stopped() on
    // this life without deadlock.
    for (auto& [token, fn] : stops)
        fn();
}

bool ForwardLife::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

bool ForwardLife::first_refusal() {
    std::lock_guard lock(mutex_);
    return !std::exchange(refused_, true);
}

bool LiveForwards::first_refusal(std::string_view forward_id) {
    std::shared_ptr<ForwardLife> life;
    {
        std::lock_guard lock(mutex_);
        auto it = running_.find(forward_id);
        if (it != running_.end()) life = it->second.lock();
    }
    return life && life->first_refusal();
}

void LiveForwards::prune() {
    for (auto it = running_.begin(); it != running_.end();)
        it = it->second.expired() ? running_.erase(it) : std::next(it);
}

std::shared_ptr<ForwardLife> LiveForwards::begin(const std::string& forward_id) {
    auto life = std::make_shared<ForwardLife>();
    std::lock_guard lock(mutex_);
    prune();
    for (auto it = closed_before_start_.begin(); it != closed_before_start_.end(); ++it) {
        if (*it == forward_id) {
            closed_before_start_.erase(it);
            // No one else holds this life yet and it has no callbacks, so stopping it under the
            // registry's lock runs no outside code.
            life->stop();
            return life;
        }
    }
    running_[forward_id] = life;
    return life;
}

void LiveForwards::stop(std::string_view forward_id) {
    std::shared_ptr<ForwardLife> life;
    {
        std::lock_guard lock(mutex_);
        auto it = running_.find(forward_id);
        if (it != running_.end()) life = it->second.lock();
        if (!life) {
            if (closed_before_start_.size() >= kClosedBeforeStartLimit)
                closed_before_start_.pop_front();
            closed_before_start_.emplace_back(forward_id);
        }
    }
    if (life) life->stop();
}

}  // namespace nuvrel_core::portforward
