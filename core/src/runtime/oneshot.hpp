#pragma once
// OneShot<T>: hands exactly one value from one task to another.
//
//   auto [tx, rx] = OneShot<Reply>::create();
//   start_work(std::move(tx));              // the worker calls tx.send(reply) once
//   std::optional<Reply> reply = co_await rx.receive();   // nullopt: sender dropped unsent
//
// send() returns false when the receiver is already gone. Both ends are
// move-only and may be used from different threads.

#include "runtime/detail/wait_list.hpp"
#include "runtime/task.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace nuvrel_core::runtime {

template <class T>
class OneShot {
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        bool sender_alive = true;
        bool receiver_alive = true;
        detail::WaitList waiters;
    };

public:
    class Sender;
    class Receiver;

    static std::pair<Sender, Receiver> create() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }

    class Sender {
    public:
        Sender() = default;
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() { release(); }

        explicit operator bool() const { return state_ != nullptr; }

        // Delivers `value`; false when the receiver is gone. The sender is spent afterwards.
        bool send(T value) {
            if (!state_) return false;
            std::shared_ptr<detail::WaitNode> waiter;
            bool delivered;
            {
                std::lock_guard lock(state_->mutex);
                delivered = state_->receiver_alive;
                if (delivered) state_->value.emplace(std::move(value));
                state_->sender_alive = false;
                waiter = state_->waiters.pop();
            }
            if (waiter) waiter->resume({});
            state_.reset();
            return delivered;
        }

        bool is_closed() const {
            std::lock_guard lock(state_->mutex);
            return !state_->receiver_alive;
        }

    private:
        friend class OneShot;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

        void release() {
            if (!state_) return;
            std::shared_ptr<detail::WaitNode> waiter;
            {
                std::lock_guard lock(state_->mutex);
                state_->sender_alive = false;
                waiter = state_->waiters.pop();
            }
            if (waiter) waiter->resume({});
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

        // The value, or nullopt when the sender was dropped without sending.
        Task<std::optional<T>> receive() {
            auto state = state_;
            bool ready;
            {
                std::lock_guard lock(state->mutex);
                ready = !state->sender_alive;
            }
            if (!ready)
                co_await detail::park(state, state->mutex, state->waiters, nullptr,
                                      [&] { return !state->sender_alive; });
            std::lock_guard lock(state->mutex);
            std::optional<T> out = std::move(state->value);
            state->value.reset();
            co_return out;
        }

        // The value if it has arrived; nullopt otherwise.
        std::optional<T> try_receive() {
            std::lock_guard lock(state_->mutex);
            std::optional<T> out = std::move(state_->value);
            state_->value.reset();
            return out;
        }

        // True once the sender has sent or is gone.
        bool is_ready() const {
            std::lock_guard lock(state_->mutex);
            return !state_->sender_alive;
        }

    private:
        friend class OneShot;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

        void release() {
            if (!state_) return;
            {
                std::lock_guard lock(state_->mutex);
                state_->receiver_alive = false;
            }
            state_.reset();
        }

        std::shared_ptr<State> state_;
    };
};

}  // namespace nuvrel_core::runtime
