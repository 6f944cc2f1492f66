/*
 * Builds the request path that Google-backed tools share: obtain a token, send with it, then turn
 * the answer into JSON or an error. Failures travel as BuiltinError values in the result, so a
 * caller checks each step and returns early. Sending with and without JSON parsing both end in the
 * same status check, which keeps error texts uniform.
 */
#include "mcp/builtin/google_api.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace nuvrel_core::mcp::builtin {

// The source is held by reference across the suspension, so it must outlive the returned task. An
// empty function is caught first, because calling it would throw.
runtime::Task<GoogleResult<std::string>> google_access_token(const GoogleTokenSource& source) {
    if (!source) co_return json::unexpected(BuiltinError::auth_required("no token source"));
    auto token = co_await source();
    if (!token) co_return json::unexpected(BuiltinError::auth_required(token.error()));
    co_return std::move(*token);
}

namespace {

// Takes the request by value since it adds a header and moves it on; the client is only referenced
// and must live until the task ends.
runtime::Task<GoogleResult<HttpResponse>> send_checked(const HttpClient& client,
                                                       HttpRequest request, std::string token) {
    request.headers.insert(request.headers.begin(), {"Authorization", "Bearer " + token});
    auto answer = co_await client.send(std::move(request));
    if (!answer) co_return json::unexpected(BuiltinError::api_failed(answer.error().description()));
    if (answer->status < 200 || answer->status > 299) {
        // When the error body could not be read, the text stays empty and the status is still
        // reported.
        std::string text = answer->body_error ? std::string() : answer->text();
        co_return json::unexpected(
            BuiltinError::api_failed("HTTP " + status_text(answer->status) + ": " + text));
    }
    co_return std::move(*answer);
}

GoogleResult<json::JsonValue> parse_body(const HttpResponse& answer) {
    // Checked before parsing so that a failed read keeps its own description instead of showing up
    // as a decode error.
    if (answer.body_error)
        return json::unexpected(BuiltinError::api_failed(answer.body_error->description()));
    auto parsed = json::parse(answer.text());
    if (!parsed)
        return json::unexpected(
            BuiltinError::api_failed(HttpError{HttpError::Kind::Decode, answer.url}.description()));
    return std::move(*parsed);
}

}  // namespace

runtime::Task<GoogleResult<HttpResponse>> google_send(const HttpClient& client, std::string method,
                                                      std::string url, std::string token,
                                                      std::optional<json::JsonValue> body) {
    HttpRequest request{.method = std::move(method), .url = std::move(url)};
    // Content-Type is set only together with a body, so GET and DELETE calls without one go out
    // bare.
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = json::to_string(*body);
    }
    co_return co_await send_checked(client, std::move(request), std::move(token));
}

runtime::Task<GoogleResult<json::JsonValue>> google_json(const HttpClient& client,
                                                         std::string method, std::string url,
                                                         std::string token,
                                                         std::optional<json::JsonValue> body) {
    auto answer = co_await google_send(client, std::move(method), std::move(url), std::move(token),
                                       std::move(body));
    if (!answer) co_return json::unexpected(answer.error());
    co_return parse_body(*answer);
}

runtime::Task<GoogleResult<json::JsonValue>> google_json_request(const HttpClient& client,
                                                                 HttpRequest request,
                                                                 std::string token) {
    auto answer = co_await send_checked(client, std::move(request), std::move(token));
    if (!answer) co_return json::unexpected(answer.error());
    co_return parse_body(*answer);
}

std::string string_member(const json::JsonValue& v, std::string_view key,
                          std::string_view fallback) {
    // A missing key and a value of another type both end in the fallback.
    if (const auto* s = v[key].as_string()) return *s;
    return std::string(fallback);
}

}  // namespace nuvrel_core::mcp::builtin
