#pragma once
// Parking of coroutines on a primitive's state. A parked coroutine is a node in
// a WaitList guarded by the primitive's mutex; whoever pops the node resumes it
// by posting its completion to the coroutine's own executor. Cancellation (for
// example from with_timeout) unlinks a node that is still queued and resumes it
// with operation_aborted.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace nuvrel_core::runtime::detail {

namespace asio = boost::asio;
using boost::system::error_code;

class WaitNode {
public:
    virtual ~WaitNode() = default;
    // Posts the coroutine's continuation; called once, after the node left its list.
    virtual void resume(error_code ec) = 0;

    // Primitive-specific data living in the parked coroutine's frame; only
    // touched under the primitive's mutex while the node is queued.
    void* payload = nullptr;
    bool queued = false;
};

template <class Handler>
class HandlerNode final : public WaitNode {
public:
    explicit HandlerNode(Handler handler) : handler_(std::move(handler)) {}

    // Deferred, not posted: from a worker thread the wake-up joins that
    // thread's private queue and runs once the current handler yields, so a
    // burst of sends costs no lock or thread wake-up per item. From any other
    // thread it is an ordinary post.
    void resume(error_code ec) override {
        auto executor = asio::get_associated_executor(handler_);
        asio::defer(executor, [handler = std::move(handler_), ec]() mutable {
            asio::get_associated_cancellation_slot(handler).clear();
            std::move(handler)(ec);
        });
    }

private:
    Handler handler_;
};

class WaitList {
public:
    bool empty() const { return nodes_.empty(); }
    std::size_t size() const { return nodes_.size(); }

    void push(std::shared_ptr<WaitNode> node) {
        node->queued = true;
        nodes_.push_back(std::move(node));
    }

    WaitNode* front() const { return nodes_.empty() ? nullptr : nodes_.front().get(); }

    std::shared_ptr<WaitNode> pop() {
        if (nodes_.empty()) return nullptr;
        auto node = std::move(nodes_.front());
        nodes_.pop_front();
        node->queued = false;
        return node;
    }

    bool remove(WaitNode* node) {
        auto it = std::find_if(nodes_.begin(), nodes_.end(),
                               [node](const auto& n) { return n.get() == node; });
        if (it == nodes_.end()) return false;
        (*it)->queued = false;
        nodes_.erase(it);
        return true;
    }

    std::deque<std::shared_ptr<WaitNode>> take_all() {
        auto all = std::move(nodes_);
        nodes_.clear();
        for (auto& n : all)
            n->queued = false;
        return all;
    }

private:
    std::deque<std::shared_ptr<WaitNode>> nodes_;
};

inline void resume_all(std::deque<std::shared_ptr<WaitNode>> nodes, error_code ec = {}) {
    for (auto& n : nodes)
        n->resume(ec);
}

template <class Mutex>
struct CancelParked {
    std::shared_ptr<void> keep_alive;  // owns *mutex and *list
    Mutex* mutex;
    WaitList* list;
    std::weak_ptr<WaitNode> node;

    // Spelled out because emplace constructs with parentheses, which clang 14 cannot do for
    // an aggregate.
    CancelParked(std::shared_ptr<void> keep_alive, Mutex* mutex, WaitList* list,
                 std::weak_ptr<WaitNode> node)
        : keep_alive(std::move(keep_alive)), mutex(mutex), list(list), node(std::move(node)) {}

    void operator()(asio::cancellation_type_t type) {
        if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                     asio::cancellation_type::total)) == asio::cancellation_type::none)
            return;
        auto n = node.lock();
        if (!n) return;
        {
            std::lock_guard lock(*mutex);
            if (!n->queued || !list->remove(n.get())) return;
        }
        n->resume(asio::error::operation_aborted);
    }
};

// Parks the calling coroutine on `list` unless `ready()`, evaluated under
// `mutex`, returns true (then the coroutine goes on at once). Throws
// boost::system::system_error(operation_aborted) when cancelled while parked.
// `keep_alive` must own `mutex` and `list`.
template <class Mutex, class Ready>
asio::awaitable<void> park(std::shared_ptr<void> keep_alive, Mutex& mutex, WaitList& list,
                           void* payload, Ready ready) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(
        [&](auto handler) {
            using Handler = decltype(handler);
            auto slot = asio::get_associated_cancellation_slot(handler);
            std::unique_lock lock(mutex);
            if (ready()) {
                lock.unlock();
                auto executor = asio::get_associated_executor(handler);
                asio::defer(executor,
                            [h = std::move(handler)]() mutable { std::move(h)(error_code{}); });
                return;
            }
            auto node = std::make_shared<HandlerNode<Handler>>(std::move(handler));
            node->payload = payload;
            if (slot.is_connected())
                slot.template emplace<CancelParked<Mutex>>(keep_alive, &mutex, &list,
                                                           std::weak_ptr<WaitNode>(node));
            list.push(std::move(node));
        },
        asio::use_awaitable);
}

// Like park, but deaf to cancellation (for waits that must not be abandoned).
template <class Mutex, class Ready>
asio::awaitable<void> park_uncancellable(std::shared_ptr<void> keep_alive, Mutex& mutex,
                                         WaitList& list, Ready ready) {
    (void)keep_alive;
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(
        [&](auto handler) {
            using Handler = decltype(handler);
            std::unique_lock lock(mutex);
            if (ready()) {
                lock.unlock();
                auto executor = asio::get_associated_executor(handler);
                asio::defer(executor,
                            [h = std::move(handler)]() mutable { std::move(h)(error_code{}); });
                return;
            }
            list.push(std::make_shared<HandlerNode<Handler>>(std::move(handler)));
        },
        asio::use_awaitable);
}

}  // namespace nuvrel_core::runtime::detail
