// The HTTP client of the built-in servers: libcurl on the blocking pool, http and https
// only (redirects included), header text checked before anything is sent, bodies capped.
//
//   auto client = HttpClient::create({.timeout = std::chrono::seconds(30)});
//   HttpRequest req{.method = "GET", .url = url};
//   req.headers.emplace_back("Accept", "application/json");
//   auto r = co_await client->send(std::move(req));
//   if (!r) fail(r.error().description());      // "error sending request for url (...)"
//   else if (r->body_error) ...                 // the head came, the body did not
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/result.hpp"
#include "mcp/builtin/address_class.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::mcp::builtin {

struct HttpClientOptions {
    // Total time for one request, body included; none means no limit of our own.
    std::optional<std::chrono::milliseconds> timeout = {};
    long max_redirects = 10;
    // Sent as User-Agent on every request when set.
    std::optional<std::string> user_agent = {};
    // A longer answer body fails as a body error rather than filling memory.
    std::size_t max_body_bytes = 64u * 1024u * 1024u;
};

// What a request with `public_only` may connect to; tests name their own loopback servers.
using AddressFilter = std::function<bool(const sockaddr*)>;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers = {};  // appended in order; a repeated name is sent twice
    std::optional<std::string> body = {};
    // Connect only to public addresses, on every hop (see address_class.hpp); any other fails
    // the request as NotPublic before anything is sent there.
    bool public_only = false;
};

struct HttpError {
    enum class Kind { Builder, Request, Redirect, Body, Decode, NotPublic };
    Kind kind = Kind::Request;
    std::string url = {};  // empty when no URL is known
    // "builder error", "error sending request", "error following redirect",
    // "request or response body error", "error decoding response body", "error connecting to
    // an address that is not public", followed by " for url ({url})" when the URL is known.
    std::string description() const;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;  // of the final answer; names as the server sent them
    std::string body;
    // Set when the head arrived but the body could not be read whole.
    std::optional<HttpError> body_error;
    std::string url;

    // The first value of the header, names compared without case.
    std::optional<std::string> header(std::string_view name) const;
    // The body decoded by the charset of Content-Type (UTF-8 by default; a BOM wins).
    std::string text() const;
};

class HttpClient {
public:
    static std::shared_ptr<HttpClient> create(HttpClientOptions options = {},
                                              AddressFilter is_public = is_public_address);
    HttpClient(HttpClientOptions options, AddressFilter is_public)
        : options_(std::move(options)), is_public_(std::move(is_public)) {}

    // Safe from any number of tasks at once. Abandoning the task aborts the transfer.
    runtime::Task<json::Result<HttpResponse, HttpError>> send(HttpRequest request) const;

    const HttpClientOptions& options() const { return options_; }

private:
    HttpClientOptions options_;
    AddressFilter is_public_;
};

// "404 Not Found"; "<unknown status code>" for a code without a standard phrase.
std::string status_text(int status);
// True when the text may stand in a header name (an HTTP token) / value (no CR, LF, NUL
// or other control characters but tab).
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);
// The URL as a log line may show it: scheme, host, port and path; no credentials, query or
// fragment. "" when it does not parse.
std::string url_for_log(const std::string& url);

}  // namespace nuvrel_core::mcp::builtin
