#pragma once
// Channel<T>: bounded multi-producer, single-consumer queue between tasks.
//
//   auto [tx, rx] = Channel<Command>::create(64);
//   co_await tx.send(cmd);              // waits while the channel is full; false once rx is gone
//   tx.try_send(std::move(cmd));        // Sent / Full / Closed, never waits
//   tx.blocking_send(cmd);              // from a thread of one's own: blocks that thread
//   while (auto cmd = co_await rx.receive()) { ... }   // nullopt: closed and drained
//
// Senders are copyable; the channel closes when the last Sender is destroyed,
// and the receiver still gets every buffered item before it sees the end.
// Destroying the Receiver makes every send fail and drops what was buffered.
// For a select over several sources, rx.watch(notify) pokes a Notify on every
// item and on close; then drain with try_receive() and check is_closed().
// tx.send_ahead(v) is for the one message that must never wait behind the others (a
// close): it goes in front of everything buffered even when the channel is full, and a
// receiver that holds back ordinary items can still take it with try_receive_ahead().
// Sender and Receiver may be used from any thread.

#include "runtime/detail/wait_list.hpp"
#include "runtime/notify.hpp"
#include "runtime/task.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace nuvrel_core::runtime {

enum class SendResult { Sent, Full, Closed };

template <class T>
class Channel {
    struct State;

public:
    class Sender;
    class Receiver;

    static std::pair<Sender, Receiver> create(std::size_t capacity) {
        if (capacity == 0) throw std::invalid_argument("channel capacity must be positive");
        auto state = std::make_shared<State>(capacity);
        return {Sender(state), Receiver(state)};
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

        // Waits while the channel is full; false when the receiver is gone (the value is dropped).
        Task<bool> send(T value) {
            auto state = state_;
            {
                std::unique_lock lock(state->mutex);
                if (!state->receiver_alive) co_return false;
                if (push_if_room(*state, lock, value)) co_return true;
            }
            PendingSend pending{&value, PendingSend::Waiting};
            co_await detail::park(state, state->mutex, state->send_waiters, &pending, [&] {
                if (!state->receiver_alive) {
                    pending.status = PendingSend::Closed;
                    return true;
                }
                if (state->send_waiters.empty() && state->queue.size() < state->capacity) {
                    state->queue.push_back(std::move(value));
                    pending.status = PendingSend::Done;
                    state->after_push().run();
                    return true;
                }
                return false;
            });
            co_return pending.status == PendingSend::Done;
        }

        // For a thread of one's own, not a runtime worker: blocks the calling thread while the
        // channel is full, without borrowing the runtime; false once the receiver is gone.
        bool blocking_send(T value) {
            auto state = state_;
            std::unique_lock lock(state->mutex);
            if (!state->receiver_alive) return false;
            if (push_if_room(*state, lock, value)) return true;
            PendingSend pending{&value, PendingSend::Waiting};
            auto node = std::make_shared<ThreadWaitNode>();
            node->payload = &pending;
            state->send_waiters.push(node);
            // The status changes under the lock (refill or the receiver's release).
            node->woken.wait(lock, [&] { return pending.status != PendingSend::Waiting; });
            return pending.status == PendingSend::Done;
        }

        // Never waits. On Full or Closed `value` is left untouched.
        SendResult try_send(T&& value) { return try_send_impl(value); }
        SendResult try_send(const T& value) {
            T copy(value);
            return try_send_impl(copy);
        }

        // Never waits and ignores the capacity: `value` is received before anything buffered.
        // False when the receiver is gone.
        bool send_ahead(T value) {
            std::unique_lock lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->ahead.push_back(std::move(value));
            auto wake = state_->after_push();
            lock.unlock();
            wake.run();
            return true;
        }

        // True once the receiver is gone.
        bool is_closed() const {
            std::lock_guard lock(state_->mutex);
            return !state_->receiver_alive;
        }

        // Items sent and not yet received: how far the receiver is behind.
        std::size_t waiting() const {
            std::lock_guard lock(state_->mutex);
            return state_->queue.size() + state_->send_waiters.size();
        }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

        SendResult try_send_impl(T& value) {
            std::unique_lock lock(state_->mutex);
            if (!state_->receiver_alive) return SendResult::Closed;
            return push_if_room(*state_, lock, value) ? SendResult::Sent : SendResult::Full;
        }

        // Under `lock`: queues `value` when there is room and no sender waits ahead of it, then
        // releases the lock and wakes the receiver.
        static bool push_if_room(State& state, std::unique_lock<std::mutex>& lock, T& value) {
            if (!state.send_waiters.empty() || state.queue.size() >= state.capacity) return false;
            state.queue.push_back(std::move(value));
            auto wake = state.after_push();
            lock.unlock();
            wake.run();
            return true;
        }

        void release() {
            if (!state_) return;
            Wake wake;
            {
                std::lock_guard lock(state_->mutex);
                if (--state_->senders == 0) wake = state_->after_push();
            }
            wake.run();
            state_.reset();
        }

        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver() = default;
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { release(); }

        explicit operator bool() const { return state_ != nullptr; }

        // The next item; nullopt once every sender is gone and the buffer is empty.
        Task<std::optional<T>> receive() {
            auto state = state_;
            for (;;) {
                {
                    std::unique_lock lock(state->mutex);
                    if (!state->ahead.empty()) {
                        std::optional<T> item(std::move(state->ahead.front()));
                        state->ahead.pop_front();
                        co_return item;
                    }
                    if (!state->queue.empty()) {
                        std::optional<T> item(std::move(state->queue.front()));
                        state->queue.pop_front();
                        auto sender = state->refill();
                        lock.unlock();
                        if (sender) sender->resume({});
                        co_return item;
                    }
                    if (state->senders == 0) co_return std::nullopt;
                }
                co_await detail::park(state, state->mutex, state->recv_waiters, nullptr, [&] {
                    return !state->ahead.empty() || !state->queue.empty() || state->senders == 0;
                });
            }
        }

        // The next buffered item, or nullopt when there is none right now.
        std::optional<T> try_receive() {
            std::unique_lock lock(state_->mutex);
            if (auto first = take_ahead()) return first;
            if (state_->queue.empty()) return std::nullopt;
            std::optional<T> item(std::move(state_->queue.front()));
            state_->queue.pop_front();
            auto sender = state_->refill();
            lock.unlock();
            if (sender) sender->resume({});
            return item;
        }

        // The next item sent ahead, or nullopt; ordinary items stay buffered.
        std::optional<T> try_receive_ahead() {
            std::lock_guard lock(state_->mutex);
            return take_ahead();
        }

        // True once every sender is gone and nothing is buffered.
        bool is_closed() const {
            std::lock_guard lock(state_->mutex);
            return state_->senders == 0 && state_->queue.empty() && state_->ahead.empty();
        }

        std::size_t size() const {
            std::lock_guard lock(state_->mutex);
            return state_->queue.size() + state_->ahead.size();
        }

        // `notify` gets notify_one() after every item sent and when the channel closes.
        void watch(std::shared_ptr<Notify> notify) {
            bool pending;
            {
                std::lock_guard lock(state_->mutex);
                state_->watcher = notify;
                pending = !state_->queue.empty() || !state_->ahead.empty() || state_->senders == 0;
            }
            if (pending && notify) notify->notify_one();
        }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

        // Under the lock.
        std::optional<T> take_ahead() {
            if (state_->ahead.empty()) return std::nullopt;
            std::optional<T> item(std::move(state_->ahead.front()));
            state_->ahead.pop_front();
            return item;
        }

        void release() {
            if (!state_) return;
            std::deque<T> dropped, dropped_ahead;
            std::deque<std::shared_ptr<detail::WaitNode>> senders;
            {
                std::lock_guard lock(state_->mutex);
                state_->receiver_alive = false;
                dropped.swap(state_->queue);
                dropped_ahead.swap(state_->ahead);
                senders = state_->send_waiters.take_all();
                for (auto& node : senders)
                    static_cast<PendingSend*>(node->payload)->status = PendingSend::Closed;
                state_->watcher.reset();
            }
            detail::resume_all(std::move(senders));
            state_.reset();
        }

        std::shared_ptr<State> state_;
    };

private:
    struct PendingSend {
        enum Status { Waiting, Done, Closed };
        T* value;
        Status status;
    };

    // A thread parked in blocking_send; whoever pops it has already set its status.
    struct ThreadWaitNode final : detail::WaitNode {
        std::condition_variable woken;
        void resume(detail::error_code) override { woken.notify_one(); }
    };

    // Wake-ups collected under the lock and run after it is released.
    struct Wake {
        std::shared_ptr<detail::WaitNode> receiver;
        std::shared_ptr<Notify> watcher;
        void run() {
            if (receiver) receiver->resume({});
            if (watcher) watcher->notify_one();
        }
    };

    struct State {
        explicit State(std::size_t cap) : capacity(cap) {}

        // Called under the lock after an item was queued or the last sender left.
        Wake after_push() { return Wake{recv_waiters.pop(), watcher}; }

        // Called under the lock after an item was taken: the longest-waiting
        // sender's value moves into the freed slot, and that sender is returned
        // to be resumed.
        std::shared_ptr<detail::WaitNode> refill() {
            if (send_waiters.empty() || queue.size() >= capacity) return nullptr;
            auto node = send_waiters.pop();
            auto* pending = static_cast<PendingSend*>(node->payload);
            queue.push_back(std::move(*pending->value));
            pending->status = PendingSend::Done;
            return node;
        }

        std::mutex mutex;
        std::deque<T> queue;
        std::deque<T> ahead;  // sent ahead: received first, outside the capacity
        const std::size_t capacity;
        std::size_t senders = 1;
        bool receiver_alive = true;
        detail::WaitList recv_waiters;
        detail::WaitList send_waiters;
        std::shared_ptr<Notify> watcher;
    };
};

}  // namespace nuvrel_core::runtime
