/*
 * Keeps connections in arrival order and evicts the oldest when a newcomer would pass the per-peer
 * or overall bound. One mutex guards the list, the id index and the per-peer counts, which are
 * changed together. An evicted entry is unlinked before its closer runs, so a later release() of
 * that id finds nothing.
 */
#include "runtime/stranger_connections.hpp"

#include <utility>
#include <vector>

namespace nuvrel_core::runtime {

StrangerConnections::Order::iterator StrangerConnections::oldest(const std::string* peer) {
    for (auto it = order_.begin(); it != order_.end(); ++it)
        if (!peer || it->peer == *peer) return it;
    return order_.end();
}

std::uint64_t StrangerConnections::admit(const std::string& peer, Closer close) {
    std::vector<Closer> evicted;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        auto evict = [&](Order::iterator it) {
            if (it == order_.end()) return;
            if (--per_peer_[it->peer] == 0) per_peer_.erase(it->peer);
            by_id_.erase(it->id);
            evicted.push_back(std::move(it->close));
            order_.erase(it);
        };
        // With a bound of 2 and two entries, the peer's oldest goes and the newcomer restores the
        // count to 2. Testing contains() first avoids inserting a zero count.
        while (per_peer_.contains(peer) && per_peer_[peer] >= bounds_.per_peer)
            evict(oldest(&peer));
        while (!order_.empty() && order_.size() >= bounds_.per_listener)
            evict(oldest(nullptr));
        id = next_++;
        order_.push_back(Stranger{id, peer, std::move(close)});
        // List iterators survive changes to other entries, so release() can erase without a
        // search.
        by_id_.emplace(id, std::prev(order_.end()));
        ++per_peer_[peer];
    }
    // Outside the lock: a closer may end its connection's task at once, which releases it.
    for (auto& close : evicted)
        if (close) close();
    return id;
}

void StrangerConnections::release(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = by_id_.find(id);
    if (found == by_id_.end()) return;
    const auto it = found->second;
    if (--per_peer_[it->peer] == 0) per_peer_.erase(it->peer);
    order_.erase(it);
    by_id_.erase(found);
}

std::size_t StrangerConnections::size() const {
    std::lock_guard lock(mutex_);
    return order_.size();
}

}  // namespace nuvrel_core::runtime
