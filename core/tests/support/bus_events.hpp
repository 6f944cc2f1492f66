#pragma once
// What a test subscribed to on the bus, gathered by a task on the runtime into a record of the
// test's own: each event is handed to `State::take` under the record's lock, and the test reads
// the record under the same lock.
//
//   struct Seen {
//       std::vector<std::string> statuses;
//       void take(const bus::CoreEvent& e) { ... }
//   };
//   BusEvents<Seen> events(rt, bus);
//   events.with([](Seen& s) { return s.statuses.size(); });
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "bus/event_bus.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace nuvrel_test_support {

template <class State>
class BusEvents {
public:
    BusEvents(nuvrel_core::runtime::Runtime& rt, nuvrel_core::bus::EventBus& bus) {
        rt.spawn(collect(bus.subscribe(), shared_));
    }

    template <class F>
    auto with(F f) {
        std::lock_guard lock(shared_->mutex);
        return f(shared_->state);
    }

private:
    struct Shared {
        std::mutex mutex;
        State state;
    };

    // Shares the record with the test, so it outlives whichever of the two ends first.
    static nuvrel_core::runtime::Task<void> collect(nuvrel_core::bus::EventBus::Receiver rx,
                                                    std::shared_ptr<Shared> shared) {
        for (;;) {
            auto item = co_await rx.receive();
            if (item.status == nuvrel_core::runtime::RecvStatus::Closed) co_return;
            if (item.status != nuvrel_core::runtime::RecvStatus::Value) continue;
            std::lock_guard lock(shared->mutex);
            shared->state.take(*item.value);
        }
    }

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A session's output, statuses and errors, as the session actors' tests read them.
struct SessionSeen {
    std::string output;
    std::string output_at_first_status;  // what had come when the first status did
    std::vector<std::string> statuses;
    std::vector<std::string> errors;
    void take(const nuvrel_core::bus::CoreEvent& e) {
        namespace event = nuvrel_core::bus::event;
        if (auto* out = std::get_if<event::SessionOutput>(&e)) {
            output.append(out->data.text());
        } else if (auto* st = std::get_if<event::SessionStatus>(&e)) {
            if (statuses.empty()) output_at_first_status = output;
            statuses.push_back(st->status);
        } else if (auto* er = std::get_if<event::SessionError>(&e)) {
            errors.push_back(er->message);
        }
    }
};

class SessionEvents : public BusEvents<SessionSeen> {
public:
    using BusEvents::BusEvents;
    std::string output() {
        return with([](SessionSeen& s) { return s.output; });
    }
    std::vector<std::string> statuses() {
        return with([](SessionSeen& s) { return s.statuses; });
    }
    std::vector<std::string> errors() {
        return with([](SessionSeen& s) { return s.errors; });
    }
    bool has_status(const std::string& status) {
        return with([&](SessionSeen& s) {
            return std::find(s.statuses.begin(), s.statuses.end(), status) != s.statuses.end();
        });
    }
    // The output that had come when the first status did.
    std::string output_before_status() {
        return with([](SessionSeen& s) { return s.output_at_first_status; });
    }
};

}  // namespace nuvrel_test_support
