#pragma once
// Lets a session's forwarder or pump learn that the session was removed from the
// supervisor, and whether its actor was still running at that moment.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/notify.hpp"

namespace nuvrel_core::app {

class SessionWatch {
public:
    enum class State {
        Live,
        RemovedActorRunning,  // its final status is still to come
        RemovedActorGone,     // nothing more will be published for it
    };

    State state() const { return state_.load(std::memory_order_acquire); }

    // `wake` gets notify_one() when the session is removed.
    void listen(std::shared_ptr<runtime::Notify> wake) {
        std::lock_guard lock(mutex_);
        listeners_.push_back(std::move(wake));
    }

    void mark_removed(bool actor_gone) {
        state_.store(actor_gone ? State::RemovedActorGone : State::RemovedActorRunning,
                     std::memory_order_release);
        std::vector<std::shared_ptr<runtime::Notify>> listeners;
        {
            std::lock_guard lock(mutex_);
            listeners.swap(listeners_);
        }
        for (auto& wake : listeners)
            wake->notify_one();
    }

private:
    std::atomic<State> state_{State::Live};
    std::mutex mutex_;
    std::vector<std::shared_ptr<runtime::Notify>> listeners_;
};

}  // namespace nuvrel_core::app
