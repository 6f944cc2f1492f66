// The session transport of an SSH session: the shell channel of an SshConnection.
//
// What the actor hands on (file work, transfers, reverse forwards, forward connections) is done by
// the handlers of SshSessionWork, built once at start-up by the modules that do the work, keyed
// by the command's type, each given the connection to run exec channels on (ssh/exec.hpp):
//
//   SshSessionWork work;
//   work.commands.install<session::command::ListDirectory>(
//       [](session::command::ListDirectory& c, SshConnection& conn, session::ActorContext)
//           -> runtime::Task<void> { ... co_await exec_collect(conn, ...) ... },
//       session::Placement::FileWork);
//   auto transport = std::make_unique<SshTransport>(std::move(connection), shared_work);
//
// File work and transfers run beside the actor's loop, each in its lane (ssh/command_lane.hpp):
// the loop goes on with keystrokes, resizes and Close at once. Such a handler gets its own copy of
// the command and of the context, and a connection that stays valid until it returns; when the
// transport closes or is dropped (Close, a lost connection, a reconnection) the connection stops,
// and whatever still runs on it ends with an error.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "session/command_answers.hpp"
#include "session/command_handlers.hpp"
#include "session/transport.hpp"
#include "ssh/connection.hpp"

namespace nuvrel_core::ssh {

// With the shell that makes 8 session channels, under OpenSSH's default of 10 per connection.
// A server that takes fewer makes the rest wait for a free one (ssh/session_channels.hpp).
inline constexpr std::size_t kFileWorkAtOnce = 4;
inline constexpr std::size_t kTransfersAtOnce = 3;
// Commands a lane holds waiting; one more is refused with kLaneFullText.
inline constexpr std::size_t kLaneWaiting = 64;
inline constexpr std::string_view kLaneFullText = "대기 중인 파일 작업이 너무 많습니다";

// Local forward connections: open a direct-tcpip channel for each and relay it.
using ForwardConnectionHandler = std::function<runtime::Task<void>(
    session::ForwardConnection&, SshConnection&, session::ActorContext)>;

// An SSH session carries out every command, on exec channels and forwards of its connection.
struct SshAnswers {
    template <class C>
    using For = session::For<C>;
    using Answer = session::Answer;
    static constexpr Answer answer(For<session::command::UploadData>) { return session::carried(); }
    static constexpr Answer answer(For<session::command::UploadFile>) { return session::carried(); }
    static constexpr Answer answer(For<session::command::DownloadFile>) {
        return session::carried();
    }
    static constexpr Answer answer(For<session::command::StartForward>) {
        return session::carried();
    }
    static constexpr Answer answer(For<session::command::ReverseForward>) {
        return session::carried();
    }
    static constexpr Answer answer(For<session::command::CancelReverseForward>) {
        return session::carried();
    }
    static constexpr Answer answer(For<session::command::ListDirectory>) {
        return session::carried();
    }
    static constexpr Answer answer(For<session::command::ReadFile>) { return session::carried(); }
    static constexpr Answer answer(For<session::command::WriteFile>) { return session::carried(); }
};

// The work SSH sessions hand on, shared by all of them.
struct SshSessionWork {
    session::CommandHandlers<SshAnswers, SshConnection> commands;
    ForwardConnectionHandler forward_connections;
};

class CommandLane;

class SshTransport final : public session::SessionTransport {
public:
    SshTransport(std::unique_ptr<SshConnection> connection,
                 std::shared_ptr<const SshSessionWork> work);
    // Ends the connection: work still running beside the loop stops with it.
    ~SshTransport() override;

    void watch(std::shared_ptr<runtime::Notify> notify) override;
    bool event_ready() override;
    runtime::Task<session::TransportEvent> next_event() override;
    runtime::Task<session::TransportResult> write(session::Bytes data) override;
    runtime::Task<session::TransportResult> resize(std::uint32_t cols, std::uint32_t rows) override;
    runtime::Task<void> close() override;
    runtime::Task<void> carry_out(session::SessionCommand& command,
                                  session::ActorContext context) override;
    runtime::Task<void> take_forward_connection(session::ForwardConnection& connection,
                                                session::ActorContext context) override;

    SshConnection& connection() { return *connection_; }

private:
    // The lane of a placement, made on first use on the actor's executor.
    runtime::Task<std::shared_ptr<CommandLane>> lane(session::Placement placement);

    // Shared with the work running beside the loop, which must not outlive the object.
    std::shared_ptr<SshConnection> connection_;
    std::shared_ptr<const SshSessionWork> work_;
    std::shared_ptr<runtime::Notify> notify_;
    std::shared_ptr<CommandLane> file_work_;
    std::shared_ptr<CommandLane> transfers_;
    bool link_reported_ = false;  // the link's checks go to the session's status
};

}  // namespace nuvrel_core::ssh
