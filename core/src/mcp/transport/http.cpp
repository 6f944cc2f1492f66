#include "mcp/transport/http.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/schema.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "mcp/transport/text_lines.hpp"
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

HttpTransportError failure(Kind kind, std::string text) {
    return HttpTransportError::of(kind, std::move(text));
}

// Visible ASCII only: anything else could split the request line or a header.
bool is_token_text(std::string_view s) {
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
    if (hp.port.empty()) hp.port = tls ? "443" : "80";
    return hp;
}

// The URL as it may be logged: without its query, which can carry a key.
std::string loggable_url(const std::string& url) {
    auto q = url.find_first_of("?#");
    return q == std::string::npos ? url : url.substr(0, q) + "?…";
}

struct Exchange {
    std::string body;
    std::optional<std::string> session;  // a valid "mcp-session" value from the reply
    unsigned status = 0;
};

using ExchangeResult = json::Result<Exchange, HttpTransportError>;

template <class Stream>
Task<ExchangeResult> post_on(Stream& stream, tcp::socket& socket,
                             http::request<http::string_body>& request,
                             std::chrono::steady_clock::time_point deadline) {
    using R = ExchangeResult;
    auto& lowest = beast::get_lowest_layer(stream);
    lowest.expires_at(deadline);
    auto [write_ec, written] =
        co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (write_ec)
        co_return R(json::unexpected(failure(Kind::ConnectionFailed, write_ec.message())));

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kHttpMaxBodyBytes);
    lowest.expires_at(deadline);
    auto [head_ec, head_n] = co_await http::async_read_header(stream, buffer, parser,
                                                              asio::as_tuple(asio::use_awaitable));
    (void)head_n;
    if (head_ec) co_return R(json::unexpected(failure(Kind::ConnectionFailed, head_ec.message())));

    Exchange out;
    // Taken before the status is looked at: an error reply may set it too.
    if (auto it = parser.get().find("mcp-session"); it != parser.get().end()) {
        std::string_view value(it->value().data(), it->value().size());
        if (is_header_value(value)) out.session = std::string(value);
    }
    out.status = parser.get().result_int();

    lowest.expires_at(deadline);
    auto [body_ec, body_n] =
        co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)body_n;
    if (body_ec) {
        Exchange partial;
        partial.session = std::move(out.session);
        partial.status = 0;
        partial.body = body_ec.message();
        co_return partial;  // status 0 marks the body failure; the session still counts
    }
    out.body = utf8_lossy(parser.get().body());
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    co_return out;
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
    }
    return {};
}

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
    NUVREL_LOG_INFO(kHttpLog, "HTTP MCP 트랜스포트 생성", {"url", loggable_url(t->url_)});
    return t;
}

std::optional<std::string> HttpTransport::session_id() const {
    std::lock_guard lock(session_mutex_);
    return session_id_;
}

void HttpTransport::close() {
    NUVREL_LOG_INFO(kHttpLog, "HTTP MCP 트랜스포트 종료");
    std::lock_guard lock(session_mutex_);
    session_id_.reset();
}

Task<json::Result<std::string, HttpTransportError>> HttpTransport::send(std::string body) {
    using R = json::Result<std::string, HttpTransportError>;
    const auto deadline = std::chrono::steady_clock::now() + timeout_;

    if (!is_token_text(path_))
        co_return R(json::unexpected(failure(Kind::Serialization, "invalid request target")));
    if (!is_token_text(authority_))
        co_return R(json::unexpected(failure(Kind::Serialization, "invalid Host header value")));
    http::request<http::string_body> request{http::verb::post, path_, 11};
    request.set(http::field::host, authority_);
    request.set(http::field::content_type, "application/json");
    request.set(http::field::accept, "application/json, text/event-stream");
    if (auto session = session_id()) request.set("Mcp-Session", *session);
    request.body() = std::move(body);
    request.prepare_payload();

    const auto executor = co_await asio::this_coro::executor;
    const HostPort target = split_authority(authority_, tls_);
    tcp::resolver resolver(executor);
    auto resolve = [&]() -> Task<tcp::resolver::results_type> {
        co_return co_await resolver.async_resolve(target.host, target.port, asio::use_awaitable);
    };
    std::optional<tcp::resolver::results_type> endpoints;
    try {
        endpoints =
            co_await runtime::with_timeout(resolve(), deadline - std::chrono::steady_clock::now());
    } catch (const boost::system::system_error& e) {
        co_return R(json::unexpected(
            failure(Kind::ConnectionFailed, authority_ + ": " + e.code().message())));
    }
    if (!endpoints)
        co_return R(json::unexpected(
            failure(Kind::ConnectionFailed,
                    authority_ + ": " + beast::error_code(beast::error::timeout).message())));

    beast::tcp_stream plain(executor);
    plain.expires_at(deadline);
    auto [connect_ec, endpoint] =
        co_await plain.async_connect(*endpoints, asio::as_tuple(asio::use_awaitable));
    (void)endpoint;
    if (connect_ec)
        co_return R(json::unexpected(
            failure(Kind::ConnectionFailed, authority_ + ": " + connect_ec.message())));

    ExchangeResult exchange = json::unexpected(failure(Kind::ConnectionFailed, ""));
    if (tls_) {
        ssl::context context(ssl::context::tls_client);
        context.set_default_verify_paths();
        context.set_verify_mode(ssl::verify_peer);
        beast::ssl_stream<beast::tcp_stream> secure(std::move(plain), context);
        secure.set_verify_callback(ssl::host_name_verification(target.host));
        if (!SSL_set_tlsext_host_name(secure.native_handle(), target.host.c_str()))
            co_return R(json::unexpected(failure(Kind::ConnectionFailed, "TLS server name")));
        beast::get_lowest_layer(secure).expires_at(deadline);
        auto [hs_ec] = co_await secure.async_handshake(ssl::stream_base::client,
                                                       asio::as_tuple(asio::use_awaitable));
        if (hs_ec) co_return R(json::unexpected(failure(Kind::ConnectionFailed, hs_ec.message())));
        exchange =
            co_await post_on(secure, beast::get_lowest_layer(secure).socket(), request, deadline);
    } else {
        exchange = co_await post_on(plain, plain.socket(), request, deadline);
    }
    if (!exchange) co_return R(json::unexpected(exchange.error()));
    if (exchange->session) {
        std::lock_guard lock(session_mutex_);
        session_id_ = std::move(exchange->session);
    }
    if (exchange->status == 0)
        co_return R(json::unexpected(failure(Kind::ResponseParse, std::move(exchange->body))));
    if (exchange->status >= 400) {
        HttpTransportError e = failure(Kind::Status, std::move(exchange->body));
        e.status = static_cast<uint16_t>(exchange->status);
        co_return R(json::unexpected(std::move(e)));
    }
    co_return std::move(exchange->body);
}

Task<json::Result<JsonRpcResponse, HttpTransportError>> HttpTransport::send_request(
    const JsonRpcRequest& request) {
    using R = json::Result<JsonRpcResponse, HttpTransportError>;
    auto body = co_await send(json::write(request));
    if (!body) co_return R(json::unexpected(body.error()));
    auto response = json::read<JsonRpcResponse>(*body);
    if (!response)
        co_return R(json::unexpected(
            failure(Kind::ResponseParse, response.error().display() + ": " + *body)));
    co_return std::move(*response);
}

Task<json::Result<void, HttpTransportError>> HttpTransport::send_notification(
    const JsonRpcNotification& notification) {
    using R = json::Result<void, HttpTransportError>;
    auto body = co_await send(json::write(notification));
    if (!body) co_return R(json::unexpected(body.error()));
    co_return R();
}

}  // namespace nuvrel_core::mcp::transport
