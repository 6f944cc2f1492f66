// What a session actor talks to: a local pty or an SSH shell channel, one kind per file behind
// this interface. The actor carries out keystrokes, resizes and Close through it and hands it
// every other command; what a kind of session does with those is its own affair.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "bus/event_bus.hpp"
#include "json/result.hpp"
#include "runtime/notify.hpp"
#include "runtime/task.hpp"
#include "session/command.hpp"
#include "session/forward_connection.hpp"

namespace nuvrel_core::session {

namespace transport_event {
struct Data {
    Bytes data;
};
struct Exited {
    std::int32_t code;
};
struct Error {
    std::string message;
};
struct Closed {};
}  // namespace transport_event

using TransportEvent = std::variant<transport_event::Data, transport_event::Exited,
                                    transport_event::Error, transport_event::Closed>;

using TransportResult = json::Result<void, std::string>;

// What work carried out for the actor by other modules sees of it.
struct ActorContext {
    const std::string& session_id;
    bus::EventBus& events;
    ForwardConnectionSender& forward_tx;
};

class SessionTransport {
public:
    virtual ~SessionTransport() = default;

    // `notify` is poked whenever an event may have become ready.
    virtual void watch(std::shared_ptr<runtime::Notify> notify) = 0;
    // True when next_event() completes without waiting for the shell.
    virtual bool event_ready() = 0;
    virtual runtime::Task<TransportEvent> next_event() = 0;

    virtual runtime::Task<TransportResult> write(Bytes data) = 0;
    // Input in pieces: writes what the transport takes now and returns how much (0 when it is
    // full); once it may take more, `wake` is poked. The actor writes input this way so that it
    // serves output and Close in between. A transport without its own writes the piece whole.
    virtual runtime::Task<json::Result<std::size_t, std::string>> write_some(
        std::span<const std::uint8_t> data, std::shared_ptr<runtime::Notify> wake) {
        (void)wake;
        Bytes whole(data.begin(), data.end());
        auto task = write(std::move(whole));
        auto result = co_await std::move(task);
        if (!result) co_return json::unexpected(std::move(result).error());
        co_return data.size();
    }
    virtual runtime::Task<TransportResult> resize(std::uint32_t cols, std::uint32_t rows) = 0;

    // The session was closed by command: end the shell or the connection. Errors are ignored.
    virtual runtime::Task<void> close() = 0;

    // Every command but Write, Resize and Close (file work, transfers, forwards): carried out in
    // the loop or started beside it, and answered by the transport (its reply or its events),
    // also when this kind of session cannot do it.
    virtual runtime::Task<void> carry_out(SessionCommand& command, ActorContext context) = 0;
    // A connection accepted by one of the session's forward listeners; one the transport does
    // not take is closed when dropped.
    virtual runtime::Task<void> take_forward_connection(ForwardConnection& connection,
                                                        ActorContext context) = 0;
};

}  // namespace nuvrel_core::session
