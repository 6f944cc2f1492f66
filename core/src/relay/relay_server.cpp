#include "relay/relay_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "log/log.hpp"
#include "posix/errno_text.hpp"
#include "relay/relay_request.hpp"
#include "relay/request_reader.hpp"
#include "url/ascii.hpp"

namespace nuvrel_core::relay {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

http::response<http::string_body> to_beast(RelayResponse response, unsigned version,
                                           bool keep_alive) {
    http::response<http::string_body> res{static_cast<http::status>(response.status), version};
    if (response.json_headers) {
        res.set(http::field::content_type, "application/json");
        res.set(http::field::access_control_allow_origin, "http://localhost");
    }
    res.body() = std::move(response.body);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    return res;
}

void close_on_exec(int fd) {
    if (fd >= 0) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// One accepted connection. Only the relay's loop touches it.
struct RelayConnection {
    explicit RelayConnection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    // A request is being handled: a stop lets its reply go out, then closes.
    bool answering = false;
    bool closing = false;
};

// Lets the run's stop close this connection from any thread: the close goes through the
// relay's loop. A request in hand is answered first: a call the stop ended tells its agent why
// instead of leaving it a cut connection.
RelayConnections::Closer closer_of(const std::shared_ptr<RelayConnection>& connection) {
    return [weak = std::weak_ptr<RelayConnection>(connection)] {
        auto live = weak.lock();
        if (!live) return;
        asio::post(live->stream.get_executor(), [live] {
            live->closing = true;
            if (live->answering) return;
            beast::error_code ignored;
            live->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            live->stream.close();
        });
    };
}

// One request. A connection that has not shown a live token yet sends its headers within a few
// seconds: a stranger holding connections open half-sent keeps no descriptor for long.
// A client that asks before sending its body (curl does above 1 MiB) is told to go on; unanswered,
// it holds the body back about a second.
bool expects_continue(const http::request_parser<http::string_body>& parser) {
    const auto& header = parser.get();
    auto expect = header.find(http::field::expect);
    return expect != header.end() && header.version() >= 11 &&
           url::iequals(std::string_view(expect->value().data(), expect->value().size()),
                        "100-continue");
}

runtime::Task<beast::error_code> read_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                              http::request_parser<http::string_body>& parser,
                                              const RelayLimits& limits, bool known) {
    stream.expires_after(known ? limits.idle_timeout : limits.stranger_header_timeout);
    {
        auto [ec, n] = co_await http::async_read_header(stream, buffer, parser,
                                                        asio::as_tuple(asio::use_awaitable));
        (void)n;
        if (ec) co_return ec;
    }
    stream.expires_after(limits.idle_timeout);
    if (expects_continue(parser) && !parser.is_done()) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue),
                                                  asio::as_tuple(asio::use_awaitable));
        (void)n;
        if (ec) co_return ec;
    }
    auto [ec, n] =
        co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    co_return ec;
}

// Reads away and drops up to `bytes` of what the peer sends, within the idle time.
runtime::Task<void> discard(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                            std::uint64_t bytes, const RelayLimits& limits) {
    const std::uint64_t held = std::min<std::uint64_t>(bytes, buffer.size());
    buffer.consume(static_cast<std::size_t>(held));
    bytes -= held;
    std::vector<char> sink(64 * 1024);
    stream.expires_after(limits.idle_timeout);
    while (bytes > 0) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink),
                                                       asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        bytes -= std::min<std::uint64_t>(bytes, n);
    }
}

// A request over the limits is answered 413 once what it sends has been read (at most four
// times the body limit): a client still sending when the connection closed would see it reset
// and never read the answer. The body it announced is read first, then, after the answer,
// whatever else comes until the client closes.
runtime::Task<void> refuse_too_large(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                     std::optional<std::uint64_t> announced,
                                     const RelayLimits& limits) {
    const std::uint64_t bound = 4 * static_cast<std::uint64_t>(limits.max_body_bytes);
    if (announced && *announced <= bound) co_await discard(stream, buffer, *announced, limits);
    auto res = to_beast(relay_error_response(413, fmt::format("Payload Too Large: 최대 {} MiB",
                                                              limits.max_body_bytes >> 20)),
                        11, false);
    stream.expires_after(limits.idle_timeout);
    auto [ec, n] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return;
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    co_await discard(stream, buffer, bound, limits);
}

runtime::Task<void> serve_requests(RelayConnection& connection, const SharedRelayState& state,
                                   std::uint64_t stranger) {
    beast::tcp_stream& stream = connection.stream;
    beast::flat_buffer buffer;
    const RelayLimits& limits = state->options.limits;
    bool known = false;
    while (!connection.closing) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
        parser.body_limit(limits.max_body_bytes);
        const beast::error_code ec = co_await read_request(stream, buffer, parser, limits, known);
        if (ec) {
            if (ec == http::error::header_limit || ec == http::error::body_limit) {
                // A client waiting to be told to go on sends no body to read first.
                std::optional<std::uint64_t> announced;
                if (parser.is_header_done() && parser.content_length() && !expects_continue(parser))
                    announced = *parser.content_length();
                co_await refuse_too_large(stream, buffer, announced, limits);
            } else if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
                       ec != asio::error::connection_reset && ec != asio::error::eof &&
                       ec != asio::error::operation_aborted && ec != asio::error::bad_descriptor) {
                NUVREL_LOG_ERROR(kRelayLogTarget, "HTTP 연결 처리 실패", {"error", ec.message()});
            }
            co_return;
        }
        if (connection.closing) co_return;
        // No time limit while the request is handled: a tool call may wait for the user.
        stream.expires_never();
        BeastRequest req = parser.release();
        unsigned version = req.version();
        connection.answering = true;
        RelayResponse response = co_await handle_relay_request(from_beast(req), state);
        connection.answering = false;
        if (response.token_accepted && !known) {
            known = true;
            state->strangers->release(stranger);
        }
        const bool keep_alive = req.keep_alive() && !connection.closing;
        auto res = to_beast(std::move(response), version, keep_alive);
        stream.expires_after(limits.idle_timeout);
        auto [wec, wn] =
            co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        (void)wn;
        if (wec || !keep_alive) co_return;
    }
}

runtime::Task<void> serve_relay_connection(tcp::socket socket, SharedRelayState state) {
    beast::error_code no_peer;
    const std::string peer = socket.remote_endpoint(no_peer).address().to_string();
    auto connection = std::make_shared<RelayConnection>(std::move(socket));
    auto id = state->connections->add(closer_of(connection));
    if (id) {
        const std::uint64_t stranger = state->strangers->admit(peer, closer_of(connection));
        co_await serve_requests(*connection, state, stranger);
        state->strangers->release(stranger);
        state->connections->remove(*id);
    }
    beast::error_code ignored;
    connection->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

runtime::Task<void> run_relay_listener(std::shared_ptr<tcp::acceptor> acceptor,
                                       SharedRelayState state) {
    for (;;) {
        // Every connection on the listener's thread: a request, its tool call and its reply
        // then run where they arrive. A request that waits (for a server, for the user) holds
        // no other, since nothing on that thread blocks.
        auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
        if (!acceptor->is_open() || ec == asio::error::operation_aborted) break;
        if (ec) {
            NUVREL_LOG_ERROR(kRelayLogTarget, "TCP accept 실패", {"error", ec.message()});
            // Out of descriptors leaves the connection queued; do not spin on it.
            asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        close_on_exec(socket.native_handle());
        beast::error_code ignored;
        // An agent's small requests and replies must not wait for a delayed ACK.
        socket.set_option(tcp::no_delay(true), ignored);
        auto connection_executor = socket.get_executor();
        asio::co_spawn(connection_executor, serve_relay_connection(std::move(socket), state),
                       asio::detached);
    }
    NUVREL_LOG_INFO(kRelayLogTarget, "MCP HTTP 릴레이 서버 종료");
}

// Once the stop signal arrives (or its sender is dropped): no new connection, the run's tokens
// end, and every connection it accepted is closed.
runtime::Task<void> watch_stop(std::shared_ptr<tcp::acceptor> acceptor, SharedRelayState state,
                               runtime::OneShot<app::RelayStop>::Receiver stop) {
    co_await stop.receive();
    beast::error_code ignored;
    acceptor->cancel(ignored);
    acceptor->close(ignored);
    {
        auto tokens = co_await state->tokens->lock();
        *tokens = app::RelayTokenTable{};
    }
    state->connections->close_all();
}

}  // namespace

json::Result<std::uint16_t, RelayError> start_relay(app::RelayHandle& handle,
                                                    RelayServices services, RelayOptions options) {
    if (handle.running()) return handle.port;

    const runtime::Executor loop = services.loop->executor();
    auto acceptor = std::make_shared<tcp::acceptor>(loop);
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), handle.port);
    beast::error_code ec;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ec = beast::error_code(errno, beast::system_category());
    } else {
        acceptor->assign(endpoint.protocol(), fd, ec);
        if (ec) ::close(fd);
    }
    // SO_REUSEADDR only lets a restart bind past connections in TIME_WAIT; on Linux it never
    // lets two sockets listen on one port.
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        return json::unexpected(RelayError{
            "127.0.0.1:" + std::to_string(handle.port) + ": " + posix::error_code_text(ec),
            ec == asio::error::address_in_use});
    }
    beast::error_code local_ec;
    auto local = acceptor->local_endpoint(local_ec);
    if (!local_ec) handle.port = local.port();
    NUVREL_LOG_INFO(kRelayLogTarget, "MCP HTTP 릴레이 서버 시작",
                    {"port", static_cast<std::uint64_t>(handle.port)});

    auto [stop_tx, stop_rx] = runtime::OneShot<app::RelayStop>::create();
    handle.shutdown_tx = std::move(stop_tx);
    handle.approval_waiters = std::make_shared<runtime::AsyncMutex<app::ApprovalWaiters>>();
    handle.tokens =
        std::make_shared<runtime::AsyncMutex<app::RelayTokenTable>>(handle.local_tokens);

    auto state = std::make_shared<RelayState>(
        RelayState{std::move(services.loop), std::move(services.registry), handle.approval_waiters,
                   std::move(services.event_bus), std::move(services.policy),
                   std::move(services.agent_requests), std::move(services.audit), handle.tokens,
                   options, handle.port});
    state->strangers =
        std::make_shared<runtime::StrangerConnections>(runtime::StrangerConnections::Bounds{
            options.limits.strangers_per_listener, options.limits.strangers_per_peer});
    asio::co_spawn(loop, run_relay_listener(acceptor, state), asio::detached);
    asio::co_spawn(loop, watch_stop(acceptor, std::move(state), std::move(stop_rx)),
                   asio::detached);
    return handle.port;
}

void stop_relay(app::RelayHandle& handle) {
    if (auto tx = std::exchange(handle.shutdown_tx, std::nullopt)) {
        tx->send(app::RelayStop{});
        NUVREL_LOG_INFO(kRelayLogTarget, "MCP HTTP 릴레이 종료 신호 전송");
    }
    handle.approval_waiters.reset();
    handle.tokens.reset();
}

}  // namespace nuvrel_core::relay
