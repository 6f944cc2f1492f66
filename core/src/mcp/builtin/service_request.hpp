// What the Slack, GitHub, Notion and Jira servers share: the token read at every call,
// one request answered as JSON, and the readers of answer members.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "json/value.hpp"
#include "mcp/builtin/error.hpp"
#include "mcp/builtin/http_client.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::mcp::builtin {

// The trimmed content of the service's token file. No home folder: Internal with the
// lookup's text; a file missing, unreadable or not UTF-8: AuthRequired(missing_text).
json::Result<std::string, BuiltinError> read_service_token(std::string_view service_id,
                                                           std::string_view missing_text);

// A request to `url` that carries the token as "Authorization: Bearer {token}", then the
// service's own headers, then the body as JSON when there is one.
HttpRequest bearer_request(std::string method, std::string url, std::string_view token,
                           HttpHeaders service_headers, const std::optional<json::JsonValue>& body);

// One request. No answer: ApiFailed with the client's description; a status outside
// 200..299: ApiFailed "HTTP {status text}: {body}"; otherwise the body as one JSON value
// (ApiFailed with the decoding description when it is not), or null when `read_body`
// is false.
runtime::Task<json::Result<json::JsonValue, BuiltinError>> send_for_json(
    std::shared_ptr<HttpClient> client, HttpRequest request, bool read_body = true);

// ---- answer members; a value that is not an object has none ----

// The string member, or `fallback` when absent or not a string.
std::string text_of(const json::JsonValue& value, std::string_view key,
                    std::string_view fallback = {});
// A non-negative integer member, else 0.
std::uint64_t count_of(const json::JsonValue& value, std::string_view key);
// The array member's elements, or none.
const json::JsonArray& array_of(const json::JsonValue& value, std::string_view key);
// The member itself, or null.
const json::JsonValue& member_of(const json::JsonValue& value, std::string_view key);

}  // namespace nuvrel_core::mcp::builtin
