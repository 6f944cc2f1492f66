/*
 * Carries a service call from token file to parsed JSON: read_service_token fetches the token,
 * bearer_request builds the request around it, and send_for_json sends it and turns transport
 * errors, refused statuses and undecodable bodies into ApiFailed. The small readers at the end
 * pick members out of the answer and give a default in place of an error. No token is kept between
 * calls.
 */
#include "mcp/builtin/service_request.hpp"

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/builtin/service_tokens.hpp"

namespace nuvrel_core::mcp::builtin {

json::Result<std::string, BuiltinError> read_service_token(std::string_view service_id,
                                                           std::string_view missing_text) {
    auto path = service_token_path(service_id);
    if (!path) return json::unexpected(BuiltinError::internal(path.error()));
    auto content = read_token_file(*path);
    // The outer test catches a file that cannot be read, the inner one a file that is not there;
    // both give the caller's text, and the read error is dropped.
    if (!content || !*content)
        return json::unexpected(BuiltinError::auth_required(std::string(missing_text)));
    return std::move(**content);
}

HttpRequest bearer_request(std::string method, std::string url, std::string_view token,
                           HttpHeaders service_headers,
                           const std::optional<json::JsonValue>& body) {
    HttpRequest req;
    req.method = std::move(method);
    req.url = std::move(url);
    req.headers.emplace_back("Authorization", "Bearer " + std::string(token));
    for (auto& header : service_headers)
        req.headers.push_back(std::move(header));
    if (body) {
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = json::to_string(*body);
    }
    return req;
}

runtime::Task<json::Result<json::JsonValue, BuiltinError>> send_for_json(
    std::shared_ptr<HttpClient> client, HttpRequest request, bool read_body) {
    auto answer = co_await client->send(std::move(request));
    if (!answer) co_return json::unexpected(BuiltinError::api_failed(answer.error().description()));
    const int status = answer->status;
    if (status < 200 || status > 299) {
        // The body only adds detail to the error, so a failure while reading it leaves that part
        // empty and the status is still reported.
        std::string body = answer->body_error ? std::string() : answer->text();
        co_return json::unexpected(
            BuiltinError::api_failed(fmt::format("HTTP {}: {}", status_text(status), body)));
    }
    // Comes after the status check, so a caller that wants no body still gets refused statuses as
    // errors.
    if (!read_body) co_return json::JsonValue();
    if (answer->body_error)
        co_return json::unexpected(BuiltinError::api_failed(answer->body_error->description()));
    auto parsed = json::parse(answer->text());
    if (!parsed)
        co_return json::unexpected(BuiltinError::api_failed(
            HttpError{HttpError::Kind::Decode, answer->url}.description()));
    co_return std::move(*parsed);
}

std::string text_of(const json::JsonValue& value, std::string_view key, std::string_view fallback) {
    const json::JsonValue* v = value.get(key);
    const std::string* s = v ? v->as_string() : nullptr;
    return s ? *s : std::string(fallback);
}

std::uint64_t count_of(const json::JsonValue& value, std::string_view key) {
    const json::JsonValue* v = value.get(key);
    // A string or a fraction such as 1.5 gives 0 here; value_or covers a signed number without an
    // unsigned form, such as -1.
    if (!v || !(v->is_u64() || v->is_i64())) return 0;
    return v->as_u64().value_or(0);
}

// The result refers into value or to the shared static empty array, so value must outlive it; with
// a temporary the reference would dangle.
const json::JsonArray& array_of(const json::JsonValue& value, std::string_view key) {
    static const json::JsonArray none;
    const json::JsonValue* v = value.get(key);
    const json::JsonArray* a = v ? v->as_array() : nullptr;
    return a ? *a : none;
}

const json::JsonValue& member_of(const json::JsonValue& value, std::string_view key) {
    const json::JsonValue* v = value.get(key);
    return v ? *v : json::null_value();
}

}  // namespace nuvrel_core::mcp::builtin
