#include "portforward/live_forwards.hpp"

#include <deque>
#include <vector>

namespace nuvrel_core::portforward {

namespace {

// Forwards closed before their listener started; bounded, oldest forgotten first (an id the
// page closes and no actor ever starts would otherwise stay for good).
constexpr std::size_t kClosedBeforeStartLimit = 1024;

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<ForwardLife>, std::less<>> running;
    std::deque<std::string> closed_before_start;

    void prune() {
        for (auto it = running.begin(); it != running.end();) {
            it = it->second.expired() ? running.erase(it) : std::next(it);
        }
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::optional<std::uint64_t> ForwardLife::on_stop(std::function<void()> stop) {
    std::lock_guard lock(mutex_);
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
    for (auto& [token, fn] : stops)
        fn();
}

bool ForwardLife::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

std::shared_ptr<ForwardLife> begin_forward(const std::string& forward_id) {
    auto& r = registry();
    auto life = std::make_shared<ForwardLife>();
    std::lock_guard lock(r.mutex);
    r.prune();
    for (auto it = r.closed_before_start.begin(); it != r.closed_before_start.end(); ++it) {
        if (*it == forward_id) {
            r.closed_before_start.erase(it);
            life->stop();
            return life;
        }
    }
    r.running[forward_id] = life;
    return life;
}

std::shared_ptr<ForwardLife> find_forward(std::string_view forward_id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.running.find(forward_id);
    return it == r.running.end() ? nullptr : it->second.lock();
}

void stop_forward(std::string_view forward_id) {
    std::shared_ptr<ForwardLife> life;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.running.find(forward_id);
        if (it != r.running.end()) life = it->second.lock();
        if (!life) {
            if (r.closed_before_start.size() >= kClosedBeforeStartLimit)
                r.closed_before_start.pop_front();
            r.closed_before_start.emplace_back(forward_id);
        }
    }
    if (life) life->stop();
}

}  // namespace nuvrel_core::portforward
