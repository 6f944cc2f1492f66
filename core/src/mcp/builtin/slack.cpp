/*
 * Offers four Slack tools: sending a message, searching, listing channels and reading a thread or
 * channel. tools() ties each definition to its handler, and the handlers share one path: check the
 * arguments, read the token, call request(), then format the answer as text. request() joins the
 * HTTP layer with check_slack_response, so a handler sees an answer only if both the status and
 * Slack's own "ok" are good. Handlers are const and change no member; the token is read anew at
 * each call.
 */
#include "mcp/builtin/slack.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"
#include "log/log.hpp"
#include "mcp/builtin/helpers.hpp"
#include "mcp/builtin/server_info.hpp"
#include "mcp/builtin/service_request.hpp"

namespace nuvrel_core::mcp::builtin {
namespace {

constexpr const char* kSlackLog = "nuvrel_core::mcp::builtin::slack";
constexpr const char* kNoToken =
    "Slack 토큰이 없습니다. ~/.nuvrel/slack-token.txt에 Bot Token을 저장하세요";

// Called by each handler after its argument checks, so a newly saved token counts from the next
// call without a restart.
json::Result<std::string, BuiltinError> read_slack_token() {
    return read_service_token("slack", kNoToken);
}

// The default given here goes into the schema, and the handler repeats the same number in its
// value_or; change both together.
PropertySpec number_property(std::string name, std::string description, std::uint64_t dflt) {
    return {.name = std::move(name),
            .type = "number",
            .description = std::move(description),
            .default_value = json::JsonValue::from_u64(dflt)};
}

}  // namespace

// Slack reports most failures with status 200 and "ok": false, which the HTTP check lets through.
// {"ok": false, "error": "channel_not_found"} becomes an ApiFailed ending in "channel_not_found";
// an absent or non-boolean "ok" also fails.
json::Result<json::JsonValue, BuiltinError> check_slack_response(json::JsonValue answer) {
    const json::JsonValue* ok = answer.get("ok");
    if (ok && ok->as_bool() == std::optional<bool>(true)) return answer;
    return json::unexpected(
        BuiltinError::api_failed("Slack API 오류: " + text_of(answer, "error", "unknown_error")));
}

// Pairs each definition with the member function that carries it out. The names in a schema must
// match the keys its handler reads from the arguments, and the list of required names must match
// its required_string calls.
std::vector<SlackServer::Tool> SlackServer::tools() const {
    std::vector<Tool> tools;
    // Marked neither read-only nor idempotent, unlike the other three, because every call posts
    // another message.
    tools.push_back(
        {tool_definition(
             "slack_send_message", "Slack 채널에 메시지 전송",
             object_schema(
                 {string_property("channel", "채널명 또는 채널 ID (예: #general, C01234ABCDE)"),
                  string_property("text", "전송할 메시지 텍스트"),
                  string_property("thread_ts",
                                  "스레드 답글로 보낼 경우 부모 메시지의 ts 값 (선택)")},
                 std::vector<std::string>{"channel", "text"}),
             "Slack 메시지 전송", {.open_world = true}),
         &SlackServer::send_message});
    tools.push_back(
        {tool_definition(
             "slack_search_messages", "Slack 메시지 검색",
             object_schema(
                 {number_property("max_results", "최대 결과 수 (기본값: 10)", 10),
                  string_property("query",
                                  "검색 쿼리 (Slack 검색 문법 지원, 예: from:user, in:#channel, "
                                  "has:link)")},
                 std::vector<std::string>{"query"}),
             "Slack 메시지 검색", {.read_only = true, .idempotent = true, .open_world = true}),
         &SlackServer::search_messages});
    tools.push_back(
        {tool_definition(
             "slack_list_channels", "Slack 채널 목록 조회",
             object_schema({number_property("limit", "최대 채널 수 (기본값: 100)", 100)},
                           std::vector<std::string>{}),
             "Slack 채널 목록", {.read_only = true, .idempotent = true, .open_world = true}),
         &SlackServer::list_channels});
    tools.push_back(
        {tool_definition(
             "slack_read_thread", "Slack 스레드 또는 채널 메시지 읽기",
             object_schema(
                 {string_property("channel", "채널 ID"),
                  number_property("limit", "최대 메시지 수 (기본값: 20)", 20),
                  string_property(
                      "thread_ts",
                      "스레드의 부모 메시지 ts 값 (선택 \u2014 없으면 채널 히스토리 조회)")},
                 std::vector<std::string>{"channel"}),
             "Slack 메시지 읽기", {.read_only = true, .idempotent = true, .open_world = true}),
         &SlackServer::read_thread});
    return tools;
}

// The path is appended to api_base_ as it stands, so it must start with "/" and its query values
// must already be encoded. Transport and status errors return before Slack's own "ok" is looked
// at.
runtime::Task<json::Result<json::JsonValue, BuiltinError>> SlackServer::request(
    std::string method, std::string path, std::string token,
    std::optional<json::JsonValue> body) const {
    auto req = bearer_request(std::move(method), api_base_ + path, token, {}, body);
    auto answer = co_await send_for_json(client_, std::move(req));
    if (!answer) co_return json::unexpected(answer.error());
    co_return check_slack_response(std::move(*answer));
}

runtime::Task<ToolOutcome> SlackServer::send_message(ToolArguments args) const {
    // Arguments are checked before the token is read, so a missing argument is reported even when
    // there is no token either.
    auto channel = required_string(args, "channel", "channel이 필요합니다");
    if (!channel) co_return channel.error();
    auto text = required_string(args, "text", "text가 필요합니다");
    if (!text) co_return text.error();
    auto thread_ts = optional_string(args, "thread_ts");
    auto token = read_slack_token();
    if (!token) co_return token.error();

    json::JsonValue body = json::JsonValue::object({{"channel", *channel}, {"text", *text}});
    // Added only when given; with it the message becomes a reply in that thread.
    if (thread_ts) body["thread_ts"] = *thread_ts;
    auto answer = co_await request("POST", "/chat.postMessage", std::move(*token), std::move(body));
    if (!answer) co_return answer.error();
    std::string ts = text_of(*answer, "ts", "unknown");
    // Slack answers with the channel's ID even if a name was sent; the caller's own value is used
    // only when the answer has none.
    std::string where = text_of(*answer, "channel", *channel);
    NUVREL_LOG_INFO(kSlackLog, "Slack 메시지 전송 완료", {"channel", where}, {"ts", ts});
    co_return text_result(fmt::format("메시지 전송 완료 (채널: {}, ts: {})", where, ts));
}

runtime::Task<ToolOutcome> SlackServer::search_messages(ToolArguments args) const {
    auto query = required_string(args, "query", "query가 필요합니다");
    if (!query) co_return query.error();
    const std::uint64_t count = optional_count(args, "max_results").value_or(10);
    auto token = read_slack_token();
    if (!token) co_return token.error();

    // The query is free text, so it is encoded: a raw "&" would start a new parameter and a raw
    // "#" would cut off the rest of the URL, count included.
    auto answer = co_await request(
        "GET", fmt::format("/search.messages?query={}&count={}", url_encode(*query), count),
        std::move(*token), std::nullopt);
    if (!answer) co_return answer.error();
    // The matches sit one level down, in messages.matches. Both references point into *answer,
    // which stays alive until the handler ends.
    const json::JsonValue& messages = member_of(*answer, "messages");
    const json::JsonArray& matches = array_of(messages, "matches");
    if (matches.empty()) co_return text_result("검색 결과가 없습니다.");
    std::vector<std::string> blocks;
    for (const auto& m : matches)
        blocks.push_back(fmt::format(
            "사용자: {}\n채널: #{}\nts: {}\n내용: {}\n링크: {}", text_of(m, "username", "unknown"),
            text_of(member_of(m, "channel"), "name", "unknown"), text_of(m, "ts"),
            text_of(m, "text"), text_of(m, "permalink")));
    // The first number counts the matches in this answer, the second is Slack's total: 10 shown of
    // 42 gives "10/42".
    co_return text_result(fmt::format("검색 결과 ({}/{}건):\n\n{}", matches.size(),
                                      count_of(messages, "total"), join(blocks, "\n\n---\n\n")));
}

runtime::Task<ToolOutcome> SlackServer::list_channels(ToolArguments args) const {
    // An argument that yields no count falls back to 100, the number named in the schema.
    const std::uint64_t limit = optional_count(args, "limit").value_or(100);
    auto token = read_slack_token();
    if (!token) co_return token.error();

    auto answer = co_await request(
        "GET",
        fmt::format("/conversations.list?types=public_channel,private_channel&limit={}", limit),
        std::move(*token), std::nullopt);
    if (!answer) co_return answer.error();
    const json::JsonArray& channels = array_of(*answer, "channels");
    if (channels.empty()) co_return text_result("채널이 없습니다.");
    std::vector<std::string> lines;
    for (const auto& c : channels) {
        const json::JsonValue* is_private = c.get("is_private");
        // The purpose is an object whose text is in "value"; when it is empty, the extra line is
        // left out below.
        std::string purpose = text_of(member_of(c, "purpose"), "value");
        lines.push_back(fmt::format(
            "{}  #{}  ({}, {}명){}", text_of(c, "id"), text_of(c, "name"),
            is_private && is_private->as_bool() == std::optional<bool>(true) ? "비공개" : "공개",
            count_of(c, "num_members"), purpose.empty() ? "" : "\n  목적: " + purpose));
    }
    // One request is made and no further page is fetched, so the number is that of the channels
    // listed here, not of the whole workspace.
    co_return text_result(
        fmt::format("채널 목록 ({}개):\n\n{}", channels.size(), join(lines, "\n")));
}

runtime::Task<ToolOutcome> SlackServer::read_thread(ToolArguments args) const {
    auto channel = required_string(args, "channel", "channel이 필요합니다");
    if (!channel) co_return channel.error();
    auto thread_ts = optional_string(args, "thread_ts");
    const std::uint64_t limit = optional_count(args, "limit").value_or(20);
    auto token = read_slack_token();
    if (!token) co_return token.error();

    // With thread_ts the replies of that thread are read, without it the channel's history. The
    // same test picks the heading of the result below, so the two must stay in step.
    std::string path = thread_ts ? fmt::format("/conversations.replies?channel={}&ts={}&limit={}",
                                               url_encode(*channel), url_encode(*thread_ts), limit)
                                 : fmt::format("/conversations.history?channel={}&limit={}",
                                               url_encode(*channel), limit);
    auto answer = co_await request("GET", std::move(path), std::move(*token), std::nullopt);
    if (!answer) co_return answer.error();
    const json::JsonArray& messages = array_of(*answer, "messages");
    if (messages.empty()) co_return text_result("메시지가 없습니다.");
    std::vector<std::string> blocks;
    for (const auto& m : messages) {
        // A message without "reply_count" gives 0, and then no reply note is added.
        const std::uint64_t replies = count_of(m, "reply_count");
        blocks.push_back(fmt::format(
            "[{}] {}{}\n{}", text_of(m, "ts"), text_of(m, "user", "unknown"),
            replies > 0 ? fmt::format(" (답글 {}개)", replies) : "", text_of(m, "text")));
    }
    co_return text_result(fmt::format("{} ({}건):\n\n{}",
                                      thread_ts ? "스레드 메시지" : "채널 메시지", messages.size(),
                                      join(blocks, "\n\n---\n\n")));
}

std::shared_ptr<BuiltinHandler> make_slack_server(std::shared_ptr<HttpClient> client,
                                                  std::string api_base) {
    return std::make_shared<SlackServer>(std::move(client), std::move(api_base));
}

// For normal use, with a client of default settings; the other overload lets the caller supply the
// client and the API root.
std::shared_ptr<BuiltinHandler> make_slack_server() {
    return make_slack_server(HttpClient::create());
}

// The handler id "slack" gives this configuration the id "slack-builtin".
McpServerConfig slack_builtin_config() {
    return builtin_server_config("slack", "Slack");
}

}  // namespace nuvrel_core::mcp::builtin
