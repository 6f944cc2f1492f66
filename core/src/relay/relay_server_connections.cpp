/*
 * One mutex guards the stop flag and the open closers, so a connection racing with a stop is
 * either closed by close_all or refused by add.
 */
#include "relay/relay_server_connections.hpp"

#include <vector>

namespace nuvrel_core::relay {

std::optional<std::uint64_t> RelayConnections::add(Closer close) {
    std::lock_guard lock(mutex_);
    if (stopped_) return std::nullopt;
    const std::uint64_t id = next_++;
    open_.emplace(id, std::move(close));
    return id;
}

void RelayConnections::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    open_.erase(id);
}

void RelayConnections::close_all() {
    // Closers run after the lock is released, so one that calls remove does not lock the same
    // mutex again; its id is already gone by then and the erase does nothing.
    std::vector<Closer> closers;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        for (auto& [id, close] : open_)
            closers.push_back(std::move(close));
        open_.clear();
    }
    for (auto& close : closers)
        close();
}

std::size_t RelayConnections::size() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

}  // namespace nuvrel_core::relay
