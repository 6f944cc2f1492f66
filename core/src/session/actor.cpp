#include "session/actor.hpp"

#include <fmt/format.h>

#include <random>

#include "log/log.hpp"
#include "runtime/notify.hpp"
#include "session/forward_stream.hpp"
#include "session/local_transport.hpp"

namespace nuvrel_core::session {

namespace {

constexpr const char* kActorLog = "nuvrel_core::session::actor";

constexpr int kSources = 4;

// The first source a pass polls, drawn uniformly.
int random_start() {
    thread_local std::minstd_rand rng{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, kSources - 1)(rng);
}

}  // namespace

std::string exited_status(std::int32_t code) {
    return fmt::format("Exited (code: {})", code);
}

SessionActor::SessionActor(std::string session_id, SessionCommandReceiver commands,
                           bus::EventBus events, std::unique_ptr<SessionTransport> transport)
    : session_id_(std::move(session_id)),
      commands_(std::move(commands)),
      events_(std::move(events)),
      transport_(std::move(transport)) {
    auto [tx, rx] = ForwardConnectionChannel::create(kForwardConnectionCapacity);
    forward_tx_ = std::move(tx);
    forward_rx_ = std::move(rx);
}

SessionActor::SessionActor(SessionActor&&) noexcept = default;
SessionActor& SessionActor::operator=(SessionActor&&) noexcept = default;
SessionActor::~SessionActor() = default;

SessionActor SessionActor::new_local(std::string session_id, SessionCommandReceiver commands,
                                     bus::EventBus events, LocalPty pty,
                                     std::shared_ptr<const LocalSessionWork> work) {
    return SessionActor(std::move(session_id), std::move(commands), std::move(events),
                        std::make_unique<LocalTransport>(std::move(pty), std::move(work)));
}

SessionActor SessionActor::new_ssh(std::string session_id, SessionCommandReceiver commands,
                                   bus::EventBus events,
                                   std::unique_ptr<SessionTransport> transport) {
    return SessionActor(std::move(session_id), std::move(commands), std::move(events),
                        std::move(transport));
}

SessionActor SessionActor::set_reconnect(Reconnector reconnect) && {
    reconnect_ = std::move(reconnect);
    return std::move(*this);
}

void SessionActor::replace_transport(std::unique_ptr<SessionTransport> transport) {
    transport_ = std::move(transport);
}

runtime::Task<LoopExit> SessionActor::run_loop() {
    // One Notify for the three sources; each pass polls them without waiting, from a random
    // start, so an item is only ever taken by the source that handles it and nothing is lost.
    auto wake = std::make_shared<runtime::Notify>();
    commands_.watch(wake);
    transport_->watch(wake);
    forward_rx_.watch(wake);
    // Output is read from the transport only while the bus has room for it in every paced
    // receiver and this session's bridge has little of it waiting for the pages, so a slow
    // page slows its own shell (through the transport's own flow control) instead of losing
    // output or holding other sessions; commands and forward connections are still served.
    struct RoomWatch {
        bus::EventBus& bus;
        std::shared_ptr<runtime::Notify> wake;
        ~RoomWatch() { bus.unwatch_output_room(wake); }
    };
    events_.watch_output_room(wake);
    RoomWatch room_watch{events_, wake};

    for (;;) {
        const int start = random_start();
        bool handled = false;
        for (int i = 0; i < kSources && !handled; ++i) {
            switch ((start + i) % kSources) {
                case 0:
                    // While input is being written only a Close (sent ahead) is taken.
                    if (auto command = input_pending() ? commands_.try_receive_ahead()
                                                       : commands_.try_receive()) {
                        handled = true;
                        if (auto exit = co_await carry_out(std::move(*command))) co_return *exit;
                    } else if (commands_.is_closed()) {
                        // Every handle is gone: the same as Close.
                        NUVREL_LOG_INFO(kActorLog, "Session actor closing",
                                        log::session_id(session_id_));
                        co_return loop_exit::Closed{};
                    }
                    break;
                case 1:
                    if (transport_->event_ready() && events_.output_room(session_id_)) {
                        handled = true;
                        auto event = co_await transport_->next_event();
                        if (auto exit = co_await on_transport_event(std::move(event)))
                            co_return *exit;
                    }
                    break;
                case 2:
                    if (auto connection = forward_rx_.try_receive()) {
                        handled = true;
                        co_await on_forward_connection(std::move(*connection));
                    }
                    break;
                case 3:
                    if (input_pending() && !input_blocked_) {
                        handled = true;
                        if (auto exit = co_await write_input(wake)) co_return *exit;
                    }
                    break;
            }
        }
        if (!handled) {
            co_await wake->notified();
            input_blocked_ = false;  // maybe room now; a full transport says so again
        }
    }
}

runtime::Task<std::optional<LoopExit>> SessionActor::write_input(
    const std::shared_ptr<runtime::Notify>& wake) {
    std::span<const std::uint8_t> rest(input_);
    rest = rest.subspan(input_offset_);
    auto piece = rest.first(std::min(rest.size(), kInputPieceSize));
    // Named first: g++ 12 mishandles temporaries in a co_await's arguments.
    auto task = transport_->write_some(piece, wake);
    auto written = co_await std::move(task);
    if (!written) {
        input_.clear();
        input_offset_ = 0;
        NUVREL_LOG_ERROR(kActorLog, fmt::format("Transport write error: {}", written.error()),
                         log::session_id(session_id_));
        events_.publish(bus::event::SessionError{session_id_, written.error()});
        co_return loop_exit::ConnectionLost{};
    }
    input_offset_ += *written;
    if (*written == 0) input_blocked_ = true;
    if (!input_pending()) {
        input_.clear();
        input_offset_ = 0;
    }
    co_return std::nullopt;
}

runtime::Task<std::optional<LoopExit>> SessionActor::on_transport_event(TransportEvent event) {
    if (auto* data = std::get_if<transport_event::Data>(&event)) {
        events_.publish(
            bus::event::SessionOutput{session_id_, bus::SharedBytes(std::move(data->data))});
        co_return std::nullopt;
    }
    if (auto* exited = std::get_if<transport_event::Exited>(&event)) {
        NUVREL_LOG_INFO(kActorLog, "Transport process exited", log::session_id(session_id_),
                        {"exit_code", exited->code});
        co_return loop_exit::Exited{exited->code};
    }
    if (auto* error = std::get_if<transport_event::Error>(&event)) {
        NUVREL_LOG_ERROR(kActorLog, fmt::format("Transport error: {}", error->message),
                         log::session_id(session_id_));
        events_.publish(bus::event::SessionError{session_id_, error->message});
        co_return loop_exit::ConnectionLost{};
    }
    NUVREL_LOG_INFO(kActorLog, "Transport channel closed", log::session_id(session_id_));
    co_return loop_exit::ConnectionLost{};
}

runtime::Task<std::optional<LoopExit>> SessionActor::carry_out(SessionCommand command) {
    if (auto* write = std::get_if<command::Write>(&command)) {
        // Written piece by piece from the loop, which keeps serving output meanwhile: a shell
        // that echoes a large paste must be able to get its output out to read the rest.
        input_ = std::move(write->data);
        input_offset_ = 0;
        input_blocked_ = false;
        co_return std::nullopt;
    }
    if (auto* resize = std::get_if<command::Resize>(&command)) {
        auto result = co_await transport_->resize(resize->cols, resize->rows);
        if (!result) {
            NUVREL_LOG_ERROR(kActorLog, fmt::format("SSH resize error: {}", result.error()),
                             log::session_id(session_id_));
        }
        co_return std::nullopt;
    }
    if (std::holds_alternative<command::Close>(command)) {
        NUVREL_LOG_INFO(kActorLog, "Session actor closing", log::session_id(session_id_));
        co_return loop_exit::Closed{};
    }
    // Everything else is the transport's: file work, transfers, forwards.
    auto task = transport_->carry_out(command, context());
    co_await std::move(task);
    co_return std::nullopt;
}

runtime::Task<void> SessionActor::on_forward_connection(ForwardConnection connection) {
    auto task = transport_->take_forward_connection(connection, context());
    co_await std::move(task);
}

runtime::Task<void> SessionActor::run(SessionActor actor) {
    for (;;) {
        LoopExit exit = co_await actor.run_loop();
        if (auto* exited = std::get_if<loop_exit::Exited>(&exit)) {
            actor.events_.publish(
                bus::event::SessionStatus{actor.session_id_, exited_status(exited->code)});
            co_return;
        }
        if (std::holds_alternative<loop_exit::Closed>(exit)) {
            co_await actor.transport_->close();
            actor.events_.publish(bus::event::SessionStatus{actor.session_id_, "Closed"});
            co_return;
        }
        if (!actor.reconnect_) {
            actor.events_.publish(bus::event::SessionStatus{actor.session_id_, "Disconnected"});
            co_return;
        }
        if (!co_await actor.reconnect_(actor)) co_return;
    }
}

}  // namespace nuvrel_core::session
