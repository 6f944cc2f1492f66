#pragma once
// Broadcast<T>: every receiver gets every item, through a ring of `capacity` items.
//
//   auto tx = Broadcast<Event>::create(256);
//   auto rx = tx.subscribe();              // sees only items sent from now on
//   tx.send(event);                        // never waits; returns how many receivers there are
//   for (;;) {
//     auto r = co_await rx.receive();
//     if (r.status == RecvStatus::Value) use(*r.value);
//     else if (r.status == RecvStatus::Lagged) { /* r.missed items were overwritten */ }
//     else break;                          // Closed: all senders gone and everything read
//   }
//
// The sender never waits: a receiver that falls more than `capacity` items
// behind gets Lagged once with the exact number lost and then continues with
// the oldest item still in the ring. Items are copied to each receiver.
// Senders are copyable; Closed comes after the last Sender is gone.
//
// Paced receivers: a producer that must not lose items for some receivers marks
// them with pace() and, before each send, checks has_room(); it can watch_room()
// to be woken when a paced receiver moves on or goes away. send() itself still
// never waits, so unpaced senders and receivers behave as above.
//
//   rx.pace();
//   tx.watch_room(wake);
//   while (!tx.has_room(32)) co_await wake->notified();
//   tx.send(item);

#include "runtime/detail/wait_list.hpp"
#include "runtime/notify.hpp"
#include "runtime/task.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace nuvrel_core::runtime {

enum class RecvStatus { Value, Lagged, Closed, Empty };

template <class T>
struct BroadcastItem {
    RecvStatus status = RecvStatus::Empty;
    std::optional<T> value;    // set when status == Value
    std::uint64_t missed = 0;  // set when status == Lagged
};

template <class T>
class Broadcast {
    struct State;

public:
    class Sender;
    class Receiver;
    using Item = BroadcastItem<T>;

    static Sender create(std::size_t capacity) {
        if (capacity == 0) throw std::invalid_argument("broadcast capacity must be positive");
        return Sender(std::make_shared<State>(capacity));
    }

    class Sender {
    public:
        Sender() = default;
        Sender(const Sender& other) : state_(other.state_) {
            if (state_) {
                std::lock_guard lock(state_->mutex);
                ++state_->senders;
            }
        }
        Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
        Sender& operator=(Sender other) noexcept {
            std::swap(state_, other.state_);
            return *this;
        }
        ~Sender() { release(); }

        explicit operator bool() const { return state_ != nullptr; }

        // Stores `value` for every current receiver; returns their number (0: dropped).
        std::size_t send(T value) {
            std::deque<std::shared_ptr<detail::WaitNode>> waiters;
            std::vector<std::shared_ptr<Notify>> watchers;
            std::size_t receivers;
            {
                std::lock_guard lock(state_->mutex);
                receivers = state_->receivers;
                if (receivers == 0) return 0;
                state_->ring[state_->tail % state_->ring.size()] = std::move(value);
                ++state_->tail;
                waiters = state_->waiters.take_all();
                if (!state_->watchers.empty()) watchers = state_->watcher_list();
            }
            detail::resume_all(std::move(waiters));
            for (auto& w : watchers)
                w->notify_one();
            return receivers;
        }

        Receiver subscribe() const { return Receiver(state_); }

        // True when every paced receiver is more than `reserve` items away from
        // losing one, i.e. one more send() cannot overrun any of them.
        bool has_room(std::size_t reserve = 0) const {
            std::lock_guard lock(state_->mutex);
            const std::uint64_t limit =
                state_->ring.size() - std::min(reserve, state_->ring.size() - 1);
            for (const auto& p : state_->paced) {
                if (state_->tail - p.second >= limit) return false;
            }
            return true;
        }

        // `notify` gets notify_one() whenever a paced receiver reads on or goes away.
        void watch_room(std::shared_ptr<Notify> notify) {
            std::lock_guard lock(state_->mutex);
            state_->room_watchers.push_back(std::move(notify));
        }
        void unwatch_room(const std::shared_ptr<Notify>& notify) {
            std::lock_guard lock(state_->mutex);
            std::erase(state_->room_watchers, notify);
        }

        std::size_t receiver_count() const {
            std::lock_guard lock(state_->mutex);
            return state_->receivers;
        }

    private:
        friend class Broadcast;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

        void release() {
            if (!state_) return;
            std::deque<std::shared_ptr<detail::WaitNode>> waiters;
            std::vector<std::shared_ptr<Notify>> watchers;
            {
                std::lock_guard lock(state_->mutex);
                if (--state_->senders == 0) {
                    waiters = state_->waiters.take_all();
                    watchers = state_->watcher_list();
                }
            }
            detail::resume_all(std::move(waiters));
            for (auto& w : watchers)
                w->notify_one();
            state_.reset();
        }

        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver() = default;
        Receiver(Receiver&& other) noexcept
            : state_(std::move(other.state_)),
              next_(other.next_),
              id_(other.id_),
              local_(std::move(other.local_)),
              local_next_(std::exchange(other.local_next_, 0)),
              paced_(std::exchange(other.paced_, false)) {}
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
                next_ = other.next_;
                id_ = other.id_;
                local_ = std::move(other.local_);
                local_next_ = std::exchange(other.local_next_, 0);
                paced_ = std::exchange(other.paced_, false);
            }
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { release(); }

        explicit operator bool() const { return state_ != nullptr; }

        // Value, Lagged or Closed; waits while there is nothing new.
        Task<Item> receive() {
            auto state = state_;
            for (;;) {
                Item item = try_receive();
                if (item.status != RecvStatus::Empty) co_return item;
                co_await detail::park(state, state->mutex, state->waiters, nullptr,
                                      [&] { return next_ != state->tail || state->senders == 0; });
            }
        }

        // Like receive() but Empty instead of waiting.
        Item try_receive() {
            Item item;
            if (local_next_ < local_.size()) {
                item.status = RecvStatus::Value;
                item.value.emplace(std::move(local_[local_next_++]));
                return item;
            }
            local_.clear();
            local_next_ = 0;
            std::vector<std::shared_ptr<Notify>> room;
            {
                std::lock_guard lock(state_->mutex);
                const std::uint64_t tail = state_->tail;
                const std::uint64_t capacity = state_->ring.size();
                if (next_ == tail) {
                    item.status = state_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty;
                    return item;
                }
                if (tail - next_ > capacity) {
                    item.status = RecvStatus::Lagged;
                    item.missed = tail - capacity - next_;
                    next_ = tail - capacity;
                } else {
                    // Copy a run under one lock; once copied, items can no longer be overwritten.
                    item.status = RecvStatus::Value;
                    item.value.emplace(*state_->ring[next_ % capacity]);
                    ++next_;
                    const std::uint64_t more = std::min<std::uint64_t>(tail - next_, kBatch - 1);
                    for (std::uint64_t i = 0; i < more; ++i, ++next_)
                        local_.push_back(*state_->ring[next_ % capacity]);
                }
                if (paced_) {
                    for (auto& p : state_->paced) {
                        if (p.first == id_) p.second = next_;
                    }
                    room = state_->room_watchers;
                }
            }
            for (auto& w : room)
                w->notify_one();
            return item;
        }

        // From now on, producers that check has_room() wait for this receiver
        // instead of overrunning it.
        void pace() {
            std::lock_guard lock(state_->mutex);
            if (paced_) return;
            paced_ = true;
            state_->paced.emplace_back(id_, next_);
        }

        // A new receiver on the same broadcast that sees only later items.
        Receiver resubscribe() const { return Receiver(state_); }

        // `notify` gets notify_one() after every item sent and when the broadcast closes.
        void watch(std::shared_ptr<Notify> notify) {
            bool pending;
            {
                std::lock_guard lock(state_->mutex);
                std::erase_if(state_->watchers, [this](const auto& w) { return w.first == id_; });
                if (notify) state_->watchers.emplace_back(id_, notify);
                pending =
                    local_next_ < local_.size() || next_ != state_->tail || state_->senders == 0;
            }
            if (pending && notify) notify->notify_one();
        }

    private:
        friend class Sender;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {
            std::lock_guard lock(state_->mutex);
            ++state_->receivers;
            next_ = state_->tail;
            id_ = ++state_->next_receiver_id;
        }

        void release() {
            if (!state_) return;
            std::vector<std::shared_ptr<Notify>> room;
            {
                std::lock_guard lock(state_->mutex);
                --state_->receivers;
                std::erase_if(state_->watchers, [this](const auto& w) { return w.first == id_; });
                if (paced_) {
                    std::erase_if(state_->paced, [this](const auto& p) { return p.first == id_; });
                    room = state_->room_watchers;
                }
            }
            for (auto& w : room)
                w->notify_one();
            paced_ = false;
            state_.reset();
        }

        static constexpr std::uint64_t kBatch = 32;

        std::shared_ptr<State> state_;
        std::uint64_t next_ = 0;  // sequence number of the next item to copy from the ring
        std::uint64_t id_ = 0;
        std::vector<T> local_;  // copied, not yet returned
        std::size_t local_next_ = 0;
        bool paced_ = false;
    };

private:
    struct State {
        explicit State(std::size_t capacity) : ring(capacity) {}

        std::vector<std::shared_ptr<Notify>> watcher_list() const {
            std::vector<std::shared_ptr<Notify>> out;
            out.reserve(watchers.size());
            for (const auto& w : watchers)
                out.push_back(w.second);
            return out;
        }

        std::mutex mutex;
        std::vector<std::optional<T>> ring;
        std::uint64_t tail = 0;  // sequence number of the next item
        std::size_t senders = 1;
        std::size_t receivers = 0;
        std::uint64_t next_receiver_id = 0;
        detail::WaitList waiters;
        std::vector<std::pair<std::uint64_t, std::shared_ptr<Notify>>> watchers;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> paced;  // receiver id, its next_
        std::vector<std::shared_ptr<Notify>> room_watchers;
    };
};

}  // namespace nuvrel_core::runtime
