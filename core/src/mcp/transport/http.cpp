/*
 * Sends each JSON-RPC message as an HTTP request on a fresh plain or TLS connection and turns the
 * reply into a response or a typed error. Requests, notifications and the closing DELETE all go
 * through exchange, which moves the work to a strand; exchange_on_strand then resolves, connects
 * and lets Exchange write the request and read the reply. An event stream is read until the
 * awaited id turns up, and server requests met on the way are answered through exchange again.
 * Session id and protocol version are shared between exchanges under mutex_, and one absolute
 * deadline bounds each exchange.
 */
#include "mcp/transport/http.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <fmt/format.h>

#include <vector>

#include "json/reader.hpp"
#include "json/schema.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "mcp/transport/event_stream.hpp"
#include "mcp/transport/server_messages.hpp"
#include "mcp/transport/text_lines.hpp"
#include "posix/errno_text.hpp"
#include "runtime/time.hpp"

namespace nuvrel_core::mcp::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using runtime::Task;
using Kind = HttpTransportError::Kind;

namespace {

constexpr const char* kHttpLog = "nuvrel_core::mcp::transport::http";
constexpr std::size_t kHeaderLimit = 64 * 1024;

// Serves the functions outside Exchange; inside that class a static member of the same name hides
// it and wraps the error as a ReplyResult.
HttpTransportError failure(Kind kind, std::string text) {
    return HttpTransportError::of(kind, std::move(text));
}

// Visible ASCII only: anything else could split the request line or a header.
bool is_token_text(std::string_view s) {
    // A blank (0x20) fails here, unlike in is_header_value; an empty text passes both.
    for (unsigned char c : s)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

// A header value as HTTP allows it: tab and visible ASCII with blanks.
bool is_header_value(std::string_view s) {
    for (unsigned char c : s)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

struct HostPort {
    std::string host;
    std::string port;
};

// "host:port", "[v6]:port" or a host alone, which takes the scheme's port.
HostPort split_authority(const std::string& authority, bool tls) {
    HostPort hp;
    std::string rest = authority;
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close != std::string::npos) {
            // For "[::1]:8443" the bracket closes at 4, so the host is the 3 characters "::1" and
            // the rest, ":8443", gives the port. The brackets must go because the resolver and the
            // certificate check take the bare address.
            hp.host = rest.substr(1, close - 1);
            rest = rest.substr(close + 1);
            if (!rest.empty() && rest.front() == ':') hp.port = rest.substr(1);
        } else {
            hp.host = rest;
        }
    } else if (auto colon = rest.rfind(':'); colon != std::string::npos) {
        hp.host = rest.substr(0, colon);
        hp.port = rest.substr(colon + 1);
    } else {
        hp.host = rest;
    }
    // Covers "host", "host:" and "[::1]" alike, since all three leave the port empty.
    if (hp.port.empty()) hp.port = tls ? "443" : "80";
    return hp;
}

// The URL as it may be logged: without its query, which can carry a key.
std::string loggable_url(const std::string& url) {
    auto q = url.find_first_of("?#");
    return q == std::string::npos ? url : url.substr(0, q) + "?…";
}

// The reply header naming the session; the older name is read too.
std::optional<std::string> reply_session(const http::response_header<>& head) {
    // The value is sent back as a request header later, so one with other bytes is passed over and
    // the next name is tried. When neither name yields a usable value, the session already held
    // stays in force.
    for (const char* name : {"mcp-session-id", "mcp-session"}) {
        auto it = head.find(name);
        if (it == head.end()) continue;
        std::string_view value(it->value().data(), it->value().size());
        if (is_header_value(value)) return std::string(value);
    }
    return std::nullopt;
}

// Compares only the start of the value and ignores case, so "Text/Event-Stream; charset=utf-8"
// counts too. A reply without a content type is read as a plain body.
bool is_event_stream(const http::response_header<>& head) {
    auto it = head.find(http::field::content_type);
    if (it == head.end()) return false;
    std::string_view type(it->value().data(), it->value().size());
    constexpr std::string_view kStream = "text/event-stream";
    return type.size() >= kStream.size() && beast::iequals(type.substr(0, kStream.size()), kStream);
}

}  // namespace

std::string HttpTransportError::display() const {
    switch (kind) {
        case Kind::ConnectionFailed:
            return "연결 실패: " + text;
        case Kind::Serialization:
            return "직렬화 실패: " + text;
        case Kind::Status:
            return fmt::format("HTTP 에러 (status={}): {}", status, text);
        case Kind::ResponseParse:
            return "응답 파싱 실패: " + text;
        case Kind::InvalidUrl:
            return "잘못된 URL: " + text;
        case Kind::TooLarge:
            // The shift by 20 turns bytes into MiB: 3145728 bytes would print as 3. `text` is not
            // shown for this kind, which is why TooLarge failures are made with an empty one.
            return fmt::format("응답이 너무 큽니다: 최대 {} MiB", kHttpMaxBodyBytes >> 20);
        case Kind::Timeout:
            return "응답 대기 타임아웃: " + text;
    }
    // Reached only when `kind` holds none of the values above.
    return {};
}

// Turns the configured time-out into seconds for the message; {:g} drops trailing zeros, so 1500
// ms prints as 1.5 and 30000 ms as 30.
HttpTransportError HttpTransport::timed_out() const {
    const double seconds = static_cast<double>(timeout_.count()) / 1000.0;
    return HttpTransportError::of(
        Kind::Timeout, fmt::format("{}: {:g}초 안에 응답이 없습니다", authority_, seconds));
}

// What one exchange brought back. send_request takes `response` when it is set; otherwise it reads
// `body` as JSON, or as the error's text when the status is 400 or more. A notification accepted
// with a status below 400 leaves both empty.
struct HttpTransport::Reply {
    unsigned status = 0;
    std::optional<JsonRpcResponse> response;  // a request's, when it came
    std::string body;                         // a plain body (status 400 or more, JSON)
};

using ReplyResult = json::Result<HttpTransport::Reply, HttpTransportError>;

namespace {

// The result of `task` into `out`, for a task started elsewhere (a result has no empty state).
Task<void> keep_result(Task<ReplyResult> task, std::optional<ReplyResult>& out) {
    // `out` is a local of exchange, which stays suspended until this task is done, so the
    // reference holds for the whole run.
    out.emplace(co_await std::move(task));
}

}  // namespace

// One message's exchange on an open connection: the request goes out, the reply head comes
// in, then as much of the body as the message needs.
class HttpTransport::Exchange {
public:
    // `awaited` is the id whose response ends an event stream. It is empty for notifications, for
    // answers to server requests and for the closing DELETE, and the reply is then not read past
    // its head unless the status is 400 or more.
    Exchange(HttpTransport& transport, std::optional<JsonRpcId> awaited,
             std::chrono::steady_clock::time_point deadline)
        : transport_(transport), awaited_(std::move(awaited)), deadline_(deadline) {}

    template <class Stream>
    Task<ReplyResult> run(Stream& stream, http::request<http::string_body>& request) {
        // Plain and TLS streams share the same lowest layer, a tcp_stream that owns the timer, so
        // one template serves both. The expiry is an absolute time: it covers the write and all
        // reads together and does not start anew with each chunk.
        auto& lowest = beast::get_lowest_layer(stream);
        lowest.expires_at(deadline_);
        auto [write_ec, written] =
            co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
        (void)written;
        if (write_ec) co_return io_failure(write_ec);

        beast::flat_buffer buffer;
        http::response_parser<http::buffer_body> parser;
        parser.header_limit(kHeaderLimit);
        // The limit applies to the whole body, event streams included, so a long stream of small
        // events can reach it as well.
        parser.body_limit(kHttpMaxBodyBytes);
        auto [head_ec, head_n] = co_await http::async_read_header(
            stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        (void)head_n;
        if (head_ec) co_return io_failure(head_ec);

        // Refers into the parser, which therefore has to outlive each use of `head`.
        const auto& head = parser.get().base();
        // Taken before the status is looked at: an error reply may set it too.
        if (auto session = reply_session(head)) {
            // Exchanges can run at the same time on strands of their own, so a strand does not
            // protect the session id; the mutex does. The block releases it before the next
            // co_await.
            std::lock_guard lock(transport_.mutex_);
            transport_.session_id_ = std::move(session);
        }
        Reply reply;
        reply.status = parser.get().result_int();
        // An error reply is read as plain text even when it is labelled an event stream, so its
        // body can go into the error. Requiring `awaited_` here is also what lets take_event
        // dereference it unchecked.
        const bool stream_reply = reply.status < 400 && awaited_ && is_event_stream(head);
        // A notification's reply body tells nothing; an event stream may stay open long after.
        if (reply.status < 400 && !awaited_) co_return reply;

        EventStreamReader events(kHttpMaxBodyBytes);
        std::vector<ServerRequest> requests;
        bool answered = false;
        // Returning false makes feed stop at the awaited response, leaving later events of the
        // chunk unread. feed also returns false when over its limit, so `answered` is what tells
        // the two apart.
        auto on_event = [&](std::string data) {
            answered = take_event(data, requests, reply);
            return !answered;
        };
        char chunk[16 * 1024];
        // Done at once when the head announces an empty body; the loop is then skipped and the
        // reply body stays empty.
        while (!parser.is_done()) {
            // The parser writes into this buffer and lowers `size` to the room that is left, so
            // both fields are set again for each read.
            parser.get().body().data = chunk;
            parser.get().body().size = sizeof chunk;
            // Whatever has come: an event stream's next event may be all the server sends for now.
            auto [ec, n] = co_await http::async_read_some(stream, buffer, parser,
                                                          asio::as_tuple(asio::use_awaitable));
            (void)n;
            // need_buffer only says that the chunk is full; its bytes are good and the next round
            // offers the buffer afresh.
            if (ec && ec != http::error::need_buffer) {
                // Size and time-out keep their own kinds. Other errors at this point mean the body
                // broke off after a valid head, so they are reported as a parse failure and not as
                // a failed connection.
                if (ec == http::error::body_limit || lowest_timed_out(ec)) co_return io_failure(ec);
                co_return failure(Kind::ResponseParse, ec.message());
            }
            // With 300 bytes received, `size` has gone from 16384 to 16084, and the difference is
            // the length of the text.
            std::string_view got(chunk, sizeof chunk - parser.get().body().size);
            if (!stream_reply) {
                reply.body.append(got);
                continue;
            }
            if (!events.feed(got, on_event) && !answered) co_return failure(Kind::TooLarge, {});
            // The event callback is a plain function and cannot await, so it only collects
            // requests and they are answered here. This comes before the check of `answered`: a
            // request that arrived in the same chunk ahead of the response still gets its answer.
            for (auto& server_request : requests)
                co_await answer(server_request);
            requests.clear();
            if (answered) break;
        }
        boost::system::error_code ignored;
        // The exchange is over, possibly with the stream still open on the server's side. The
        // reply is already in hand, so an error from the shutdown changes nothing.
        lowest.socket().shutdown(tcp::socket::shutdown_both, ignored);
        if (stream_reply && !answered)
            co_return failure(Kind::ResponseParse, "event stream ended before the response");
        co_return reply;
    }

    // Maps an error of the handshake, the write or the head to a kind. Size is tested first, so an
    // oversized body is reported as such even when the deadline has passed meanwhile.
    ReplyResult io_failure(const beast::error_code& ec) const {
        // A body the head announces over the limit fails while the head is read.
        if (ec == http::error::body_limit) return failure(Kind::TooLarge, {});
        if (lowest_timed_out(ec)) return json::unexpected(transport_.timed_out());
        return failure(Kind::ConnectionFailed, posix::error_code_text(ec));
    }

private:
    static ReplyResult failure(Kind kind, std::string text) {
        return json::unexpected(HttpTransportError::of(kind, std::move(text)));
    }

    // An error that comes at or after the deadline counts as a time-out whatever its code, because
    // an expired timer can show up as another error from a layer above.
    bool lowest_timed_out(const beast::error_code& ec) const {
        return ec == beast::error::timeout || std::chrono::steady_clock::now() >= deadline_;
    }

    // One event of the stream; true when it carried the awaited response.
    bool take_event(const std::string& data, std::vector<ServerRequest>& requests, Reply& reply) {
        // Text that is not JSON is treated like an unknown message: it is logged by size and
        // reading goes on, so one bad event does not cost the caller the response.
        auto value = json::parse(data);
        ServerMessage message = value ? classify_server_message(*value) : UnknownMessage{};
        if (auto* response = std::get_if<JsonRpcResponse>(&message)) {
            // A response to another id is logged and dropped, and the stream is read further.
            if (response->id == *awaited_) {
                reply.response = std::move(*response);
                return true;
            }
            NUVREL_LOG_DEBUG(kHttpLog, "매칭되지 않는 응답 수신",
                             {"id", json::write(response->id)});
        } else if (auto* request = std::get_if<ServerRequest>(&message)) {
            requests.push_back(std::move(*request));
        } else if (auto* note = std::get_if<JsonRpcNotification>(&message)) {
            NUVREL_LOG_INFO(kHttpLog, "MCP 서버 알림 수신", {"method", note->method});
            // Notifications are kept whether or not the awaited response ever comes.
            transport_.notifications_->keep(std::move(*note));
        } else {
            NUVREL_LOG_DEBUG(kHttpLog, "MCP 서버로부터 알 수 없는 메시지 수신",
                             {"bytes", data.size()});
        }
        return false;
    }

    // The server waits for our answer before it goes on with the stream: it goes out on a
    // connection of its own, within the same deadline.
    Task<void> answer(const ServerRequest& request) {
        // With no awaited id the nested exchange returns at the reply's head when the status is
        // below 400, so it does not start reading a stream of its own. A failure is only logged,
        // since the outer stream may still bring the response.
        auto sent = co_await transport_.exchange(true, json::write(answer_server_request(request)),
                                                 std::nullopt, deadline_);
        if (!sent)
            NUVREL_LOG_DEBUG(kHttpLog, "MCP 서버 요청 응답 실패",
                             log::error(sent.error().display()));
    }

    HttpTransport& transport_;
    std::optional<JsonRpcId> awaited_;
    std::chrono::steady_clock::time_point deadline_;
};

HttpTransport::HttpTransport() : notifications_(std::make_unique<KeptNotifications>()) {}
HttpTransport::~HttpTransport() = default;

// Only takes the URL apart and prepares TLS; no connection is opened, so an unreachable host shows
// up with the first message. The scheme is matched in lower case and has to be at the very start.
HttpTransport::CreateResult HttpTransport::create(std::string url,
                                                  std::chrono::milliseconds timeout) {
    std::string rest;
    bool tls = false;
    if (url.rfind("http://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("https://", 0) == 0) {
        rest = url.substr(8);
        tls = true;
    } else {
        return json::unexpected(
            failure(Kind::InvalidUrl, "http:// 또는 https:// 스킴이 필요합니다"));
    }
    std::unique_ptr<HttpTransport> t(new HttpTransport());
    if (auto slash = rest.find('/'); slash != std::string::npos) {
        t->authority_ = rest.substr(0, slash);
        t->path_ = rest.substr(slash);
    } else {
        t->authority_ = rest;
        t->path_ = "/";
    }
    t->url_ = std::move(url);
    t->tls_ = tls;
    t->timeout_ = timeout;
    if (tls) {
        // Loaded once: reading the system's trusted roots for every message would dominate.
        t->tls_context_ = std::make_shared<ssl::context>(ssl::context::tls_client);
        t->tls_context_->set_default_verify_paths();
        t->tls_context_->set_verify_mode(ssl::verify_peer);
    }
    NUVREL_LOG_INFO(kHttpLog, "HTTP MCP 트랜스포트 생성", {"url", loggable_url(t->url_)});
    return t;
}

std::optional<std::string> HttpTransport::session_id() const {
    std::lock_guard lock(mutex_);
    return session_id_;
}

// Does not take mutex_, which guards the session id and the protocol version.
std::size_t HttpTransport::pending_notifications() const {
    return notifications_->size();
}

// The next message goes out without a session header, until a reply names a new session.
void HttpTransport::forget_session() {
    std::lock_guard lock(mutex_);
    session_id_.reset();
}

// Later exchanges send this as a header; until it is set the header is left out.
void HttpTransport::set_protocol_version(std::string version) {
    std::lock_guard lock(mutex_);
    protocol_version_ = std::move(version);
}

// Ends the session on the server with a DELETE, if there is one, and then forgets it here even
// when that request failed.
Task<void> HttpTransport::close() {
    NUVREL_LOG_INFO(kHttpLog, "HTTP MCP 트랜스포트 종료");
    // session_id() returns a copy and lets the lock go. Holding mutex_ across the exchange would
    // deadlock, as the exchange takes it too.
    if (session_id()) {
        // A server that is gone must not hold up a stop for long.
        auto limit = std::min<std::chrono::milliseconds>(timeout_, std::chrono::seconds(5));
        auto ended =
            co_await exchange(false, {}, std::nullopt, std::chrono::steady_clock::now() + limit);
        if (!ended)
            NUVREL_LOG_DEBUG(kHttpLog, "MCP 세션 종료 요청 실패",
                             log::error(ended.error().display()));
    }
    std::lock_guard lock(mutex_);
    // Comes after the exchange because the reply to the DELETE may itself have set a session id.
    session_id_.reset();
}

Task<ReplyResult> HttpTransport::exchange(bool post, std::string body,
                                          std::optional<JsonRpcId> awaited,
                                          std::chrono::steady_clock::time_point deadline) {
    // A stream's reads and the expiry of its deadline complete on the executor of the task that
    // awaits them: on a strand of its own they never run at once on two of the runtime's threads.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // Filled by keep_result before the await below returns. If the task throws, the await rethrows
    // and the empty optional is not dereferenced.
    std::optional<ReplyResult> reply;
    auto task =
        keep_result(exchange_on_strand(post, std::move(body), std::move(awaited), deadline), reply);
    co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
    co_return std::move(*reply);
}

Task<ReplyResult> HttpTransport::exchange_on_strand(
    bool post, std::string body, std::optional<JsonRpcId> awaited,
    std::chrono::steady_clock::time_point deadline) {
    using R = ReplyResult;
    // Checked before each message, and before anything touches the network, because create takes
    // path and authority as they come.
    if (!is_token_text(path_))
        co_return R(json::unexpected(failure(Kind::Serialization, "invalid request target")));
    if (!is_token_text(authority_))
        co_return R(json::unexpected(failure(Kind::Serialization, "invalid Host header value")));
    http::request<http::string_body> request{post ? http::verb::post : http::verb::delete_, path_,
                                             11};
    request.set(http::field::host, authority_);
    if (post) {
        request.set(http::field::content_type, "application/json");
        request.set(http::field::accept, "application/json, text/event-stream");
    }
    {
        // The headers are copied into the request under the lock, which ends with this block so
        // that it is not held over a co_await.
        std::lock_guard lock(mutex_);
        if (session_id_) request.set("Mcp-Session-Id", *session_id_);
        if (protocol_version_) request.set("MCP-Protocol-Version", *protocol_version_);
    }
    request.body() = std::move(body);
    // Has to follow the body, since it derives Content-Length from it.
    request.prepare_payload();

    Exchange talk(*this, std::move(awaited), deadline);
    const auto executor = co_await asio::this_coro::executor;
    const HostPort target = split_authority(authority_, tls_);
    tcp::resolver resolver(executor);
    // The coroutine reaches `resolver` and `target` through the captures of this lambda, so all
    // three are locals that outlive the await.
    auto resolve = [&]() -> Task<tcp::resolver::results_type> {
        co_return co_await resolver.async_resolve(target.host, target.port, asio::use_awaitable);
    };
    std::optional<tcp::resolver::results_type> endpoints;
    try {
        endpoints =
            co_await runtime::with_timeout(resolve(), deadline - std::chrono::steady_clock::now());
    } catch (const boost::system::system_error& e) {
        co_return R(json::unexpected(
            failure(Kind::ConnectionFailed, authority_ + ": " + posix::error_code_text(e.code()))));
    }
    if (!endpoints) co_return R(json::unexpected(timed_out()));

    beast::tcp_stream plain(executor);
    // The same deadline again: if lookup and connect use 4 of 30 seconds, handshake and exchange
    // have 26 left together.
    plain.expires_at(deadline);
    auto [connect_ec, endpoint] =
        co_await plain.async_connect(*endpoints, asio::as_tuple(asio::use_awaitable));
    (void)endpoint;
    if (connect_ec) {
        if (connect_ec == beast::error::timeout) co_return R(json::unexpected(timed_out()));
        if (connect_ec == asio::error::connection_refused)
            co_return R(json::unexpected(
                failure(Kind::ConnectionFailed, authority_ + ": 서버가 연결을 거부했습니다")));
        co_return R(json::unexpected(failure(
            Kind::ConnectionFailed, authority_ + ": " + posix::error_code_text(connect_ec))));
    }
    // Small requests go out at once instead of waiting for earlier data to be acknowledged.
    plain.socket().set_option(tcp::no_delay(true));

    if (!tls_) co_return co_await talk.run(plain, request);
    beast::ssl_stream<beast::tcp_stream> secure(std::move(plain), *tls_context_);
    // Both this callback and the server name below have to be set before the handshake: the name
    // travels in the client's first message, and the callback matches the certificate against the
    // host. verify_peer alone would accept a valid certificate issued for another host.
    secure.set_verify_callback(ssl::host_name_verification(target.host));
    if (!SSL_set_tlsext_host_name(secure.native_handle(), target.host.c_str()))
        co_return R(json::unexpected(failure(Kind::ConnectionFailed, "TLS server name")));
    beast::get_lowest_layer(secure).expires_at(deadline);
    auto [hs_ec] = co_await secure.async_handshake(ssl::stream_base::client,
                                                   asio::as_tuple(asio::use_awaitable));
    if (hs_ec) co_return talk.io_failure(hs_ec);
    co_return co_await talk.run(secure, request);
}

// Waits for the response to one request, from an event stream or from a plain JSON body. The
// deadline is fixed here, so the whole exchange shares `timeout_`.
Task<json::Result<JsonRpcResponse, HttpTransportError>> HttpTransport::send_request(
    const JsonRpcRequest& request) {
    using R = json::Result<JsonRpcResponse, HttpTransportError>;
    auto reply = co_await exchange(true, json::write(request), request.id,
                                   std::chrono::steady_clock::now() + timeout_);
    if (!reply) co_return R(json::unexpected(reply.error()));
    // Set only by an event stream, whose status was below 400, so the checks that follow concern
    // plain bodies.
    if (reply->response) co_return std::move(*reply->response);
    std::string text = utf8_lossy(reply->body);
    if (reply->status >= 400) {
        HttpTransportError e = failure(Kind::Status, std::move(text));
        // HttpTransportError::of is given only kind and text; the status is added afterwards for
        // display and for callers.
        e.status = static_cast<uint16_t>(reply->status);
        co_return R(json::unexpected(std::move(e)));
    }
    auto response = json::read<JsonRpcResponse>(text);
    if (!response)
        co_return R(json::unexpected(
            failure(Kind::ResponseParse, response.error().display() + ": " + text)));
    co_return std::move(*response);
}

Task<json::Result<void, HttpTransportError>> HttpTransport::send_notification(
    const JsonRpcNotification& notification) {
    using R = json::Result<void, HttpTransportError>;
    auto reply = co_await exchange(true, json::write(notification), std::nullopt,
                                   std::chrono::steady_clock::now() + timeout_);
    if (!reply) co_return R(json::unexpected(reply.error()));
    // Below 400 the notification counts as delivered and its reply body was not read; from 400 on,
    // the body was read to give the error its text.
    if (reply->status >= 400) {
        HttpTransportError e = failure(Kind::Status, utf8_lossy(reply->body));
        e.status = static_cast<uint16_t>(reply->status);
        co_return R(json::unexpected(std::move(e)));
    }
    co_return R();
}

}  // namespace nuvrel_core::mcp::transport
