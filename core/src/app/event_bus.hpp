#pragma once
// The broadcast bus of core events: a ring of 256 events, every receiver gets
// every event published after it subscribed, a slow receiver is told how many
// it lost (Lagged) instead of slowing publishers down.
//
//   EventBus bus = guard->event_bus;        // cheap copy, taken under the supervisor lock
//   EventBus::Receiver rx = bus.subscribe(); // before the session actor can publish
//   bus.publish(event::SessionStatus{id, "Closed"});   // never waits
//   auto item = co_await rx.receive();      // Value / Lagged(missed) / Closed

#include <cstddef>

#include "app/core_event.hpp"
#include "runtime/broadcast.hpp"

namespace nuvrel_core::app {

class EventBus {
public:
    using Channel = runtime::Broadcast<CoreEvent>;
    using Receiver = Channel::Receiver;
    using Item = Channel::Item;
    static constexpr std::size_t kCapacity = 256;

    // A new bus without subscribers.
    explicit EventBus(std::size_t capacity = kCapacity) : sender_(Channel::create(capacity)) {}

    // Hands the event to every current receiver; the count (0: discarded) is
    // informative only.
    std::size_t publish(CoreEvent event) { return sender_.send(std::move(event)); }

    // A receiver that sees only events published from now on.
    Receiver subscribe() const { return sender_.subscribe(); }

    std::size_t receiver_count() const { return sender_.receiver_count(); }

private:
    Channel::Sender sender_;
};

}  // namespace nuvrel_core::app
