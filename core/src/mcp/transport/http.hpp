#pragma once
// An MCP server reached at an http:// or https:// URL (Streamable HTTP): every JSON-RPC
// message is one POST on a connection of its own.
//
//   auto t = HttpTransport::create("http://127.0.0.1:8080/mcp");
//   auto resp = co_await (*t)->send_request(JsonRpcRequest::make(1, "tools/list"));
//   co_await (*t)->close();   // ends the server's session
//
// The reply to a request is either one JSON-RPC response or an event stream, read until
// the event that answers the request; what the server sends before it is handled as on
// stdio (its requests answered, its notifications kept). The session id of the
// "Mcp-Session-Id" reply header (or the older "mcp-session") goes back on every later
// message, with the protocol version the server answered. Redirects are not followed;
// certificates are checked against the system's trusted roots and the URL's host name.
// One exchange is bounded by a deadline and its reply by a size cap.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "json/result.hpp"
#include "mcp/protocol/jsonrpc.hpp"
#include "runtime/task.hpp"

namespace boost::asio::ssl {
class context;
}

namespace nuvrel_core::mcp::transport {

class KeptNotifications;

struct HttpTransportError {
    // TooLarge: the reply is over kHttpMaxBodyBytes. Timeout: no reply within the time limit.
    enum class Kind {
        ConnectionFailed,
        Serialization,
        Status,
        ResponseParse,
        InvalidUrl,
        TooLarge,
        Timeout
    };
    Kind kind = Kind::ConnectionFailed;
    std::string text;  // Status: the body; Timeout: the server and the limit
    uint16_t status = 0;

    static HttpTransportError of(Kind kind, std::string text) { return {kind, std::move(text), 0}; }
    std::string display() const;
    bool operator==(const HttpTransportError&) const = default;
};

inline constexpr std::size_t kHttpMaxBodyBytes = 16u * 1024u * 1024u;

class HttpTransport {
public:
    using CreateResult = json::Result<std::unique_ptr<HttpTransport>, HttpTransportError>;

    // Only the scheme is checked here; anything else shows when the first message goes.
    static CreateResult create(std::string url,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~HttpTransport();

    runtime::Task<json::Result<JsonRpcResponse, HttpTransportError>> send_request(
        const JsonRpcRequest& request);
    // Whatever the server replies below status 400 counts as taken.
    runtime::Task<json::Result<void, HttpTransportError>> send_notification(
        const JsonRpcNotification& notification);
    // The version the server answered to initialize; every later message names it.
    void set_protocol_version(std::string version);
    // Ends the server's session with a DELETE when it gave one (its answer does not
    // matter), then forgets the session id.
    runtime::Task<void> close();
    // Forgets the session id without telling the server (it no longer knows it), so that the
    // next initialize starts a new session.
    void forget_session();

    const std::string& url() const { return url_; }
    const std::string& authority() const { return authority_; }
    const std::string& path() const { return path_; }
    std::optional<std::string> session_id() const;
    // Notifications the server sent that nobody took yet.
    std::size_t pending_notifications() const;

    struct Reply;
    class Exchange;

private:
    HttpTransport();

    // One message on a connection of its own; `awaited` is the id of a request's response.
    runtime::Task<json::Result<Reply, HttpTransportError>> exchange(
        bool post, std::string body, std::optional<JsonRpcId> awaited,
        std::chrono::steady_clock::time_point deadline);
    // The same, run on the strand that exchange gives each connection.
    runtime::Task<json::Result<Reply, HttpTransportError>> exchange_on_strand(
        bool post, std::string body, std::optional<JsonRpcId> awaited,
        std::chrono::steady_clock::time_point deadline);

    // No reply within timeout_: the error names the server and the limit.
    HttpTransportError timed_out() const;

    std::string url_;
    std::string authority_;
    std::string path_;
    bool tls_ = false;
    std::shared_ptr<boost::asio::ssl::context> tls_context_;
    std::chrono::milliseconds timeout_{0};
    mutable std::mutex mutex_;
    std::optional<std::string> session_id_;
    std::optional<std::string> protocol_version_;
    std::unique_ptr<KeptNotifications> notifications_;
};

}  // namespace nuvrel_core::mcp::transport
