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
#include <memory>
#include <mutex>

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

}  // namespace nuvrel_test_support
