#pragma once
// The broadcast bus of core events: a ring of 256 events, every receiver gets
// every event published after it subscribed, a slow receiver is told how many
// it lost (Lagged) instead of slowing publishers down.
//
//   EventBus bus = guard->event_bus;        // cheap copy, taken under the supervisor lock
//   EventBus::Receiver rx = bus.subscribe(); // before the session actor can publish
//   bus.publish(event::SessionStatus{id, "Closed"});   // never waits
//   auto item = co_await rx.receive();      // Value / Lagged(missed) / Closed
//
// Terminal output must not be lost: the page-facing receivers of sessions are
// paced (pace_output), and a session actor reads more output from its
// transport only while output_room(session) holds, so it waits for the slowest of them
// instead of overrunning it. Other events are still published without waiting;
// the reserve leaves them room so they do not push a paced receiver over.
// A session's forwarder also gates its session's output (gate_output): the actor then
// waits for that forwarder alone once a little of its output waits for the pages, and
// never for the pages of other sessions.

#include <cstddef>
#include <memory>

#include "bus/core_event.hpp"
#include "bus/output_backlog.hpp"
#include "runtime/broadcast.hpp"

namespace nuvrel_core::bus {

class EventBus {
public:
    using Channel = runtime::Broadcast<CoreEvent>;
    using Receiver = Channel::Receiver;
    using Item = Channel::Item;
    using Gate = OutputBacklog::Gate;
    static constexpr std::size_t kCapacity = 256;
    // Ring slots kept free for events published without waiting.
    static constexpr std::size_t kOutputReserve = 32;

    // A new bus without subscribers.
    explicit EventBus(std::size_t capacity = kCapacity)
        : sender_(Channel::create(capacity)), backlog_(std::make_shared<OutputBacklog>()) {}

    // Hands the event to every current receiver; the count (0: discarded) is
    // informative only.
    std::size_t publish(CoreEvent event) {
        if (const auto* output = std::get_if<event::SessionOutput>(&event))
            backlog_->published(output->session_id, output->data.size());
        return sender_.send(std::move(event));
    }

    // A receiver that sees only events published from now on.
    Receiver subscribe() const { return sender_.subscribe(); }

    std::size_t receiver_count() const { return sender_.receiver_count(); }

    // Makes output publishers wait for `receiver` rather than overrun it.
    static void pace_output(Receiver& receiver) { receiver.pace(); }

    // One more output event cannot overrun a paced receiver.
    bool output_room() const { return sender_.has_room(kOutputReserve); }
    // ... and the session's gated output waiting for its pages is below the backlog limit.
    bool output_room(std::string_view session_id) const {
        return backlog_->has_room(session_id) && output_room();
    }

    // Counts the session's output from now on, until the gate is dropped; the gate's
    // holder reports what it handed on with taken().
    Gate gate_output(std::string session_id) { return backlog_->gate(std::move(session_id)); }

    // `notify` is woken when a paced receiver reads on or goes away, and when a session's
    // backlog falls below its limit.
    void watch_output_room(std::shared_ptr<runtime::Notify> notify) {
        sender_.watch_room(notify);
        backlog_->watch(std::move(notify));
    }
    void unwatch_output_room(const std::shared_ptr<runtime::Notify>& notify) {
        sender_.unwatch_room(notify);
        backlog_->unwatch(notify);
    }

private:
    Channel::Sender sender_;
    std::shared_ptr<OutputBacklog> backlog_;
};

}  // namespace nuvrel_core::bus
