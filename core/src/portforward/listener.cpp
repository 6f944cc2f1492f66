/*
 * Opens the local end of a port forward and feeds its connections to the session's actor.
 * start_forward binds a loopback port, publishes the outcome and, on success, spawns two
 * coroutines that share one Listener. run_forward_listener accepts sockets and sends them through
 * forward_tx, while watch_actor polls that channel and closes the acceptor once its receiver is
 * gone. Closing the acceptor is also how a stop request ends the loop. Both coroutines and the
 * posted close run on one strand, so the acceptor needs no lock.
 */
#include "portforward/listener.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "log/log.hpp"
#include "model/store.hpp"
#include "portforward/records.hpp"
#include "runtime/runtime.hpp"
#include "session/forward_stream.hpp"

namespace nuvrel_core::portforward {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr const char* kListenerLog = "nuvrel_core::session::actor";
// How often a listener looks whether its actor is still there.
constexpr std::chrono::milliseconds kActorCheck{200};

// Shared state of one running forward. Each coroutine holds a shared_ptr to it, so it lives until
// both have returned.
struct Listener {
    Listener(tcp::acceptor acceptor, std::string forward_id, std::string session_id,
             std::string remote_host, std::uint16_t remote_port,
             session::ForwardConnectionSender forward_tx, bus::EventBus events,
             std::shared_ptr<ForwardLife> life)
        : acceptor(std::move(acceptor)),
          forward_id(std::move(forward_id)),
          session_id(std::move(session_id)),
          remote_host(std::move(remote_host)),
          remote_port(remote_port),
          forward_tx(std::move(forward_tx)),
          events(std::move(events)),
          life(std::move(life)) {}

    tcp::acceptor acceptor;
    std::string forward_id;
    std::string session_id;
    // Host and port go unchanged into each ForwardConnection; take_connection opens the
    // direct-tcpip channel to them.
    std::string remote_host;
    std::uint16_t remote_port;
    session::ForwardConnectionSender forward_tx;
    bus::EventBus events;
    std::shared_ptr<ForwardLife> life;
    // Set when the accept loop ends; watch_actor sees it after its current wait, so up to about
    // 200 ms later.
    std::atomic<bool> ended{false};

    // Any thread: ends the accept loop on the listener's own executor.
    void close_from_anywhere(const std::shared_ptr<Listener>& self) {
        // Acceptors are not thread-safe, so the close is posted to the strand. Capturing self
        // keeps the listener alive until the handler has run.
        asio::post(acceptor.get_executor(), [self] {
            boost::system::error_code ignored;
            self->acceptor.close(ignored);
        });
    }
};

// Gives "address:port" for the log, or an empty string when the peer cannot be read. After ntohl
// the first octet is the highest byte: 0x7F000001 >> 24 is 127, giving 127.0.0.1.
std::string peer_text(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
    auto ip = ntohl(addr.sin_addr.s_addr);
    return fmt::format("{}.{}.{}.{}:{}", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255,
                       ntohs(addr.sin_port));
}

// The actor keeps a sending end of the forward channel itself; once the channel reports its
// receiver gone the actor has ended, and the port must not stay bound until the next
// connection happens to arrive.
runtime::Task<void> watch_actor(std::shared_ptr<Listener> listener) {
    asio::steady_timer timer(listener->acceptor.get_executor());
    while (!listener->ended) {
        timer.expires_after(kActorCheck);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // Closing here completes the accept loop's pending wait; that loop then does the cleanup
        // and publishes ForwardClosed, so the watcher publishes nothing itself.
        if (listener->forward_tx.is_closed()) {
            boost::system::error_code ignored;
            listener->acceptor.close(ignored);
            co_return;
        }
    }
}

runtime::Task<void> run_forward_listener(std::shared_ptr<Listener> listener) {
    // The callback holds a weak_ptr because the listener already owns a reference to life; a
    // strong one stored there would tie the two in a cycle.
    auto token = listener->life->on_stop([weak = std::weak_ptr<Listener>(listener)] {
        if (auto l = weak.lock()) l->close_from_anywhere(l);
    });
    // With no stop callback registered, the acceptor is closed at once. The loop below then leaves
    // on its first pass and still publishes ForwardClosed.
    if (!token) {
        boost::system::error_code ignored;
        listener->acceptor.close(ignored);
    }
    for (;;) {
        boost::system::error_code ec;
        co_await listener->acceptor.async_wait(tcp::acceptor::wait_read,
                                               asio::redirect_error(asio::use_awaitable, ec));
        // Tested before ec, because a deliberate close also completes the wait with an error and
        // must not be logged as an accept failure.
        if (!listener->acceptor.is_open()) break;  // closed, or the actor has gone
        int fd = -1;
        if (!ec) {
            // Calling accept4 directly sets close-on-exec and non-blocking mode together with the
            // accept, leaving no gap in which a child process could inherit the descriptor.
            fd = ::accept4(listener->acceptor.native_handle(), nullptr, nullptr,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
            // These errors concern a single attempt, so the loop waits again. Others, such as
            // EMFILE, are copied into ec and end the forward.
            if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                           errno == ECONNABORTED))
                continue;
            if (fd < 0) ec = boost::system::error_code(errno, boost::system::system_category());
        }
        if (ec) {
            NUVREL_LOG_ERROR(kListenerLog,
                             fmt::format("TCP accept 오류: {}", model::os_error_text(ec.value())),
                             log::forward_id(listener->forward_id));
            break;
        }
        // Turns off Nagle's algorithm so small writes, such as keystrokes, are not held back.
        int one = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        NUVREL_LOG_INFO(kListenerLog, "포트 포워딩 TCP 연결 수락",
                        log::forward_id(listener->forward_id), {"addr", peer_text(fd)});
        session::ForwardConnection connection;
        // From here the tcp::socket owns fd and closes it if the connection is dropped before
        // take_connection releases it to the relay.
        connection.stream.reset(new session::ForwardStream{
            tcp::socket(listener->acceptor.get_executor(), tcp::v4(), fd)});
        connection.forward_id = listener->forward_id;
        connection.remote_host = listener->remote_host;
        connection.remote_port = listener->remote_port;
        // Waits while 256 connections are queued for the actor.
        bool sent = co_await listener->forward_tx.send(std::move(connection));
        if (!sent) {
            NUVREL_LOG_INFO(kListenerLog, "Actor 종료로 리스너 중단",
                            log::forward_id(listener->forward_id));
            break;
        }
    }
    // Every exit from the loop comes through here, so ForwardClosed is published once. It goes
    // last, when the port has already been released; closing an already closed acceptor does no
    // harm.
    listener->ended = true;
    if (token) listener->life->forget(*token);
    boost::system::error_code ignored;
    listener->acceptor.close(ignored);
    listener->events.publish(bus::event::ForwardClosed{listener->forward_id, listener->session_id});
}

// Leaves the acceptor closed when the port cannot be bound, so the next port can be tried.
boost::system::error_code bind_listener(tcp::acceptor& acceptor, std::uint16_t port) {
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4(kLocalHost), port);
    acceptor.open(endpoint.protocol(), ec);
    // Allows binding while old connections on the port are still in TIME_WAIT; a port with an
    // active listener still fails with address_in_use.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
    return ec;
}

}  // namespace

runtime::Task<void> start_forward(session::command::StartForward start,
                                  session::ActorContext context,
                                  std::shared_ptr<LiveForwards> forwards) {
    // The listener's tasks and whoever closes it take turns on one strand.
    runtime::Executor executor = asio::make_strand(co_await asio::this_coro::executor);
    auto life = forwards->begin(start.forward_id);
    if (life->stopped()) {
        // Closed before the actor came to it: no port is opened.
        context.events.publish(bus::event::ForwardClosed{start.forward_id, context.session_id});
        co_return;
    }
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec = bind_listener(acceptor, start.local_port);
    // Only a port in use leads to the next candidate. With 3000 taken and fallbacks 3001 and 3002,
    // a successful bind of 3001 clears ec and 3002 is not tried; a permission error stops the
    // search immediately.
    for (std::uint16_t next : start.fallback_ports) {
        if (ec != boost::system::errc::address_in_use) break;
        ec = bind_listener(acceptor, next);
    }
    if (ec) {
        context.events.publish(bus::event::ForwardError{
            start.forward_id, context.session_id,
            fmt::format("포트 바인딩 실패: {}", model::os_error_text(ec.value()))});
        co_return;
    }
    // The bound port differs from the request after a fallback or when port 0 was asked for, so it
    // is read back from the socket.
    std::uint16_t actual_port = start.local_port;
    if (auto local = acceptor.local_endpoint(ec); !ec) actual_port = local.port();
    // Published before the coroutines are spawned, so ForwardClosed cannot come ahead of it.
    context.events.publish(bus::event::ForwardCreated{
        start.forward_id, context.session_id, actual_port, start.remote_host, start.remote_port,
        suggested_url(actual_port)});
    auto listener = std::make_shared<Listener>(
        std::move(acceptor), start.forward_id, context.session_id, start.remote_host,
        start.remote_port, context.forward_tx, context.events, life);
    runtime::spawn(executor, watch_actor(listener));
    runtime::spawn(executor, run_forward_listener(listener));
}

}  // namespace nuvrel_core::portforward
