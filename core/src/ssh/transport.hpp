// The session transport of an SSH session: the shell channel of an SshConnection.
//
// Commands that need the SSH session (file work, reverse forwards) reach the transport through
// run_ssh_command; a module that carries one out installs a handler for its command tag once at
// start-up and gets the connection, on which it can run exec channels (ssh/exec.hpp):
//
//   ssh::install_ssh_command_handler(9 /* ListDirectory */,
//       [](session::SessionCommand& c, ssh::SshConnection& conn, session::ActorContext ctx)
//           -> runtime::Task<void> { ... co_await ssh::exec_collect(conn, ...) ... },
//       ssh::Placement::FileWork);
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

#include "session/transport.hpp"
#include "ssh/connection.hpp"

namespace nuvrel_core::ssh {

using SshCommandHandler = std::function<runtime::Task<void>(session::SessionCommand&,
                                                            SshConnection&, session::ActorContext)>;

// Where a command is carried out: inside the actor's loop (which waits for it), or beside it.
enum class Placement {
    InLoop,
    FileWork,  // listing, reading, writing a file: up to kFileWorkAtOnce at once
    Transfer,  // uploads and downloads: up to kTransfersAtOnce at once
};
// With the shell that makes 8 session channels, under OpenSSH's default of 10 per connection.
inline constexpr std::size_t kFileWorkAtOnce = 4;
inline constexpr std::size_t kTransfersAtOnce = 3;
// Commands a lane holds waiting; one more is refused with kLaneFullText.
inline constexpr std::size_t kLaneWaiting = 64;
inline constexpr std::string_view kLaneFullText = "대기 중인 파일 작업이 너무 많습니다";

// Replaces the handler of one command tag (the index in session::SessionCommand).
void install_ssh_command_handler(std::size_t tag, SshCommandHandler handler,
                                 Placement placement = Placement::InLoop);

// Local forward connections: open a direct-tcpip channel for each and relay it. Installed by
// the forwarding module.
using ForwardConnectionHandler = std::function<runtime::Task<void>(
    session::ForwardConnection&, SshConnection&, session::ActorContext)>;
void install_forward_connection_handler(ForwardConnectionHandler handler);

class CommandLane;

class SshTransport final : public session::SessionTransport {
public:
    explicit SshTransport(std::unique_ptr<SshConnection> connection);
    // Ends the connection: work still running beside the loop stops with it.
    ~SshTransport() override;

    bool is_ssh() const override { return true; }
    void watch(std::shared_ptr<runtime::Notify> notify) override;
    bool event_ready() override;
    runtime::Task<session::TransportEvent> next_event() override;
    runtime::Task<session::TransportResult> write(session::Bytes data) override;
    runtime::Task<session::TransportResult> resize(std::uint32_t cols, std::uint32_t rows) override;
    runtime::Task<void> close() override;
    runtime::Task<bool> run_ssh_command(session::SessionCommand& command,
                                        session::ActorContext context) override;
    runtime::Task<bool> take_forward_connection(session::ForwardConnection& connection,
                                                session::ActorContext context) override;

    SshConnection& connection() { return *connection_; }

private:
    // The lane of a placement, made on first use on the actor's executor.
    runtime::Task<std::shared_ptr<CommandLane>> lane(Placement placement);

    // Shared with the work running beside the loop, which must not outlive the object.
    std::shared_ptr<SshConnection> connection_;
    std::shared_ptr<runtime::Notify> notify_;
    std::shared_ptr<CommandLane> file_work_;
    std::shared_ptr<CommandLane> transfers_;
};

}  // namespace nuvrel_core::ssh
