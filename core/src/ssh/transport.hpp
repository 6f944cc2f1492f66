// The session transport of an SSH session: the shell channel of an SshConnection.
//
// Commands that need the SSH session (file work, reverse forwards) reach the transport through
// run_ssh_command; a module that carries one out installs a handler for its command tag once at
// start-up and gets the connection, on which it can run exec channels (ssh/exec.hpp):
//
//   ssh::install_ssh_command_handler(9 /* ListDirectory */,
//       [](session::SessionCommand& c, ssh::SshConnection& conn, session::ActorContext ctx)
//           -> runtime::Task<void> { ... co_await ssh::exec_collect(conn, ...) ... });
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "session/transport.hpp"
#include "ssh/connection.hpp"

namespace nuvrel_core::ssh {

using SshCommandHandler = std::function<runtime::Task<void>(session::SessionCommand&,
                                                            SshConnection&, session::ActorContext)>;
// Replaces the handler of one command tag (the index in session::SessionCommand).
void install_ssh_command_handler(std::size_t tag, SshCommandHandler handler);

// Local forward connections: open a direct-tcpip channel for each and relay it. Installed by
// the forwarding module.
using ForwardConnectionHandler = std::function<runtime::Task<void>(
    session::ForwardConnection&, SshConnection&, session::ActorContext)>;
void install_forward_connection_handler(ForwardConnectionHandler handler);

class SshTransport final : public session::SessionTransport {
public:
    explicit SshTransport(std::unique_ptr<SshConnection> connection);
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
    std::unique_ptr<SshConnection> connection_;
    std::shared_ptr<runtime::Notify> notify_;
};

}  // namespace nuvrel_core::ssh
