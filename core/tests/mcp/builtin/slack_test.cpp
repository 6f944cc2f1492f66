// The Slack server against a scripted Web API on loopback.
#include "mcp/builtin/slack.hpp"
#include "program_version.hpp"

#include "service_test_support.hpp"

using namespace builtin_test;
using namespace nuvrel_core::mcp::builtin;

namespace {

// Each test starts with a token file already written and a handler whose API base points at the
// loopback server, so a request can be both answered and inspected. The base class SetUp runs
// before the token is written.
class SlackServerTest : public ServiceHome {
protected:
    void SetUp() override {
        ServiceHome::SetUp();
        // The blanks and the newline around the token are deliberate. The expected headers hold
        // exactly "Bearer xoxb-1", so the tests pass only when the handler trims what it reads
        // from the file.
        write_token("slack-token.txt", "  xoxb-1 \n");
    }
    // Must stay declared before slack: members are initialized in declaration order, and the
    // initializer of slack calls api.url.
    FakeHttpServer api;
    std::shared_ptr<BuiltinHandler> slack =
        make_slack_server(HttpClient::create(), api.url("/api"));
};

// A GET has no body, so the list has neither Content-Type nor Content-Length.
const std::vector<std::string> kGetHeaders = {"Accept: */*", "Authorization: Bearer xoxb-1"};

// The length is the byte count of the body, not of the arguments the tool was given. The two
// bodies below give 49 and 34.
std::vector<std::string> post_headers(std::size_t length) {
    return {"Accept: */*", "Authorization: Bearer xoxb-1", "Content-Type: application/json",
            "Content-Length: " + std::to_string(length)};
}

// Each row gives the tool, its arguments, the scripted reply, the request line, headers and body
// expected on the wire, and the text shown to the caller. The rows dwell on optional values of an
// odd type or range, which are replaced or dropped rather than refused.
TEST_F(SlackServerTest, RequestsAndTexts) {
    // An empty thread_ts is still a string, so it is sent on as given.
    const std::string send_body = R"({"channel":"#general","text":"hi","thread_ts":""})";
    // With thread_ts given as the number 7 the key is left out of the body altogether, instead of
    // being sent as null or converted to text.
    const std::string plain_body = R"({"channel":"#general","text":"hi"})";
    // Numbers: max_results 0 and limit 5000 go out unchanged, while "20" as a string, -5 and 2.5
    // fall back to the defaults 10, 100 and 20. For slack_read_thread a string thread_ts, even an
    // empty one, selects conversations.replies, and a number selects conversations.history. Query
    // values are percent-encoded by UTF-8 byte, so "a b#한" becomes a%20b%23%ED%95%9C. In replies,
    // is_private counts as private when it is the boolean true, not the string "true", and a
    // reply_count of 0 prints no reply note.
    run_exchanges(
        api, slack,
        {
            {"slack_send_message", R"({"channel":"#general","text":"hi","thread_ts":""})",
             FakeReply::json(200, R"({"ok":true,"ts":"1712.5","channel":"C01"})"),
             "POST /api/chat.postMessage", post_headers(send_body.size()), send_body,
             "ok: 메시지 전송 완료 (채널: C01, ts: 1712.5)"},
            {"slack_send_message", R"({"channel":"#general","text":"hi","thread_ts":7})",
             FakeReply::json(200, R"({"ok":true})"), "POST /api/chat.postMessage",
             post_headers(plain_body.size()), plain_body,
             "ok: 메시지 전송 완료 (채널: #general, ts: unknown)"},
            {"slack_search_messages", R"({"query":"a b#한","max_results":0})",
             FakeReply::json(200, R"({"ok":true,"messages":{"matches":[
                 {"username":"kim","channel":{"name":"dev"},"ts":"1.1","text":"hello",
                  "permalink":"https://x/p1"},
                 {"channel":"C9"}]}})"),
             "GET /api/search.messages?query=a%20b%23%ED%95%9C&count=0", kGetHeaders, "",
             "ok: 검색 결과 (2/0건):\n\n사용자: kim\n채널: #dev\nts: 1.1\n내용: hello\n링크: "
             "https://x/p1\n\n---\n\n사용자: unknown\n채널: #unknown\nts: \n내용: \n링크: "},
            {"slack_search_messages", R"({"query":"x","max_results":"20"})",
             FakeReply::json(200, R"({"ok":true,"messages":{"matches":[],"total":4}})"),
             "GET /api/search.messages?query=x&count=10", kGetHeaders, "",
             "ok: 검색 결과가 없습니다."},
            {"slack_list_channels", R"({"limit":5000})",
             FakeReply::json(200, R"({"ok":true,"channels":[
                 {"id":"C1","name":"secret","is_private":true,"num_members":3,
                  "purpose":{"value":"plans"}},
                 {"id":"C2","name":"general","is_private":"true","purpose":{"value":""}}],
                 "response_metadata":{"next_cursor":"abc"}})"),
             "GET /api/conversations.list?types=public_channel,private_channel&limit=5000",
             kGetHeaders, "",
             "ok: 채널 목록 (2개):\n\nC1  #secret  (비공개, 3명)\n  목적: plans\nC2  #general  "
             "(공개, 0명)"},
            {"slack_list_channels", R"({"limit":-5})", FakeReply::json(200, R"({"ok":true})"),
             "GET /api/conversations.list?types=public_channel,private_channel&limit=100",
             kGetHeaders, "", "ok: 채널이 없습니다."},
            {"slack_read_thread", R"({"channel":"C&1","thread_ts":"","limit":2.5})",
             FakeReply::json(200, R"({"ok":true,"messages":[
                 {"ts":"9.1","user":"U1","reply_count":3,"text":"root"},
                 {"reply_count":0,"text":"reply"}]})"),
             "GET /api/conversations.replies?channel=C%261&ts=&limit=20", kGetHeaders, "",
             "ok: 스레드 메시지 (2건):\n\n[9.1] U1 (답글 3개)\nroot\n\n---\n\n[] unknown\nreply"},
            {"slack_read_thread", R"({"channel":"C1","thread_ts":1})",
             FakeReply::json(200, R"({"ok":true,"messages":[{"ts":"2","user":"U2","text":"t"}]})"),
             "GET /api/conversations.history?channel=C1&limit=20", kGetHeaders, "",
             "ok: 채널 메시지 (1건):\n\n[2] U2\nt"},
        });
}

// HTTP 200 is not enough for success. A reply can fail by its ok field, by its status or by not
// being JSON, and these rows share the prefix for a failed API call.
TEST_F(SlackServerTest, ServiceFailures) {
    // Empty arguments give the default limit of 100, so one request line serves the four rows.
    const std::string line =
        "GET /api/conversations.list?types=public_channel,private_channel&limit=100";
    // The ok field must be the boolean true: the string "true" is a failure too, and its error
    // field supplies the reason. Without an error field the reason is unknown_error. A 429 shows
    // the status and the body text. For the HTML reply the message names the full URL, built here
    // by dropping the four characters "GET " from line and passing the remaining path to api.url.
    run_exchanges(
        api, slack,
        {
            {"slack_list_channels", "{}", FakeReply::json(200, R"({"ok":false})"), line,
             kGetHeaders, "", "failure: API 호출 실패: Slack API 오류: unknown_error"},
            {"slack_list_channels", "{}",
             FakeReply::json(200, R"({"ok":"true","error":"channel_not_found"})"), line,
             kGetHeaders, "", "failure: API 호출 실패: Slack API 오류: channel_not_found"},
            {"slack_list_channels", "{}", FakeReply::text(429, "text/plain", "slow down"), line,
             kGetHeaders, "", "failure: API 호출 실패: HTTP 429 Too Many Requests: slow down"},
            {"slack_list_channels", "{}", FakeReply::text(200, "text/html", "<html>"), line,
             kGetHeaders, "",
             "failure: API 호출 실패: error decoding response body for url (" +
                 api.url(line.substr(4)) + ")"},
        });
}

// Fixes the order of the checks: tool name, then required arguments, then token. With the token
// file gone, a check made too late would show up as the missing-token message instead of the
// expected one.
TEST_F(SlackServerTest, ArgumentsComeBeforeTheToken) {
    remove_token("slack-token.txt");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"slack_delete_message", "failure: 알 수 없는 도구: slack_delete_message"},
        {"Slack_send_message", "failure: 알 수 없는 도구: Slack_send_message"},
    };
    // Tool names are matched with case, so the capital S makes a known name unknown.
    for (const auto& [tool, expected] : cases)
        EXPECT_EQ(shown(call(slack, tool)), expected);
    // A required argument of the wrong type is reported just like an absent one.
    EXPECT_EQ(shown(call(slack, "slack_send_message", args_of(R"({"channel":5,"text":"x"})"))),
              "failure: 잘못된 인자: channel이 필요합니다");
    EXPECT_EQ(shown(call(slack, "slack_send_message", args_of(R"({"channel":"C"})"))),
              "failure: 잘못된 인자: text가 필요합니다");
    EXPECT_EQ(shown(call(slack, "slack_search_messages")),
              "failure: 잘못된 인자: query가 필요합니다");
    EXPECT_EQ(shown(call(slack, "slack_read_thread")),
              "failure: 잘못된 인자: channel이 필요합니다");
    // This tool has no required argument, so the call gets as far as the token check.
    EXPECT_EQ(shown(call(slack, "slack_list_channels")),
              "failure: 인증 필요: Slack 토큰이 없습니다. ~/.nuvrel/slack-token.txt에 Bot Token을 "
              "저장하세요");
    // The refusals above must come from the handler itself, before anything is sent.
    EXPECT_TRUE(api.requests().empty());

    // A blank file is a token too: the request goes out and the service answers it.
    write_token("slack-token.txt", " \n");
    // Installed just now because no earlier call in this test may reach the server.
    api.on_request([](const RecordedRequest&) {
        return FakeReply::json(200, R"({"ok":false,"error":"not_authed"})");
    });
    EXPECT_EQ(shown(call(slack, "slack_list_channels")),
              "failure: API 호출 실패: Slack API 오류: not_authed");
    // Stops the test here if the count is wrong, since the next checks index the first request.
    ASSERT_EQ(api.requests().size(), 1u);
    // The leading line break ties the match to the start of a header line. The value after Bearer
    // is left open, as trimming a blank file leaves nothing to put there.
    EXPECT_NE(api.requests()[0].head.find("\r\nAuthorization: Bearer"), std::string::npos);
    // The token written by SetUp must not turn up again: the file's present content decides.
    EXPECT_EQ(api.requests()[0].head.find("xoxb"), std::string::npos);
}

// Compares the complete catalogue, so a changed description, default or hint has to be changed
// here as well. No request is made, hence no API base is passed.
TEST(SlackCatalogue, ToolsAndServerInfo) {
    auto slack = make_slack_server(HttpClient::create());
    // The json delimiter is needed because the text contains a closing parenthesis followed by a
    // quote, as after C01234ABCDE, which would end a plain raw string early.
    EXPECT_EQ(tools_json(*slack), compact(R"json([
  {"name":"slack_send_message","description":"Slack 채널에 메시지 전송",
   "annotations":{"title":"Slack 메시지 전송","readOnlyHint":false,"destructiveHint":false,
                  "idempotentHint":false,"openWorldHint":true},
   "inputSchema":{"type":"object","required":["channel","text"],"properties":{
     "channel":{"type":"string","description":"채널명 또는 채널 ID (예: #general, C01234ABCDE)"
}
, "text" : {"type" : "string", "description" : "전송할 메시지 텍스트"}, "thread_ts" : {
    "type" : "string", "description" : "스레드 답글로 보낼 경우 부모 메시지의 ts 값 (선택)"
}
}
}
},
  {"name":"slack_search_messages","description":"Slack 메시지 검색",
   "annotations":{"title":"Slack 메시지 검색","readOnlyHint":true,"destructiveHint":false,
                  "idempotentHint":true,"openWorldHint":true},
   "inputSchema":{"type":"object","required":["query"],"properties":{
     "max_results":{"type":"number","default":10,"description":"최대 결과 수 (기본값: 10)"},
     "query":{"type":"string","description":"검색 쿼리 (Slack 검색 문법 지원, 예: from:user, in:#channel, has:link)"}}}},
  {"name":"slack_list_channels","description":"Slack 채널 목록 조회",
   "annotations":{"title":"Slack 채널 목록","readOnlyHint":true,"destructiveHint":false,
                  "idempotentHint":true,"openWorldHint":true},
   "inputSchema":{"type":"object","required":[],"properties":{
     "limit":{"type":"number","default":100,"description":"최대 채널 수 (기본값: 100)"}}}},
  {"name":"slack_read_thread","description":"Slack 스레드 또는 채널 메시지 읽기",
   "annotations":{"title":"Slack 메시지 읽기","readOnlyHint":true,"destructiveHint":false,
                  "idempotentHint":true,"openWorldHint":true},
   "inputSchema":{"type":"object","required":["channel"],"properties":{
     "channel":{"type":"string","description":"채널 ID"},
     "limit":{"type":"number","default":20,"description":"최대 메시지 수 (기본값: 20)"},
     "thread_ts":{"type":"string","description":"스레드의 부모 메시지 ts 값 (선택 — 없으면 채널 히스토리 조회)"}}}}
])json"));
    // The version is spliced in from kProgramVersion, so raising it does not break this
    // comparison.
    auto info = json::to_string(json::to_value(slack->server_info()));
    EXPECT_EQ(info, compact(R"json({"protocolVersion":"2025-03-26",
        "capabilities":{"tools":{"listChanged":false}},
        "serverInfo":{"name":"Slack (내장)","version":")json" +
                            std::string(nuvrel_core::kProgramVersion) + R"json("},
        "instructions":"Nuvrel 내장 Slack MCP 서버 — Bot Token 기반 인증"})json"));
}

}  // namespace
