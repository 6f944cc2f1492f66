/*
 * Serves two HTTP tools over one shared client: a GET that reduces HTML pages to plain text, and a
 * JSON call with a chosen method, headers and body. Both check their arguments, send one request
 * and format the status with truncated text; a status outside 2xx still gives a text result,
 * marked by a final true, while a failed send gives a BuiltinError. The page logic has two
 * callers: fetch_page sets no address limit, and run_unasked allows public addresses only and
 * passes on nullopt when that limit stopped the request.
 */
#include "mcp/builtin/fetch.hpp"

#include <locale.h>
#include <re2/re2.h>
#include <strings.h>
#include <wctype.h>

#include <fmt/format.h>

#include "json/excerpt.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "mcp/builtin/helpers.hpp"
#include "mcp/builtin/server_info.hpp"
#include "mcp/builtin/text.hpp"

namespace nuvrel_core::mcp::builtin {
namespace {

constexpr const char* kFetchLog = "nuvrel_core::mcp::builtin::fetch";
// Applies to the body text alone; the status line is put in front after truncation.
constexpr std::size_t kResultLimit = 10000;

// The ranges take in the no-break space U+00A0 and the ideographic space U+3000, but the run from
// U+2000 stops at U+200A, so the zero-width space U+200B is kept.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The first Content-Type value when it is visible ASCII and tabs only, else "".
std::string content_type_of(const HttpResponse& r) {
    auto ct = r.header("content-type");
    if (!ct) return {};
    for (char ch : *ct) {
        auto c = static_cast<unsigned char>(ch);
        // One byte outside the set blanks the whole value, and fetch_url then finds no "text/html"
        // in it and leaves the body as it came.
        if (!(c == '\t' || (c >= 32 && c <= 126))) return {};
    }
    return *ct;
}

// Maps code point by code point, so "straße" becomes "STRASSE" through the special case for ß. The
// locale is created once, on first use, and kept for the life of the process; if that creation
// fails, a to z are still mapped and other characters pass unchanged.
std::string upper_case(std::string_view text) {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::vector<char32_t> chars;
    Utf8Decoder decoder;
    decoder.feed(text, chars);
    decoder.finish(chars);
    std::string out;
    for (char32_t c : chars) {
        if (c == 0xDF) {  // ß has no single upper-case letter
            out += "SS";
            continue;
        }
        char32_t u = utf8 ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8))
                          : (c >= 'a' && c <= 'z' ? c - 32 : c);
        append_utf8(out, u);
    }
    return out;
}

// String members of `headers`, in key order; other members and non-objects are skipped.
void append_extra_headers(const ToolArguments& args, HttpHeaders& headers) {
    // Entries are appended and replace nothing: an Accept header given by the caller stands after
    // the one fetch_json has already added.
    const json::JsonValue* extra = optional_object(args, "headers");
    if (!extra) return;
    for (const auto& [key, value] : *extra->as_object())
        if (const std::string* s = value.as_string()) headers.emplace_back(key, *s);
}

}  // namespace

// Works on code points because several white space characters take more than one byte in UTF-8.
// The kept part is the half-open range from a to b, so text made up of white space alone ends with
// a equal to b and gives an empty string.
std::string trim_unicode_space(std::string_view text) {
    std::vector<char32_t> chars;
    Utf8Decoder decoder;
    decoder.feed(text, chars);
    decoder.finish(chars);
    std::size_t a = 0, b = chars.size();
    while (a < b && is_white_space(chars[a]))
        ++a;
    while (b > a && is_white_space(chars[b - 1]))
        --b;
    std::string out;
    for (std::size_t i = a; i < b; ++i)
        append_utf8(out, chars[i]);
    return out;
}

// The order of the passes matters. Scripts and styles go first, with their contents, because the
// tag pass would strip just their tags and leave the code as page text. Line feeds are squeezed
// last, since removed tags bring them together: "a\n<p>\n</p>\nb" becomes "a\n\n\nb" and then
// "a\n\nb". Character entities such as &amp; are not decoded.
std::string html_to_text(std::string_view html) {
    // Compiled per call; RE2 matches in linear time whatever the page holds.
    RE2 script("(?is)<script[^>]*>.*?</script>");
    RE2 style("(?is)<style[^>]*>.*?</style>");
    RE2 tag("<[^>]+>");
    RE2 blank_lines("\n{3,}");
    std::string text(html);
    RE2::GlobalReplace(&text, script, "");
    RE2::GlobalReplace(&text, style, "");
    RE2::GlobalReplace(&text, tag, "");
    RE2::GlobalReplace(&text, blank_lines, "\n\n");
    return trim_unicode_space(text);
}

std::vector<HttpFetchServer::Tool> HttpFetchServer::tools() const {
    PropertySpec headers{
        .name = "headers", .type = "object", .description = "추가 HTTP 헤더 (key-value)"};
    std::vector<Tool> tools;
    tools.push_back(
        {tool_definition(
             "fetch_url", "URL 내용 가져오기 (GET)",
             object_schema(
                 {headers, {.name = "url", .type = "string", .description = "가져올 URL"}},
                 std::vector<std::string>{"url"}),
             "URL 가져오기", {.read_only = true, .idempotent = true, .open_world = true}),
         &HttpFetchServer::fetch_page});
    // Carries neither the read-only nor the idempotent hint of fetch_url, since POST, PUT and
    // DELETE can change things on the server.
    tools.push_back(
        {tool_definition(
             "fetch_json", "JSON API 호출",
             object_schema({{.name = "body", .type = "object", .description = "요청 본문 (JSON)"},
                            headers,
                            {.name = "method",
                             .type = "string",
                             .description = "HTTP 메서드 (기본 GET)",
                             .default_value = json::JsonValue("GET"),
                             .enum_values = {"GET", "POST", "PUT", "DELETE"}},
                            {.name = "url", .type = "string", .description = "API URL"}},
                           std::vector<std::string>{"url"}),
             "JSON API 호출", {.open_world = true}),
         &HttpFetchServer::fetch_json});
    return tools;
}

// args is a reference held across suspension points. Both callers own the arguments in their
// coroutine frame and await this task at once; a caller that let its copy go before the task
// finished would leave the reference dangling.
runtime::Task<std::optional<ToolOutcome>> HttpFetchServer::fetch_url(const ToolArguments& args,
                                                                     bool public_only) const {
    auto url = required_string(args, "url", "url이 필요합니다");
    if (!url) co_return url.error();
    NUVREL_LOG_INFO(kFetchLog, "URL 내용 가져오기", {"url", url_for_log(*url)});
    HttpRequest request{.method = "GET", .url = *url, .public_only = public_only};
    append_extra_headers(args, request.headers);
    auto answer = co_await client_->send(std::move(request));
    // Has to come before the general failure check, which would turn the refusal into an API error
    // and so keep the call from reaching the policy.
    if (!answer && answer.error().kind == HttpError::Kind::NotPublic) co_return std::nullopt;
    if (!answer)
        co_return BuiltinError::api_failed("HTTP 요청 실패: " + answer.error().description());
    const int status = answer->status;
    if (status >= 200 && status <= 299) {
        if (answer->body_error)
            co_return BuiltinError::api_failed("응답 읽기 실패: " +
                                               answer->body_error->description());
        std::string type = content_type_of(*answer);
        std::string body = answer->text();
        // A substring search, so "text/html; charset=utf-8" matches too. Tags are removed before
        // truncation, which makes the limit count readable text and not markup.
        if (type.find("text/html") != std::string::npos) body = html_to_text(body);
        co_return text_result(fmt::format("HTTP {} ({})\n\n{}", status_text(status), type,
                                          truncate_text(body, kResultLimit)));
    }
    // A body that could not be read is dropped here, while it fails the call under a 2xx status:
    // the error status is worth reporting by itself.
    std::string body = answer->body_error ? std::string() : answer->text();
    co_return text_result(
        fmt::format("HTTP {}\n\n{}", status_text(status), truncate_text(body, kResultLimit)), true);
}

runtime::Task<ToolOutcome> HttpFetchServer::fetch_page(ToolArguments args) const {
    // The unchecked dereference relies on nullopt arising from a NotPublic error alone, and on
    // public_only being false here.
    co_return *co_await fetch_url(args, false);
}

runtime::Task<ToolOutcome> HttpFetchServer::fetch_json(ToolArguments args) const {
    auto url = required_string(args, "url", "url이 필요합니다");
    if (!url) co_return url.error();
    const std::string method = upper_case(optional_string(args, "method").value_or("GET"));
    NUVREL_LOG_INFO(kFetchLog, "JSON API 호출", {"url", url_for_log(*url)}, {"method", method});
    // Checked after upper-casing, so "post" is accepted as POST although the schema lists the
    // upper-case names. This check does not depend on the schema's enum having been enforced.
    if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE")
        co_return BuiltinError::invalid_argument("지원하지 않는 HTTP 메서드: " +
                                                 json::excerpt(method));

    HttpRequest request{.method = method, .url = *url};
    request.headers.emplace_back("Accept", "application/json");
    append_extra_headers(args, request.headers);
    // Presence of the key decides, not the method or the value: a GET carries a body too, and a
    // JSON null is sent as the text null.
    if (auto it = args.find("body"); it != args.end()) {
        request.body = json::to_string(it->second);
        // A Content-Type from the caller wins over the default. Header names ignore case, and the
        // length test keeps a longer name that begins with the same 12 characters from matching.
        bool has_type = false;
        for (const auto& [name, value] : request.headers)
            if (name.size() == 12 && strncasecmp(name.c_str(), "content-type", 12) == 0)
                has_type = true;
        if (!has_type) request.headers.emplace_back("Content-Type", "application/json");
    }
    auto answer = co_await client_->send(std::move(request));
    if (!answer)
        co_return BuiltinError::api_failed("HTTP 요청 실패: " + answer.error().description());
    const int status = answer->status;
    if (status >= 200 && status <= 299) {
        // Built from the answer's URL so that a parse failure is described in the same form as the
        // client's own errors.
        HttpError decode{HttpError::Kind::Decode, answer->url};
        if (answer->body_error)
            co_return BuiltinError::api_failed("JSON 파싱 실패: " +
                                               answer->body_error->description());
        auto parsed = json::parse(answer->text());
        if (!parsed) co_return BuiltinError::api_failed("JSON 파싱 실패: " + decode.description());
        // The reply is printed anew from the parsed value, and truncation comes last, so a long
        // result need not be valid JSON.
        co_return text_result(
            fmt::format("HTTP {}\n\n{}", status_text(status),
                        truncate_text(json::to_string_pretty(*parsed), kResultLimit)));
    }
    std::string body = answer->body_error ? std::string() : answer->text();
    co_return text_result(
        fmt::format("HTTP {}\n\n{}", status_text(status), truncate_text(body, kResultLimit)), true);
}

// An agent's page fetch runs unasked while every address it reaches, after each redirect, is
// public; one that is not ends the attempt before anything is sent there, and the call goes to
// the policy instead.
runtime::Task<std::optional<ToolOutcome>> HttpFetchServer::run_unasked(
    std::string name, ToolArguments arguments) const {
    // Other tools, fetch_json among them, take the base handler's path.
    if (name == "fetch_url") co_return co_await fetch_url(arguments, true);
    co_return co_await BuiltinHandler::run_unasked(std::move(name), std::move(arguments));
}

std::shared_ptr<BuiltinHandler> make_http_fetch_server(std::shared_ptr<HttpClient> client) {
    return std::make_shared<HttpFetchServer>(std::move(client));
}

std::shared_ptr<BuiltinHandler> make_http_fetch_server() {
    return make_http_fetch_server(
        HttpClient::create({.timeout = std::chrono::seconds(30), .max_redirects = 10}));
}

McpServerConfig fetch_builtin_config() {
    return builtin_server_config("fetch", "HTTP Fetch");
}

}  // namespace nuvrel_core::mcp::builtin
