// What the Google Calendar, Gmail and Drive servers share: the bearer token source and
// the requests that turn Google's answers into JSON, text or a BuiltinError.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "json/result.hpp"
#include "json/value.hpp"
#include "mcp/builtin/error.hpp"
#include "mcp/builtin/http_client.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::mcp::builtin {

// A valid Google access token, or the display text of why there is none (the OAuth
// manager's valid_access_token("google") in the application).
using GoogleTokenSource = std::function<runtime::Task<json::Result<std::string, std::string>>()>;

using WallClock = std::function<std::chrono::system_clock::time_point()>;

template <class T>
using GoogleResult = json::Result<T, BuiltinError>;

// The token, or AuthRequired with the source's text.
runtime::Task<GoogleResult<std::string>> google_access_token(const GoogleTokenSource& source);

// One request with "Authorization: Bearer {token}" and, when given, a compact JSON body.
// Outside 2xx: ApiFailed "HTTP {status text}: {body}"; no answer: ApiFailed with the
// client's description.
runtime::Task<GoogleResult<HttpResponse>> google_send(const HttpClient& client, std::string method,
                                                      std::string url, std::string token,
                                                      std::optional<json::JsonValue> body = {});
// The same, the 2xx body parsed as JSON (a body that does not parse is ApiFailed with
// the client's decode description).
runtime::Task<GoogleResult<json::JsonValue>> google_json(const HttpClient& client,
                                                         std::string method, std::string url,
                                                         std::string token,
                                                         std::optional<json::JsonValue> body = {});

// A prepared request (its own body and Content-Type, a multipart form for instance) sent
// with the bearer token, the 2xx body parsed as JSON; failures as google_json's.
runtime::Task<GoogleResult<json::JsonValue>> google_json_request(const HttpClient& client,
                                                                 HttpRequest request,
                                                                 std::string token);

// The string member, or `fallback` when it is absent or not a string.
std::string string_member(const json::JsonValue& v, std::string_view key,
                          std::string_view fallback = {});

}  // namespace nuvrel_core::mcp::builtin
