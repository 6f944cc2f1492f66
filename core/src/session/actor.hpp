// The session actor: the one task that owns a session's transport. Commands arrive on its
// command channel, accepted forward connections on a second channel, output comes from the
// transport; everything it reports goes out on the event bus.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "bus/event_bus.hpp"
#include "runtime/task.hpp"
#include "session/command.hpp"
#include "session/forward_connection.hpp"
#include "session/handle.hpp"
#include "session/local_pty.hpp"
#include "session/local_transport.hpp"
#include "session/transport.hpp"

namespace nuvrel_core::session {

namespace loop_exit {
struct Exited {
    std::int32_t code;
};
struct Closed {};
struct ConnectionLost {};
}  // namespace loop_exit

// Why the run loop stopped.
using LoopExit = std::variant<loop_exit::Exited, loop_exit::Closed, loop_exit::ConnectionLost>;

class SessionActor {
public:
    // `work`: what the session hands on (file work on this computer, forwards).
    static SessionActor new_local(std::string session_id, SessionCommandReceiver commands,
                                  bus::EventBus events, LocalPty pty,
                                  std::shared_ptr<const LocalSessionWork> work);
    static SessionActor new_ssh(std::string session_id, SessionCommandReceiver commands,
                                bus::EventBus events, std::unique_ptr<SessionTransport> transport);

    SessionActor(SessionActor&&) noexcept;
    SessionActor& operator=(SessionActor&&) noexcept;
    ~SessionActor();

    // SSH sessions that may reconnect: `reconnect` runs after a lost connection and returns true
    // once it has put a new transport in place (replace_transport), false when the session has
    // ended for good (it then has published "Disconnected" itself).
    using Reconnector = std::function<runtime::Task<bool>(SessionActor&)>;
    SessionActor set_reconnect(Reconnector reconnect) &&;

    const std::string& session_id() const { return session_id_; }
    SessionCommandReceiver& commands() { return commands_; }
    bus::EventBus& events() { return events_; }
    void replace_transport(std::unique_ptr<SessionTransport> transport);

    runtime::Task<LoopExit> run_loop();
    // The task body: runs the loop, turns its end into the session's status and ends the shell of
    // a closed session.
    static runtime::Task<void> run(SessionActor actor);

private:
    SessionActor(std::string session_id, SessionCommandReceiver commands, bus::EventBus events,
                 std::unique_ptr<SessionTransport> transport);

    // Carries out one command; an exit when the loop must stop.
    runtime::Task<std::optional<LoopExit>> carry_out(SessionCommand command);
    runtime::Task<std::optional<LoopExit>> on_transport_event(TransportEvent event);
    // Writes the next piece of pending input; an exit when the transport failed.
    runtime::Task<std::optional<LoopExit>> write_input(
        const std::shared_ptr<runtime::Notify>& wake);
    bool input_pending() const { return input_offset_ < input_.size(); }
    runtime::Task<void> on_forward_connection(ForwardConnection connection);
    ActorContext context() { return ActorContext{session_id_, events_, forward_tx_}; }

    std::string session_id_;
    Reconnector reconnect_;
    SessionCommandReceiver commands_;
    bus::EventBus events_;
    ForwardConnectionReceiver forward_rx_;
    ForwardConnectionSender forward_tx_;
    std::unique_ptr<SessionTransport> transport_;
    // Input of the Write being written, and how much of it has gone; the commands after it
    // wait in the channel (only Close overtakes) so they keep their order.
    Bytes input_;
    std::size_t input_offset_ = 0;
    bool input_blocked_ = false;  // the transport was full; it pokes the loop when it has room
};

// Input goes to the transport in pieces of at most this size, with output served in between.
inline constexpr std::size_t kInputPieceSize = 4096;

// "Exited (code: 3)": the status of a shell that ended.
std::string exited_status(std::int32_t code);

}  // namespace nuvrel_core::session
