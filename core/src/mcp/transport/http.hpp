#pragma once
// An MCP server reached at an http:// or https:// URL: every JSON-RPC message is one
// POST on a connection of its own, and the reply body is read whole.
//
//   auto t = HttpTransport::create("http://127.0.0.1:8080/mcp");
//   auto resp = co_await (*t)->send_request(JsonRpcRequest::make(1, "tools/list"));
//
// A session id the server hands out in the "mcp-session" reply header goes back as
// "Mcp-Session" on every later message. Redirects are not followed; certificates are
// checked against the system's trusted roots and the URL's host name. One exchange is
// bounded by a deadline and its reply body by a size cap.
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

namespace nuvrel_core::mcp::transport {

struct HttpTransportError {
    enum class Kind { ConnectionFailed, Serialization, Status, ResponseParse, InvalidUrl };
    Kind kind = Kind::ConnectionFailed;
    std::string text;  // Status: the body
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

    runtime::Task<json::Result<JsonRpcResponse, HttpTransportError>> send_request(
        const JsonRpcRequest& request);
    // The reply body, whatever it is, is dropped.
    runtime::Task<json::Result<void, HttpTransportError>> send_notification(
        const JsonRpcNotification& notification);
    // One POST of `body`; the reply body as UTF-8 (invalid bytes replaced).
    runtime::Task<json::Result<std::string, HttpTransportError>> send(std::string body);
    // Forgets the session id; nothing is sent.
    void close();

    const std::string& url() const { return url_; }
    const std::string& authority() const { return authority_; }
    const std::string& path() const { return path_; }
    std::optional<std::string> session_id() const;

private:
    HttpTransport() = default;

    std::string url_;
    std::string authority_;
    std::string path_;
    bool tls_ = false;
    std::chrono::milliseconds timeout_{0};
    mutable std::mutex session_mutex_;
    std::optional<std::string> session_id_;
};

}  // namespace nuvrel_core::mcp::transport
