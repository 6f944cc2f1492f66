/*
 * Counts, for each gated session, the output bytes published but not yet taken, so that a
 * publisher can hold back while has_room is false. gate starts the count, published raises it,
 * Gate::taken lowers it and dropping the Gate ends it; a session without a gate has room. One
 * mutex guards the counts and the watchers.
 */
#include "bus/output_backlog.hpp"

#include <algorithm>

namespace nuvrel_core::bus {

OutputBacklog::Gate& OutputBacklog::Gate::operator=(Gate&& other) noexcept {
    // Without this check a self-move would end the gate's own count.
    if (this != &other) {
        release();
        backlog_ = std::move(other.backlog_);
        session_ = std::move(other.session_);
    }
    return *this;
}

OutputBacklog::Gate::~Gate() {
    release();
}

void OutputBacklog::Gate::taken(std::size_t bytes) {
    if (backlog_) backlog_->taken(session_, bytes);
}

void OutputBacklog::Gate::release() {
    if (backlog_) backlog_->ungate(session_);
    backlog_.reset();
}

OutputBacklog::Gate OutputBacklog::gate(std::string session) {
    {
        std::lock_guard lock(mutex_);
        gated_.try_emplace(session, 0);
    }
    return Gate(shared_from_this(), std::move(session));
}

void OutputBacklog::published(std::string_view session, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (auto it = gated_.find(session); it != gated_.end()) it->second += bytes;
}

bool OutputBacklog::has_room(std::string_view session) const {
    std::lock_guard lock(mutex_);
    auto it = gated_.find(session);
    return it == gated_.end() || it->second < limit_;
}

std::size_t OutputBacklog::bytes(std::string_view session) const {
    std::lock_guard lock(mutex_);
    auto it = gated_.find(session);
    return it == gated_.end() ? 0 : it->second;
}

void OutputBacklog::watch(std::shared_ptr<runtime::Notify> wake) {
    std::lock_guard lock(mutex_);
    watchers_.push_back(std::move(wake));
}

void OutputBacklog::unwatch(const std::shared_ptr<runtime::Notify>& wake) {
    std::lock_guard lock(mutex_);
    std::erase(watchers_, wake);
}

void OutputBacklog::taken(const std::string& session, std::size_t bytes) {
    std::unique_lock lock(mutex_);
    auto it = gated_.find(session);
    if (it == gated_.end()) return;
    const bool was_full = it->second >= limit_;
    // Output published before the gate existed is taken as well: never below nothing.
    it->second -= std::min(it->second, bytes);
    // Only the step from full to not full wakes: with a limit of 100, going from 120 to 90 does,
    // from 90 to 60 does not.
    if (was_full && it->second < limit_) wake_all(lock);
}

void OutputBacklog::ungate(const std::string& session) {
    std::unique_lock lock(mutex_);
    auto it = gated_.find(session);
    if (it == gated_.end()) return;
    const bool was_full = it->second >= limit_;
    gated_.erase(it);
    // Without its count the session has room again, so waiting publishers must hear of it.
    if (was_full) wake_all(lock);
}

// Returns with `lock` released, so callers must not touch guarded state afterwards. Notifying from
// a copy keeps the mutex free for watchers that check has_room.
void OutputBacklog::wake_all(std::unique_lock<std::mutex>& lock) {
    auto watchers = watchers_;
    lock.unlock();
    for (auto& w : watchers)
        w->notify_one();
}

}  // namespace nuvrel_core::bus
