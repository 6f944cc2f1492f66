#include "framework/output_flow.hpp"

#include <algorithm>

namespace nuvrel_app_lib {

std::uint64_t OutputFlow::in_flight_locked(const Session& s) const {
    std::uint64_t behind = 0;
    for (const auto& [page, consumed] : s.consumed)
        behind = std::max(behind, s.sent - std::min(consumed, s.sent));
    return behind;
}

void OutputFlow::wake_locked(Session& s) {
    if (in_flight_locked(s) >= window_) return;
    for (auto& w : s.waiting)
        w->notify_one();
    s.waiting.clear();
}

void OutputFlow::watch(const std::string& page, const std::string& session) {
    std::lock_guard lock(mutex_);
    auto& s = sessions_[session];
    // Output sent before the page watched is not its to take.
    s.consumed.emplace(page, s.sent);
}

void OutputFlow::unwatch(const std::string& page, const std::string& session) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    it->second.consumed.erase(page);
    wake_locked(it->second);
    if (it->second.consumed.empty() && it->second.waiting.empty()) sessions_.erase(it);
}

void OutputFlow::consumed(const std::string& page, const std::string& session,
                          std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    auto p = it->second.consumed.find(page);
    if (p == it->second.consumed.end()) return;
    p->second = std::min(p->second + bytes, it->second.sent);
    wake_locked(it->second);
}

void OutputFlow::page_gone(const std::string& page) {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        it->second.consumed.erase(page);
        wake_locked(it->second);
        if (it->second.consumed.empty() && it->second.waiting.empty())
            it = sessions_.erase(it);
        else
            ++it;
    }
}

void OutputFlow::sent(std::string_view session, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it != sessions_.end()) it->second.sent += bytes;
}

bool OutputFlow::has_room(std::string_view session) const {
    return in_flight(session) < window_;
}

std::uint64_t OutputFlow::in_flight(std::string_view session) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    return it == sessions_.end() ? 0 : in_flight_locked(it->second);
}

nuvrel_core::runtime::Task<void> OutputFlow::wait_for_room(std::string session) {
    for (;;) {
        auto wake = std::make_shared<nuvrel_core::runtime::Notify>();
        {
            std::lock_guard lock(mutex_);
            auto it = sessions_.find(session);
            if (it == sessions_.end() || in_flight_locked(it->second) < window_) co_return;
            it->second.waiting.push_back(wake);
        }
        co_await wake->notified();
    }
}

}  // namespace nuvrel_app_lib
