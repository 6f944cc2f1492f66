/*
 * Keeps one queue of saves for each pair of session and path. Taking a turn appends a node,
 * waiting returns once that node is at the front, and the destructor removes it and wakes the node
 * that became first. The map's lock covers finding the queue; the order inside has a lock of its
 * own.
 */
#include "remotefs/save_turns.hpp"

#include <algorithm>

namespace nuvrel_core::remotefs {

SaveTurns::Turn SaveTurns::take(std::string_view session_id, std::string_view path) {
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard lock(mutex_);
        // The map holds weak pointers, so a queue dies with its last turn; the dead entries are
        // dropped here, at the next take().
        std::erase_if(queues_, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = queues_[{std::string(session_id), std::string(path)}];
        queue = slot.lock();
        if (!queue) {
            queue = std::make_shared<Queue>();
            slot = queue;
        }
    }
    auto node = std::make_shared<Node>();
    {
        std::lock_guard lock(queue->mutex);
        queue->order.push_back(node);
    }
    return Turn(std::move(queue), std::move(node));
}

runtime::Task<void> SaveTurns::Turn::wait() {
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->order.front() == node_) co_return;
    }
    // The turn before ends with notify_one, which a wait that starts after it still sees.
    co_await node_->go.notified();
}

SaveTurns::Turn::~Turn() {
    if (!queue_) return;  // moved from
    std::shared_ptr<Node> next;
    {
        std::lock_guard lock(queue_->mutex);
        auto& order = queue_->order;
        // A turn given up while it still waits wakes no one, because the turn at the front has not
        // ended yet.
        const bool first = !order.empty() && order.front() == node_;
        order.erase(std::remove(order.begin(), order.end(), node_), order.end());
        if (first && !order.empty()) next = order.front();
    }
    if (next) next->go.notify_one();
}

}  // namespace nuvrel_core::remotefs
