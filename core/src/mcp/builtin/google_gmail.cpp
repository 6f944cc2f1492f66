/*
 * Serves three read-only Gmail tools over the Gmail v1 REST API and answers with plain-text
 * reports in Korean. Each tool function gets an access token, requests JSON and returns the first
 * failure it meets as the outcome. search() lists message IDs and then fetches the headers of each
 * message, while read() fetches one whole message and looks for its text with find_body_part(),
 * which walks the MIME tree and decodes the data. The constructor completes options_, and the
 * const tool functions just read it.
 */
#include "mcp/builtin/google_gmail.hpp"

#include <fmt/format.h>

#include "mcp/builtin/helpers.hpp"
#include "mcp/builtin/server_info.hpp"
#include "mcp/builtin/text.hpp"
#include "url/ascii.hpp"

namespace nuvrel_core::mcp::builtin {
namespace {

using nuvrel_core::url::iequals;

// The first matching header wins. Names are compared without case because mail header names are
// case-insensitive, so "FROM" is found as "From". An entry whose name or value is not a string is
// passed over.
std::optional<std::string> header_value(const json::JsonValue& payload, std::string_view name) {
    const auto* headers = payload["headers"].as_array();
    if (!headers) return std::nullopt;
    for (const auto& h : *headers) {
        const auto* n = h["name"].as_string();
        const auto* v = h["value"].as_string();
        if (n && v && iequals(*n, name)) return *v;
    }
    return std::nullopt;
}

// Maps the URL-safe alphabet to 0 through 63: 'A' is 0, 'b' is 27, '9' is 61. The standard
// alphabet's '+' and '/' give -1, as does the padding '='.
int b64url_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

std::optional<std::string> decode_base64url_strict(std::string_view text) {
    // Four characters carry three bytes, and a remainder of two or three carries one or two. A
    // single leftover character has only 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = b64url_value(c);
        if (v < 0) return std::nullopt;
        // Old bits are never cleared from acc; they shift out at the top, and only the low bits
        // counted by "bits" matter. "TWE" has the values 19, 22 and 4: after 22 there are 12 bits,
        // giving 77 ('M') with 4 left; after 4 there are 10, giving 97 ('a') with 2 left.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Leftover bits must be zero, so that each byte string has just one accepted spelling. "TWE"
    // passes, but "TWF" leaves 01 and is refused.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::optional<std::string> find_body_part(const json::JsonValue& part, std::string_view mime_type) {
    const auto* type = part["mimeType"].as_string();
    const auto* data = part["body"]["data"].as_string();
    if (type && *type == mime_type && data) {
        if (auto bytes = decode_base64url_strict(*data)) {
            // Returning here skips this part's own children, but the caller's loop still goes on
            // to the next sibling.
            if (!is_valid_utf8(*bytes)) return std::nullopt;
            return bytes;
        }
    }
    // Depth first: a multipart container usually has no data of its own, so the search descends,
    // and the first hit ends it at every level.
    if (const auto* parts = part["parts"].as_array())
        for (const auto& p : *parts)
            if (auto found = find_body_part(p, mime_type)) return found;
    return std::nullopt;
}

GmailServer::GmailServer(GoogleServerOptions options)
    : ToolServer({"gmail", "Gmail (내장)", "Nuvrel 내장 Gmail MCP 서버"}),
      options_(std::move(options)) {
    if (options_.api_base.empty()) options_.api_base = std::string(kGmailApiBase);
    if (!options_.client) options_.client = HttpClient::create();
}

std::shared_ptr<BuiltinHandler> make_gmail_server(GoogleServerOptions options) {
    return std::make_shared<GmailServer>(std::move(options));
}

std::vector<GmailServer::Tool> GmailServer::tools() const {
    ToolHints read_only{.read_only = true, .idempotent = true, .open_world = true};
    std::vector<Tool> tools;
    tools.push_back(
        {tool_definition(
             "gmail_search", "Gmail 메일 검색",
             object_schema(
                 {{.name = "query",
                   .type = "string",
                   .description =
                       "Gmail 검색 쿼리 (Gmail 검색 문법 지원, 예: from:someone@example.com, "
                       "is:unread, subject:hello)"},
                  {.name = "maxResults",
                   .type = "number",
                   .description = "최대 결과 수 (기본값: 10)",
                   .default_value = json::JsonValue(10)}},
                 std::vector<std::string>{"query"}),
             "Gmail 검색", read_only),
         &GmailServer::search});
    tools.push_back(
        {tool_definition(
             "gmail_read", "이메일 본문 읽기",
             object_schema({{.name = "messageId", .type = "string", .description = "메시지 ID"}},
                           std::vector<std::string>{"messageId"}),
             "이메일 읽기", read_only),
         &GmailServer::read});
    tools.push_back({tool_definition("gmail_list_labels", "Gmail 라벨 목록 조회",
                                     object_schema({}, std::vector<std::string>{}),
                                     "Gmail 라벨 목록", read_only),
                     &GmailServer::list_labels});
    return tools;
}

// The list answer carries little more than IDs, so each message costs a further request, made one
// after the other: 10 results take 11 requests. If one of them fails, the whole search ends with
// that error and the entries gathered so far are dropped.
runtime::Task<ToolOutcome> GmailServer::search(ToolArguments args) const {
    std::string query = optional_string(args, "query").value_or("in:inbox");
    std::uint64_t max_results = optional_count(args, "maxResults").value_or(10);
    auto token = co_await google_access_token(options_.token);
    if (!token) co_return token.error();
    auto list = co_await google_json(*options_.client, "GET",
                                     options_.api_base + "/messages?q=" + url_encode(query) +
                                         "&maxResults=" + std::to_string(max_results),
                                     *token);
    if (!list) co_return list.error();
    const auto* messages = (*list)["messages"].as_array();
    if (!messages || messages->empty()) co_return text_result("검색 결과가 없습니다.");
    std::vector<std::string> entries;
    for (const auto& m : *messages) {
        std::string id = string_member(m, "id");
        // Without an ID there is no URL to ask for. Skipped messages are missing from the first
        // number of the summary too.
        if (id.empty()) continue;
        auto meta = co_await google_json(
            *options_.client, "GET",
            options_.api_base + "/messages/" + url_encode(id) + "?format=metadata", *token);
        if (!meta) co_return meta.error();
        const auto& payload = (*meta)["payload"];
        entries.push_back(fmt::format("ID: {}\n보낸 사람: {}\n제목: {}\n날짜: {}\n미리보기: {}\n",
                                      id, header_value(payload, "From").value_or("(발신자 없음)"),
                                      header_value(payload, "Subject").value_or("(제목 없음)"),
                                      header_value(payload, "Date").value_or(""),
                                      string_member(*meta, "snippet")));
    }
    // Gmail's own estimate of all matches, printed after the number shown, as in 10/57. It is 0
    // when the answer has no unsigned number there.
    std::uint64_t estimate =
        (*list)["resultSizeEstimate"].is_u64() ? *(*list)["resultSizeEstimate"].as_u64() : 0;
    co_return text_result(fmt::format("검색 결과 ({}/{}건):\n\n{}", entries.size(), estimate,
                                      join(entries, "\n---\n")));
}

runtime::Task<ToolOutcome> GmailServer::read(ToolArguments args) const {
    auto message_id = required_string(args, "messageId", "messageId가 필요합니다");
    if (!message_id) co_return message_id.error();
    auto token = co_await google_access_token(options_.token);
    if (!token) co_return token.error();
    // format=full is needed for the body parts; the metadata format used by search() leaves them
    // out.
    auto message = co_await google_json(
        *options_.client, "GET",
        options_.api_base + "/messages/" + url_encode(*message_id) + "?format=full", *token);
    if (!message) co_return message.error();
    const auto& payload = (*message)["payload"];
    // Plain text is preferred, then HTML with its markup left as it is, then a fixed notice. The
    // HTML search is an argument of value_or(), so it runs even when plain text was found.
    std::string body =
        find_body_part(payload, "text/plain")
            .value_or(find_body_part(payload, "text/html").value_or("(본문을 읽을 수 없습니다)"));
    co_return text_result(fmt::format("보낸 사람: {}\n받는 사람: {}\n제목: {}\n날짜: {}\n\n{}",
                                      header_value(payload, "From").value_or("(발신자 없음)"),
                                      header_value(payload, "To").value_or(""),
                                      header_value(payload, "Subject").value_or("(제목 없음)"),
                                      header_value(payload, "Date").value_or(""), body));
}

// Takes no arguments. An answer without a label array is no error and gives a heading with a count
// of 0.
runtime::Task<ToolOutcome> GmailServer::list_labels(ToolArguments /*none*/) const {
    auto token = co_await google_access_token(options_.token);
    if (!token) co_return token.error();
    auto answer =
        co_await google_json(*options_.client, "GET", options_.api_base + "/labels", *token);
    if (!answer) co_return answer.error();
    std::vector<std::string> lines;
    if (const auto* labels = (*answer)["labels"].as_array())
        for (const auto& l : *labels)
            lines.push_back(fmt::format("{}  {}  ({})", string_member(l, "id"),
                                        string_member(l, "name"),
                                        string_member(l, "type", "user")));
    co_return text_result(fmt::format("라벨 목록 ({}개):\n\n{}", lines.size(), join(lines, "\n")));
}

}  // namespace nuvrel_core::mcp::builtin
