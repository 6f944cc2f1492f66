#include "framework/output_flow.hpp"

#include <algorithm>
#include <limits>

namespace nuvrel_app_lib {

std::size_t OutputWindow::for_rate(std::optional<std::uint64_t> bytes_per_second) const {
    if (!bytes_per_second) return floor;
    const std::uint64_t bytes = *bytes_per_second / 1000 * static_cast<std::uint64_t>(span.count());
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes, floor, cap));
}

OutputFlow::Session& OutputFlow::session_locked(std::string_view session) {
    auto it = sessions_.find(session);
    if (it == sessions_.end()) it = sessions_.emplace(std::string(session), tail_bytes_).first;
    return it->second;
}

std::size_t OutputFlow::Watcher::free(std::uint64_t published) const {
    const std::uint64_t behind = published - std::min(consumed, published);
    return behind >= window ? 0 : static_cast<std::size_t>(window - behind);
}

// A page whose window filled gets room back only a quarter window at a time: what the session
// printed meanwhile then goes in one frame of several reads, not a frame per read, each of
// which the page pays for in messages, writes and callbacks.
void OutputFlow::Watcher::update_full(std::uint64_t published) {
    const std::size_t room = free(published);
    if (room == 0)
        full = true;
    else if (full && room >= window / kRoomPieces)
        full = false;
}

std::size_t OutputFlow::room_locked(const Session& s) const {
    std::size_t room = std::numeric_limits<std::size_t>::max();
    for (const auto& [page, w] : s.watchers)
        room = std::min(room, w.full ? 0 : w.free(s.published));
    return room;
}

void OutputFlow::settle_locked(Sessions::iterator it) {
    Session& s = it->second;
    if (room_locked(s) > 0) {
        for (auto& wake : s.room_watchers)
            wake->notify_one();
    }
    const bool unused = s.watchers.empty() && s.room_watchers.empty();
    if (unused && (s.ended || s.published == 0)) sessions_.erase(it);
}

void OutputFlow::watch(const std::string& page, const std::string& session,
                       std::shared_ptr<OutputTarget> target, bool replay) {
    std::lock_guard lock(mutex_);
    Session& s = session_locked(session);
    // Output published before the page watched is not its to take; the tail it asked for
    // is not counted either (the page does not report it).
    s.watchers[page] = Watcher{target, s.published, window_.for_rate(std::nullopt)};
    if (replay)
        s.tail.snapshot([&](std::span<const std::uint8_t> tail) { target->replay(session, tail); });
}

void OutputFlow::unwatch(const std::string& page, const std::string& session) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    it->second.watchers.erase(page);
    settle_locked(it);
}

void OutputFlow::consumed(const std::string& page, const std::string& session, std::uint64_t bytes,
                          std::optional<std::uint64_t> rate) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    auto w = it->second.watchers.find(page);
    if (w == it->second.watchers.end()) return;
    w->second.consumed = std::min(w->second.consumed + bytes, it->second.published);
    if (rate) w->second.window = window_.for_rate(rate);
    w->second.update_full(it->second.published);
    settle_locked(it);
}

void OutputFlow::page_gone(const std::string& page) {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        auto next = std::next(it);
        if (it->second.watchers.erase(page) > 0) settle_locked(it);
        it = next;
    }
}

void OutputFlow::publish(std::string_view session, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    Session& s = session_locked(session);
    s.published += bytes.size();
    for (auto& [page, w] : s.watchers)
        w.update_full(s.published);
    s.tail.append(bytes, [&](std::span<const std::uint8_t> kept) {
        for (auto& [page, w] : s.watchers)
            w.target->output(session, kept);
    });
}

void OutputFlow::ended(std::string_view session) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    it->second.ended = true;
    settle_locked(it);
}

std::size_t OutputFlow::room(std::string_view session) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    return it == sessions_.end() ? std::numeric_limits<std::size_t>::max()
                                 : room_locked(it->second);
}

void OutputFlow::watch_room(std::string_view session,
                            std::shared_ptr<nuvrel_core::runtime::Notify> wake) {
    std::lock_guard lock(mutex_);
    session_locked(session).room_watchers.push_back(std::move(wake));
}

void OutputFlow::unwatch_room(std::string_view session,
                              const std::shared_ptr<nuvrel_core::runtime::Notify>& wake) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    std::erase(it->second.room_watchers, wake);
    settle_locked(it);
}

std::uint64_t OutputFlow::in_flight(std::string_view session) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return 0;
    std::uint64_t behind = 0;
    for (const auto& [page, w] : it->second.watchers)
        behind =
            std::max(behind, it->second.published - std::min(w.consumed, it->second.published));
    return behind;
}

std::size_t OutputFlow::window(const std::string& page, std::string_view session) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return 0;
    auto w = it->second.watchers.find(page);
    return w == it->second.watchers.end() ? 0 : w->second.window;
}

}  // namespace nuvrel_app_lib
