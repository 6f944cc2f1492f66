#include "app/event_forwarding.hpp"

#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "log/log.hpp"
#include "runtime/notify.hpp"

namespace nuvrel_core::app {
namespace {

// The page-facing tasks log under the commands target, where the page's
// session commands log too.
constexpr const char* kForwardingLog = "nuvrel_app_lib::commands";

enum class Forwarding { SessionAndMcp, Pump };

bool is_final_status(std::string_view status) {
    return status == "Closed" || status == "Disconnected";
}

bool is_exited_status(std::string_view status) {
    return status.starts_with("Exited (code: ");
}

// The record's state for a status the session task reported; nullopt leaves the record as it is.
std::optional<SessionState> record_state(std::string_view status) {
    using Kind = SessionState::Kind;
    if (status == "Running") return Kind::Running;
    if (status.starts_with("Reconnecting (")) return Kind::Connecting;
    if (status == "Disconnected") return Kind::Disconnected;
    // A shell that has exited has ended its session as much as a close has.
    if (status == "Closed" || is_exited_status(status)) return Kind::Closed;
    if (status.starts_with("Failed: ")) return SessionState::failed(std::string(status.substr(8)));
    return std::nullopt;
}

void emit_event(bus::PageEmitter& emitter, const bus::CoreEvent& event, std::string& scratch) {
    auto name = bus::page_event_name(event);
    if (!name) return;
    scratch.clear();
    if (const auto* output = std::get_if<bus::event::SessionOutput>(&event)) {
        scratch.reserve(output->data.size() * 4 + output->session_id.size() + 32);
    }
    bus::write_page_payload(scratch, event);
    emitter.emit(*name, scratch);
}

// Scans one output chunk for dev-server ports under the supervisor lock and
// reports the new ones after releasing it. Every chunk goes to the detector, even
// one a character is split across: it reads the line that chunk ends inside of
// again with the next one.
runtime::Task<void> detect_ports(bus::PageEmitter& emitter, const SharedSupervisor& supervisor,
                                 const bus::event::SessionOutput& output, std::string& scratch) {
    std::vector<portforward::DetectedPort> found;
    {
        auto guard = co_await supervisor->lock();
        found = guard->port_detector(output.session_id).detect(output.data.text());
    }
    for (auto& port : found) {
        bus::CoreEvent detected =
            bus::event::PortDetected{output.session_id, std::move(port.host), port.port,
                                     std::move(port.scheme), std::move(port.label)};
        emit_event(emitter, detected, scratch);
    }
}

// Whether this task forwards `event` at all.
bool concerns(Forwarding mode, const bus::CoreEvent& event, std::string_view session_id) {
    if (bus::is_session_event(event)) {
        // A pump carries its shell's output, status and error, and the approval events of
        // agents in that shell: without them their tool calls could only time out.
        if (mode == Forwarding::Pump && !bus::is_terminal_event(event) &&
            !bus::is_agent_event(event))
            return false;
        return bus::event_session_id(event) == session_id;
    }
    return mode == Forwarding::SessionAndMcp && bus::is_mcp_event(event);
}

// Output of one session handed to the pages as one piece is at most this many bytes (the
// chunks themselves are at most 4 KiB).
constexpr std::size_t kMaxMergedOutput = 256 * 1024;

// The events this task forwards, taken from the bus, in order, until the pages can have
// them: its session's output waits for room in the pages' window, and whatever came after the
// output waits behind it.
struct HeldEvents {
    std::deque<bus::CoreEvent> events;

    bool output_first() const {
        return !events.empty() && std::holds_alternative<bus::event::SessionOutput>(events.front());
    }
    // Consecutive output at the front: at least one chunk, then more while within `room`.
    std::vector<bus::SharedBytes> take_output(std::size_t room) {
        std::vector<bus::SharedBytes> chunks;
        std::size_t total = 0;
        while (output_first()) {
            const auto& data = std::get<bus::event::SessionOutput>(events.front()).data;
            if (!chunks.empty() &&
                (total + data.size() > room || total + data.size() > kMaxMergedOutput))
                break;
            total += data.size();
            chunks.push_back(data);
            events.pop_front();
        }
        return chunks;
    }
};

enum class BusState { Open, Closed };

// Everything the bus has now, of what this task forwards.
BusState take_from_bus(Forwarding mode, const std::string& session_id,
                       bus::EventBus::Receiver& receiver, HeldEvents& held) {
    for (;;) {
        bus::EventBus::Item item = receiver.try_receive();
        switch (item.status) {
            case runtime::RecvStatus::Empty:
                return BusState::Open;
            case runtime::RecvStatus::Closed:
                return BusState::Closed;
            case runtime::RecvStatus::Lagged:
                NUVREL_LOG_WARN(kForwardingLog,
                                fmt::format("Event receiver lagged by {} messages", item.missed));
                continue;
            case runtime::RecvStatus::Value:
                break;
        }
        // Every consumer sees every session's events: filter before any payload is built.
        if (concerns(mode, *item.value, session_id)) held.events.push_back(std::move(*item.value));
    }
}

runtime::Task<void> forward_session_events(Forwarding mode,
                                           std::shared_ptr<bus::PageEmitter> emitter,
                                           std::string session_id, bus::EventBus::Receiver receiver,
                                           SharedSupervisor supervisor) {
    std::shared_ptr<SessionWatch> watch;
    std::optional<bus::EventBus::Gate> gate;
    {
        auto guard = co_await supervisor->lock();
        watch = guard->session_watch(session_id);
        // The actor waits for this forwarder alone once a little of its output is held here.
        gate.emplace(guard->event_bus.gate_output(session_id));
    }
    // One wake-up for every source: a new event on the bus, the session's removal, room in
    // the pages' window.
    auto wake = std::make_shared<runtime::Notify>();
    receiver.watch(wake);
    watch->listen(wake);
    emitter->watch_output_room(session_id, wake);

    std::string scratch;
    bus::Bytes merged;
    HeldEvents held;
    BusState bus_state = BusState::Open;
    bool finished = false;
    bool exited = false;  // its shell's exit was handed on: nothing more comes for it
    // Off the list once its exit was handed on (its actor may not have quite ended when the
    // list let it go): no final status follows.
    const auto let_go_after_exit = [&] {
        return exited && watch->state() != SessionWatch::State::Live;
    };
    while (!finished) {
        if (bus_state == BusState::Open)
            bus_state = take_from_bus(mode, session_id, receiver, held);

        while (!held.events.empty() && !finished) {
            if (!held.output_first()) {
                const bus::CoreEvent event = std::move(held.events.front());
                held.events.pop_front();
                const auto* status = std::get_if<bus::event::SessionStatus>(&event);
                // A page that loads later builds its list from the records: before the page
                // hears of a status, the record says it.
                if (auto state = status ? record_state(status->status) : std::nullopt) {
                    auto guard = co_await supervisor->lock();
                    guard->set_session_status(session_id, std::move(*state));
                }
                emit_event(*emitter, event, scratch);
                if (status) {
                    exited = exited || is_exited_status(status->status);
                    finished = is_final_status(status->status) || let_go_after_exit();
                }
                continue;
            }
            // Held here while the pages showing the session are a window behind; the actor
            // then stops reading and the shell blocks on its terminal.
            const std::size_t room = emitter->output_room(session_id);
            if (room == 0) break;
            const auto chunks = held.take_output(room);
            std::size_t total = 0;
            for (const auto& chunk : chunks)
                total += chunk.size();
            if (chunks.size() == 1) {
                emitter->emit_output(session_id, chunks.front().span());
            } else {
                merged.clear();
                merged.reserve(total);
                for (const auto& chunk : chunks)
                    merged.insert(merged.end(), chunk.span().begin(), chunk.span().end());
                emitter->emit_output(session_id, merged);
            }
            gate->taken(total);
            // Each chunk is scanned by itself, as it came from the terminal.
            for (const auto& chunk : chunks) {
                // A named value: g++ 12 mishandles temporaries that live across a co_await.
                const bus::event::SessionOutput piece{session_id, chunk};
                co_await detect_ports(*emitter, supervisor, piece, scratch);
            }
        }
        if (finished || bus_state == BusState::Closed) break;
        if (held.events.empty() &&
            (watch->state() == SessionWatch::State::RemovedActorGone || let_go_after_exit()))
            break;
        co_await wake->notified();
    }
    emitter->unwatch_output_room(session_id, wake);
    emitter->output_ended(session_id);
    receiver.watch(nullptr);
}

}  // namespace

runtime::Task<void> forward_ssh_session_events(std::shared_ptr<bus::PageEmitter> emitter,
                                               std::string session_id,
                                               bus::EventBus::Receiver receiver,
                                               SharedSupervisor supervisor) {
    // Paced here, before the task first runs, so no output is overrun while it starts.
    bus::EventBus::pace_output(receiver);
    return forward_session_events(Forwarding::SessionAndMcp, std::move(emitter),
                                  std::move(session_id), std::move(receiver),
                                  std::move(supervisor));
}

runtime::Task<void> pump_local_session_output(std::shared_ptr<bus::PageEmitter> emitter,
                                              std::string session_id,
                                              bus::EventBus::Receiver receiver,
                                              SharedSupervisor supervisor) {
    bus::EventBus::pace_output(receiver);
    return forward_session_events(Forwarding::Pump, std::move(emitter), std::move(session_id),
                                  std::move(receiver), std::move(supervisor));
}

runtime::Task<void> report_session_failure(std::shared_ptr<bus::PageEmitter> emitter,
                                           SharedSupervisor supervisor, std::string session_id,
                                           std::string error) {
    auto guard = co_await supervisor->lock();
    guard->set_session_status(session_id, SessionState::failed(error));
    std::string payload;
    bus::write_page_payload(
        payload, bus::event::SessionStatus{session_id, fmt::format("Failed: {}", error)});
    emitter->emit("session:status", payload);
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (p < end) {
        // Plain ASCII runs, eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ull) != 0) break;
            p += 8;
        }
        if (p == end) break;
        const std::uint8_t lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;  // no overlong forms
            else if (lead == 0xED)
                high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length) return false;  // cut at the chunk's end
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
        }
        p += length;
    }
    return true;
}

}  // namespace nuvrel_core::app
