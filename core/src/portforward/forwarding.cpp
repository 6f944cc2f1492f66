#include "portforward/forwarding.hpp"

#include <fmt/format.h>

#include "log/log.hpp"
#include "portforward/listener.hpp"
#include "session/forward_stream.hpp"
#include "ssh/forward_relay.hpp"
#include "ssh/mcp_bridge_script.hpp"
#include "ssh/reverse_forward.hpp"

namespace nuvrel_core::portforward {

namespace {

constexpr const char* kActorTarget = "nuvrel_core::session::actor";
constexpr const char* kConnectionTarget = "nuvrel_core::ssh::connection";

// One accepted local connection: a direct-tcpip channel to the forward's target, then the relay
// on the connection's driver thread. The actor waits for the server's answer to the open.
runtime::Task<void> take_connection(session::ForwardConnection& connection, ssh::SshConnection& ssh,
                                    session::ActorContext context,
                                    std::shared_ptr<LiveForwards> forwards) {
    if (!connection.stream) co_return;
    const int fd = connection.stream->socket.release();
    connection.stream.reset();
    auto [opened_tx, opened_rx] = ssh::ChannelRelay::Opened::create();
    auto relay = ssh::ChannelRelay::direct(fd, connection.remote_host, connection.remote_port,
                                           connection.forward_id, std::move(opened_tx));
    // close_forward stops the listener only: a connection already accepted runs to its end, as
    // with OpenSSH's own cancel. The session's end still ends it with the driver.
    ssh.driver()->add_task(relay);
    relay.reset();
    auto opened = co_await opened_rx.receive();
    if (opened && !*opened) {
        NUVREL_LOG_INFO(
            kActorTarget, "SSH direct-tcpip 채널 오픈 성공, 프록시 시작",
            log::forward_id(connection.forward_id),
            {"remote", fmt::format("{}:{}", connection.remote_host, connection.remote_port)});
        co_return;
    }
    std::string reason = opened ? **opened : std::string("SSH 세션이 종료되었습니다");
    NUVREL_LOG_ERROR(kActorTarget,
                     fmt::format("SSH direct-tcpip 채널 오픈 실패: {}",
                                 ssh::SshError::protocol(reason).display()),
                     log::forward_id(connection.forward_id));
    // A forward the server does not allow (AllowTcpForwarding, PermitOpen) would otherwise look
    // as if it worked. Its listener stays: the server may allow a later connection.
    if (opened && forwards->first_refusal(connection.forward_id)) {
        context.events.publish(
            bus::event::ForwardError{connection.forward_id, context.session_id,
                                     fmt::format("서버가 이 포워딩을 거부했습니다: {}", reason)});
    }
}

// The bridge files go over an exec channel; the shell only gets the line that sources the
// environment file. The failure's text, if any.
runtime::Task<std::optional<std::string>> start_mcp_bridge(ssh::SshConnection& ssh,
                                                           session::ActorContext context,
                                                           std::uint32_t port,
                                                           std::optional<std::string> token) {
    auto installed = co_await ssh::install_mcp_bridge_script(ssh, port, std::move(token));
    std::optional<std::string> failure;
    if (!installed) {
        failure = installed.error();
    } else {
        std::string line = ssh::mcp_bridge_source_line();
        auto typed = co_await ssh.write(std::vector<std::uint8_t>(line.begin(), line.end()));
        if (!typed) failure = typed.error().display();
    }
    if (!failure) co_return std::nullopt;
    std::string text = fmt::format("환경변수/브릿지 스크립트 주입 실패: {}", *failure);
    NUVREL_LOG_WARN(kActorTarget, text, log::session_id(context.session_id));
    co_return text;
}

runtime::Task<void> on_reverse_forward(session::command::ReverseForward& request,
                                       ssh::SshConnection& ssh, session::ActorContext context) {
    auto bound = co_await ssh::request_remote_forward(ssh, request.remote_port);
    if (!bound) {
        std::string text = bound.error().display();
        NUVREL_LOG_ERROR(kActorTarget, fmt::format("SSH 리버스 포워딩 실패: {}", text),
                         log::session_id(context.session_id));
        // The shell is as good as before: the failure is the remote access's, not the session's.
        request.reply.send(json::unexpected(fmt::format("원격 포워딩 실패: {}", text)));
        co_return;
    }
    ssh.reverse_forwards()->insert(*bound, request.local_port);
    NUVREL_LOG_INFO(kConnectionTarget, "SSH 리버스 포워딩 설정 완료",
                    {"requested_port", static_cast<std::uint64_t>(request.remote_port)},
                    {"actual_port", static_cast<std::uint64_t>(*bound)},
                    {"local_port", static_cast<std::uint64_t>(request.local_port)});
    NUVREL_LOG_INFO(kActorTarget, "SSH 리버스 포워딩 활성화", log::session_id(context.session_id),
                    {"remote_port", static_cast<std::uint64_t>(request.remote_port)},
                    {"actual_port", static_cast<std::uint64_t>(*bound)},
                    {"local_port", static_cast<std::uint64_t>(request.local_port)});
    // Remote access without its bridge files would look active and serve nobody: the forward
    // goes again and the set-up fails with the reason.
    if (auto failed = co_await start_mcp_bridge(ssh, context, *bound, std::move(request.token))) {
        ssh.reverse_forwards()->remove(*bound);
        auto cancelled = co_await ssh::cancel_remote_forward(ssh, *bound);
        if (!cancelled)
            NUVREL_LOG_WARN(
                kActorTarget,
                fmt::format("SSH 리버스 포워딩 해제 실패: {}", cancelled.error().display()),
                log::session_id(context.session_id));
        request.reply.send(json::unexpected(std::move(*failed)));
        co_return;
    }
    request.reply.send(*bound);
}

runtime::Task<void> on_cancel_reverse_forward(session::command::CancelReverseForward& command,
                                              ssh::SshConnection& ssh,
                                              session::ActorContext context) {
    const auto port = command.remote_port;
    // Removed first: channels the server still opens on that port are ignored from now on.
    ssh.reverse_forwards()->remove(port);
    auto done = co_await ssh::cancel_remote_forward(ssh, port);
    if (!done) {
        NUVREL_LOG_WARN(kActorTarget,
                        fmt::format("SSH 리버스 포워딩 해제 실패: {}", done.error().display()),
                        log::session_id(context.session_id));
    }
}

}  // namespace

void install_forwarding(session::LocalSessionWork& local, ssh::SshSessionWork& ssh,
                        const std::shared_ptr<LiveForwards>& forwards) {
    using session::command::StartForward;
    // Both kinds bind the listener; only an SSH session has channels for its connections.
    local.commands.install<StartForward>([forwards](StartForward& c, session::ActorContext ctx) {
        return start_forward(std::move(c), ctx, forwards);
    });
    ssh.commands.install<StartForward>(
        [forwards](StartForward& c, ssh::SshConnection&, session::ActorContext ctx) {
            return start_forward(std::move(c), ctx, forwards);
        });
    // Beside the loop: keystrokes and output go on while the server takes its time to answer
    // (a request has a deadline, but a server that never answers takes all of it).
    ssh.commands.install<session::command::ReverseForward>(&on_reverse_forward,
                                                           session::Placement::FileWork);
    ssh.commands.install<session::command::CancelReverseForward>(&on_cancel_reverse_forward,
                                                                 session::Placement::FileWork);
    ssh.forward_connections = [forwards](session::ForwardConnection& connection,
                                         ssh::SshConnection& ssh_connection,
                                         session::ActorContext ctx) {
        return take_connection(connection, ssh_connection, ctx, forwards);
    };
}

runtime::Task<json::Result<std::uint32_t, std::string>> reverse_forward(
    session::SessionHandle handle, std::uint16_t remote_port, std::uint16_t local_port,
    std::optional<std::string> token) {
    auto [tx, rx] = runtime::OneShot<json::Result<std::uint32_t, std::string>>::create();
    session::SessionCommand command =
        session::command::ReverseForward{remote_port, local_port, std::move(token), std::move(tx)};
    if (!co_await handle.send(std::move(command)))
        co_return json::unexpected(std::string("channel closed"));
    auto reply = co_await rx.receive();
    if (!reply) co_return json::unexpected(std::string("channel closed"));
    co_return std::move(*reply);
}

runtime::Task<bool> cancel_reverse_forward(session::SessionHandle handle,
                                           std::uint16_t remote_port) {
    session::SessionCommand command = session::command::CancelReverseForward{remote_port};
    co_return co_await handle.send(std::move(command));
}

}  // namespace nuvrel_core::portforward
