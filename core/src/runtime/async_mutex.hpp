#pragma once
// AsyncMutex: a mutex a task can wait for without blocking its thread.
//
//   AsyncMutex<AppSupervisor> supervisor{...};      // guards a value
//   {
//     auto guard = co_await supervisor.lock();
//     guard->sessions.erase(id);                     // released when `guard` ends
//   }
//   AsyncMutex<> plain;                              // guards nothing, just excludes
//   auto g = co_await plain.lock();
//
// Waiters get the lock strictly in the order they asked for it: unlock hands
// it to the longest-waiting task, nobody can barge in. Do not hold a guard
// across a wait for the network, a child process or a full channel.

#include "runtime/detail/wait_list.hpp"
#include "runtime/task.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace nuvrel_core::runtime {

template <class T = void>
class AsyncMutex;

template <>
class AsyncMutex<void> {
    struct State {
        std::mutex mutex;
        bool locked = false;
        detail::WaitList waiters;
    };

public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                state_ = std::exchange(other.state_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        explicit operator bool() const { return state_ != nullptr; }

        // Releases early; the guard is empty afterwards.
        void unlock() {
            if (!state_) return;
            std::shared_ptr<detail::WaitNode> next;
            {
                std::lock_guard lock(state_->mutex);
                next = state_->waiters.pop();
                if (!next) state_->locked = false;  // else ownership passes to `next`
            }
            if (next) next->resume({});
            state_ = nullptr;
        }

    private:
        friend class AsyncMutex<void>;
        explicit Guard(State* state) : state_(state) {}
        State* state_ = nullptr;
    };

    AsyncMutex() : state_(std::make_shared<State>()) {}
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;
    ~AsyncMutex() {
        std::deque<std::shared_ptr<detail::WaitNode>> waiters;
        {
            std::lock_guard lock(state_->mutex);
            waiters = state_->waiters.take_all();
        }
        detail::resume_all(std::move(waiters), asio::error::operation_aborted);
    }

    Task<Guard> lock() {
        auto state = state_;
        {
            std::lock_guard lock(state->mutex);
            if (!state->locked && state->waiters.empty()) {
                state->locked = true;
                co_return Guard(state.get());
            }
        }
        // Resumed only once ownership was handed over (or by cancellation, which throws).
        co_await detail::park(state, state->mutex, state->waiters, nullptr, [&] {
            if (state->locked) return false;
            state->locked = true;
            return true;
        });
        co_return Guard(state.get());
    }

    std::optional<Guard> try_lock() {
        std::lock_guard lock(state_->mutex);
        if (state_->locked) return std::nullopt;
        state_->locked = true;
        return Guard(state_.get());
    }

private:
    std::shared_ptr<State> state_;
};

template <class T>
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        T* operator->() const { return value_; }
        T& operator*() const { return *value_; }
        explicit operator bool() const { return static_cast<bool>(inner_); }
        void unlock() {
            inner_.unlock();
            value_ = nullptr;
        }

    private:
        friend class AsyncMutex;
        Guard(AsyncMutex<void>::Guard inner, T* value) : inner_(std::move(inner)), value_(value) {}
        AsyncMutex<void>::Guard inner_;
        T* value_ = nullptr;
    };

    template <class... Args>
    explicit AsyncMutex(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
    explicit AsyncMutex(T value) : value_(std::move(value)) {}
    AsyncMutex() requires std::is_default_constructible_v<T>
    = default;

    Task<Guard> lock() { co_return Guard(co_await lock_.lock(), &value_); }

    std::optional<Guard> try_lock() {
        auto inner = lock_.try_lock();
        if (!inner) return std::nullopt;
        return Guard(std::move(*inner), &value_);
    }

private:
    AsyncMutex<void> lock_;
    T value_;
};

}  // namespace nuvrel_core::runtime
