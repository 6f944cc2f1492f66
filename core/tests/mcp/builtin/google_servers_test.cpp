// The Google Calendar and Gmail servers against a fake Google on 127.0.0.1 with a fixed
// clock: each tool's exact request and its result text, in tables.
#include <gtest/gtest.h>

#include "builtin_test_support.hpp"
#include "fake_http_server.hpp"
#include "mcp/builtin/google_calendar.hpp"
#include "mcp/builtin/google_gmail.hpp"

namespace builtin_test {
namespace {

namespace builtin = nuvrel_core::mcp::builtin;
using builtin::GoogleServerOptions;

// 2026-03-24T01:02:03Z.
constexpr std::int64_t kNow = 1774314123;

// One scripted tool call, as a row of the tables below. The tool name and arguments go in, the
// replies are handed out one per request, and the remaining fields hold what must come out. A row
// with no replies and no requests says that the call has to fail before it touches the network.
struct Exchange {
    const char* tool;
    const char* args;
    // The reply of each request, in order.
    std::vector<FakeReply> replies;
    // "METHOD target" of each request, then the body of the first that has one.
    std::vector<std::string> requests;
    // Empty when no request of the row carries a body, so a GET that sent one would fail the row.
    std::string body;
    // The whole outcome as one string, with "ok: " before a result text and "failure: " before an
    // error, so success and wording are checked together.
    std::string shown;
};

// Holds the fake Google and the token that servers built from options() use. A test builds a
// server once and passes it to check() for each row. The token is read through a callback at call
// time, so changing the member also affects servers that already exist.
class GoogleServers : public ::testing::Test {
protected:
    // The callbacks capture this, so a server made from these options must not be called after the
    // fixture is gone. The path becomes part of the base address, and the same path has to be
    // given to check() to be cut off again.
    GoogleServerOptions options(std::string path) {
        GoogleServerOptions o;
        o.api_base = google.url(path);
        o.token = [this]() -> runtime::Task<json::Result<std::string, std::string>> {
            // An empty token plays the part of a missing one. The servers put their own prefix
            // before this message, as the authentication test shows, so a change of the wording
            // here must be repeated there.
            if (token.empty())
                co_return json::unexpected(
                    std::string("저장소 오류: google 토큰이 없습니다. 먼저 연결하세요."));
            co_return token;
        };
        // Without a fixed time the default search window would differ on each run and could not be
        // compared as text.
        o.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
        return o;
    }

    // Runs one row: installs the replies, makes the call, then compares the result text, the list
    // of requests and the first body. The checks are EXPECT, so one bad row reports all its
    // differences and the later rows still run.
    void check(const std::shared_ptr<BuiltinHandler>& server, const std::string& base,
               const Exchange& e) {
        // The rows share one fake server, so requests left from the row before would otherwise be
        // counted in this one.
        google.clear();
        std::size_t next = 0;
        auto replies = e.replies;
        // The counter is held by reference so that it moves on between requests; it lives in this
        // call, so the handler is meant only for requests made while check() runs. The replies are
        // a copy of its own.
        google.on_request([&next, replies](const RecordedRequest&) {
            // A request beyond the script still gets an answer and is still recorded, so the call
            // can end and the surplus shows up in the comparison of request lines.
            return next < replies.size() ? replies[next++] : FakeReply::json(500, "unscripted");
        });
        auto out = call(server, e.tool, args_of(e.args));
        EXPECT_EQ(shown(out), e.shown) << e.tool << " " << e.args;
        auto seen = google.requests();
        std::vector<std::string> lines;
        std::string body;
        for (const auto& r : seen) {
            // Cuts the common path, so "/calendar/v3/calendars/primary/events/e_1" is compared as
            // "/events/e_1". A target outside the base stays whole, which makes a wrong path
            // visible in the failure.
            std::string target =
                r.target.starts_with(base) ? r.target.substr(base.size()) : r.target;
            lines.push_back(r.method + " " + target);
            EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
            // Only the first body that is not empty is kept, and only that request has its content
            // type checked. A row expecting two bodies would need more than this.
            if (body.empty() && !r.body.empty()) {
                body = r.body;
                EXPECT_EQ(r.header("Content-Type"), "application/json");
            }
        }
        EXPECT_EQ(lines, e.requests) << e.tool << " " << e.args;
        EXPECT_EQ(body, e.body) << e.tool << " " << e.args;
    }

    FakeHttpServer google;
    std::string token = "tok-1";
};

const char* kCal = "/calendar/v3/calendars/primary";
// The default window runs from kNow to seven days later. The colons and the plus of the offset are
// percent-encoded, because a bare plus in a query is commonly read as a space.
const char* kWindow =
    "timeMin=2026-03-24T01%3A02%3A03%2B00%3A00&timeMax=2026-03-31T01%3A02%3A03%2B00%3A00";

// Covers the five calendar tools with good, sparse and wrongly typed input. An argument of the
// wrong type counts as absent: an optional one falls back to its default, a required one such as
// an eventId of 12345 fails before any request.
TEST_F(GoogleServers, CalendarTools) {
    auto server = builtin::make_google_calendar_server(options(kCal));
    std::string list = std::string("GET /events?") + kWindow;
    // In the listing, maxResults 2.5 becomes 10 but 0 is sent as it is, and an empty query adds no
    // q. An event time falls back to date only when dateTime is absent: a dateTime of 5 gives an
    // empty start although a date is there. A missing title gets the placeholder, an empty one
    // stays empty. Attendees without an address are left out, and the heading goes with the last
    // of them. A timeZone alone is nothing to update.
    const Exchange cases[] = {
        {"calendar_list_events",
         "{}",
         {FakeReply::json(200, R"({"items":[]})")},
         {list + "&maxResults=10&singleEvents=true&orderBy=startTime"},
         "",
         "ok: 해당 기간에 일정이 없습니다."},
        {"calendar_list_events",
         R"({"maxResults":2.5,"query":"회의 a","timeMin":"2026-01-01T00:00:00+09:00","timeMax":7})",
         {FakeReply::json(
             200,
             R"({"items":[{"id":"e1","summary":"A","status":"confirmed",)"
             R"("start":{"dateTime":"2026-03-25T10:00:00+09:00"},"end":{"date":"2026-03-26"},)"
             R"("location":"Room"},{"start":{"dateTime":5,"date":"2026-01-01"},"location":""}]})")},
         {"GET "
          "/events?timeMin=2026-01-01T00%3A00%3A00%2B09%3A00&timeMax=2026-03-31T01%3A02%3A03%2B00%"
          "3A00"
          "&maxResults=10&singleEvents=true&orderBy=startTime&q=%ED%9A%8C%EC%9D%98%20a"},
         "",
         "ok: 일정 목록 (2건):\n\nID: e1\n제목: A\n시작: 2026-03-25T10:00:00+09:00\n종료: "
         "2026-03-26\n"
         "상태: confirmed\n장소: Room\n\n---\n\nID: \n제목: (제목 없음)\n시작: \n종료: \n상태: "},
        {"calendar_list_events",
         R"({"maxResults":0,"query":""})",
         {FakeReply::json(200, "{}")},
         {list + "&maxResults=0&singleEvents=true&orderBy=startTime"},
         "",
         "ok: 해당 기간에 일정이 없습니다."},
        {"calendar_get_event",
         R"({"eventId":"a/b"})",
         {FakeReply::json(
             200, R"({"summary":"","start":{"date":"2026-03-24"},"end":{},"status":"x",)"
                  R"("description":"D","organizer":{"email":"o@x"},"attendees":[)"
                  R"({"email":"p@x","responseStatus":"accepted"},{"email":""},{"email":"q@x"}],)"
                  R"("htmlLink":"https://cal/e"})")},
         {"GET /events/a%2Fb"},
         "",
         "ok: 제목: \n시작: 2026-03-24\n종료: \n상태: x\n설명: D\n주최자: o@x\n참석자:\n"
         "  - p@x (accepted)\n  - q@x (needsAction)\n링크: https://cal/e"},
        {"calendar_get_event",
         R"({"eventId":"e_1"})",
         {FakeReply::json(200, R"({"attendees":[{}]})")},
         {"GET /events/e_1"},
         "",
         "ok: 제목: (제목 없음)\n시작: \n종료: \n상태: "},
        {"calendar_create_event",
         R"({"summary":"S","startDateTime":"s","endDateTime":"e","attendees":["x",5,"y"],"description":""})",
         {FakeReply::json(200, R"({"summary":"other"})")},
         {"POST /events"},
         R"({"attendees":[{"email":"x"},{"email":"y"}],"description":"","end":{"dateTime":"e","timeZone":"Asia/Seoul"},)"
         R"("start":{"dateTime":"s","timeZone":"Asia/Seoul"},"summary":"S"})",
         "ok: 일정 생성 완료\nID: unknown\n제목: S\n링크: "},
        {"calendar_create_event",
         R"({"summary":"S","startDateTime":"s"})",
         {},
         {},
         "",
         "failure: 잘못된 인자: endDateTime이 필요합니다"},
        {"calendar_update_event",
         R"({"eventId":"e1","startDateTime":"s","attendees":[5]})",
         {FakeReply::json(200, R"({"summary":"New"})")},
         {"PATCH /events/e1"},
         R"({"start":{"dateTime":"s","timeZone":"Asia/Seoul"}})",
         "ok: 일정 수정 완료\nID: e1\n제목: New"},
        {"calendar_update_event",
         R"({"eventId":"e1","timeZone":"UTC"})",
         {},
         {},
         "",
         "failure: 잘못된 인자: 수정할 필드가 없습니다"},
        {"calendar_delete_event",
         R"({"eventId":"e1"})",
         {FakeReply::text(204, "text/plain", "")},
         {"DELETE /events/e1"},
         "",
         "ok: 일정이 삭제되었습니다 (ID: e1)"},
        {"calendar_delete_event",
         R"({"eventId":12345})",
         {},
         {},
         "",
         "failure: 잘못된 인자: eventId가 필요합니다"},
        {"calendar_get_event",
         R"({"eventId":"gone"})",
         {FakeReply::json(404, R"({"error":"B"})")},
         {"GET /events/gone"},
         "",
         R"(failure: API 호출 실패: HTTP 404 Not Found: {"error":"B"})"},
        {"calendar_get_event",
         R"({"eventId":"bad"})",
         {FakeReply::json(200, "not json")},
         {"GET /events/bad"},
         "",
         "failure: API 호출 실패: error decoding response body for url (" + google.url(kCal) +
             "/events/bad)"},
        {"calendar_list_events ",
         "{}",
         {},
         {},
         "",
         "failure: 알 수 없는 도구: calendar_list_events "},
    };
    for (const auto& c : cases)
        check(server, kCal, c);
}

TEST_F(GoogleServers, GmailTools) {
    const char* base = "/gmail/v1/users/me";
    auto server = builtin::make_gmail_server(options(base));
    // Builds the reply to a metadata request. Both arguments are pasted in unescaped: headers must
    // be a JSON array, and snippet must hold no quotes or backslashes.
    auto meta = [](const char* headers, const char* snippet) {
        return FakeReply::json(200, std::string(R"({"payload":{"headers":)") + headers +
                                        R"(},"snippet":")" + snippet + R"("})");
    };
    // "Hello" / "<b>hi</b>" / bytes that are not UTF-8, in unpadded base64url.
    const char* plain = "SGVsbG8";
    // The two "-" characters belong to the URL-safe alphabet, where plain base64 has "+", so a
    // decoder for the plain alphabet would fail on this text.
    const char* html = "PGI-aGk8L2I-";
    // Decodes to the single byte 0xFF, which cannot occur in UTF-8.
    const char* not_utf8 = "_w";
    // A search makes one list request, then one metadata request for each message with an id;
    // {"x":1} is passed over, giving 2 of an estimated 120. One failed metadata request fails the
    // whole search. Header names match in any case, and a Subject of 5 gives way to the next
    // usable one. Reading prefers plain text over HTML even when HTML comes first, and skips data
    // it cannot decode: the bytes that are not UTF-8, and "SGVsbG8=" with its padding, which
    // leaves the HTML part.
    const Exchange cases[] = {
        {"gmail_search",
         "{}",
         {FakeReply::json(200, "{}")},
         {"GET /messages?q=in%3Ainbox&maxResults=10"},
         "",
         "ok: 검색 결과가 없습니다."},
        {"gmail_search",
         R"({"query":"from:a b","maxResults":2})",
         {FakeReply::json(
              200, R"({"messages":[{"id":"m/1"},{"x":1},{"id":"m2"}],"resultSizeEstimate":120})"),
          meta(
              R"([{"name":"FROM","value":"A <a@x>"},{"name":"Subject","value":5},{"name":"subject","value":"Hi"},{"name":"Date","value":"D"}])",
              "snip"),
          meta("[]", "")},
         {"GET /messages?q=from%3Aa%20b&maxResults=2", "GET /messages/m%2F1?format=metadata",
          "GET /messages/m2?format=metadata"},
         "",
         "ok: 검색 결과 (2/120건):\n\nID: m/1\n보낸 사람: A <a@x>\n제목: Hi\n날짜: D\n미리보기: "
         "snip\n"
         "\n---\nID: m2\n보낸 사람: (발신자 없음)\n제목: (제목 없음)\n날짜: \n미리보기: \n"},
        {"gmail_search",
         R"({"maxResults":"5"})",
         {FakeReply::json(200, R"({"messages":[{"id":"a"},{"id":"b"}]})"), meta("[]", ""),
          FakeReply::json(404, "nope")},
         {"GET /messages?q=in%3Ainbox&maxResults=10", "GET /messages/a?format=metadata",
          "GET /messages/b?format=metadata"},
         "",
         "failure: API 호출 실패: HTTP 404 Not Found: nope"},
        {"gmail_read",
         R"({"messageId":"m?1"})",
         {FakeReply::json(
             200,
             std::string(
                 R"({"payload":{"mimeType":"multipart/alternative","headers":[)"
                 R"({"name":"To","value":"me"}],"parts":[{"mimeType":"text/html","body":{"data":")") +
                 html + R"("}},{"mimeType":"text/plain","body":{"data":")" + not_utf8 +
                 R"("}},{"mimeType":"text/plain","body":{"data":")" + plain + R"("}}]}})")},
         {"GET /messages/m%3F1?format=full"},
         "",
         "ok: 보낸 사람: (발신자 없음)\n받는 사람: me\n제목: (제목 없음)\n날짜: \n\nHello"},
        {"gmail_read",
         R"({"messageId":"h"})",
         {FakeReply::json(
             200, std::string(R"({"payload":{"mimeType":"text/plain","body":{"data":"SGVsbG8="},)"
                              R"("parts":[{"mimeType":"text/html","body":{"data":")") +
                      html + R"("}}]}})")},
         {"GET /messages/h?format=full"},
         "",
         "ok: 보낸 사람: (발신자 없음)\n받는 사람: \n제목: (제목 없음)\n날짜: \n\n<b>hi</b>"},
        {"gmail_read",
         R"({"messageId":"e"})",
         {FakeReply::json(200, R"({"payload":{"mimeType":"text/plain"}})")},
         {"GET /messages/e?format=full"},
         "",
         "ok: 보낸 사람: (발신자 없음)\n받는 사람: \n제목: (제목 없음)\n날짜: \n\n(본문을 읽을 수 "
         "없습니다)"},
        {"gmail_read",
         R"({"messageId":42})",
         {},
         {},
         "",
         "failure: 잘못된 인자: messageId가 필요합니다"},
        {"gmail_list_labels",
         "{}",
         {FakeReply::json(
             200,
             R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"},{"id":"L1","name":"Work"}]})")},
         {"GET /labels"},
         "",
         "ok: 라벨 목록 (2개):\n\nINBOX  INBOX  (system)\nL1  Work  (user)"},
        {"gmail_list_labels",
         "{}",
         {FakeReply::json(200, "{}")},
         {"GET /labels"},
         "",
         "ok: 라벨 목록 (0개):\n\n"},
        {"gmail_send", "{}", {}, {}, "", "failure: 알 수 없는 도구: gmail_send"},
    };
    for (const auto& c : cases)
        check(server, base, c);
}

// Fixes the order of checks: a bad argument is reported even without a token, and a missing token
// stops the call before any request.
TEST_F(GoogleServers, ArgumentsFirstThenTheToken) {
    token.clear();
    auto calendar = builtin::make_google_calendar_server(options(kCal));
    auto gmail = builtin::make_gmail_server(options("/g"));
    EXPECT_EQ(shown(call(calendar, "calendar_get_event")),
              "failure: 잘못된 인자: eventId가 필요합니다");
    EXPECT_EQ(shown(call(gmail, "gmail_read")), "failure: 잘못된 인자: messageId가 필요합니다");
    const std::string auth =
        "failure: 인증 필요: 저장소 오류: google 토큰이 없습니다. 먼저 연결하세요.";
    // Listing and searching have no required arguments, so an empty call gets as far as the token.
    EXPECT_EQ(shown(call(calendar, "calendar_list_events")), auth);
    EXPECT_EQ(shown(call(calendar, "calendar_delete_event", args_of(R"({"eventId":"x"})"))), auth);
    EXPECT_EQ(shown(call(gmail, "gmail_search")), auth);
    EXPECT_TRUE(google.requests().empty());
}

TEST_F(GoogleServers, Catalogues) {
    auto calendar = builtin::make_google_calendar_server(options(kCal));
    auto gmail = builtin::make_gmail_server(options("/g"));
    // Keeps the order of the catalogue, so the comparisons below also fail when tools are merely
    // reordered.
    auto names = [](const BuiltinHandler& h) {
        std::vector<std::string> out;
        for (const auto& t : h.list_tools())
            out.push_back(t.name);
        return out;
    };
    EXPECT_EQ(names(*calendar),
              (std::vector<std::string>{"calendar_list_events", "calendar_get_event",
                                        "calendar_create_event", "calendar_update_event",
                                        "calendar_delete_event"}));
    EXPECT_EQ(names(*gmail),
              (std::vector<std::string>{"gmail_search", "gmail_read", "gmail_list_labels"}));
    std::string cal = tools_json(*calendar);
    // The raw string needs the delimiter j because the description ends in a parenthesis followed
    // by a quote, which would close a plain one.
    EXPECT_NE(
        cal.find(
            R"j("inputSchema":{"properties":{"maxResults":{"default":10,"description":"최대 결과 수 (기본값: 10)","type":"number"})j"),
        std::string::npos)
        << cal;
    EXPECT_NE(cal.find(R"("required":["summary","startDateTime","endDateTime"])"),
              std::string::npos);
    EXPECT_NE(
        cal.find(
            R"("annotations":{"destructiveHint":true,"idempotentHint":true,"openWorldHint":true,"readOnlyHint":false,"title":"일정 삭제"})"),
        std::string::npos)
        << cal;
    std::string g = tools_json(*gmail);
    // A tool without parameters still lists empty properties and an empty required array instead
    // of leaving them out.
    EXPECT_NE(g.find(R"({"properties":{},"required":[],"type":"object"})"), std::string::npos) << g;
    EXPECT_EQ(calendar->server_info().server_info.name, "Google Calendar (내장)");
    EXPECT_EQ(gmail->server_info().server_info.name, "Gmail (내장)");
}

TEST(Rfc3339, FractionOnlyWhenNotZero) {
    using namespace std::chrono;
    system_clock::time_point t{seconds(kNow)};
    // UTC is written as +00:00 and not as Z, the form that the request windows above expect.
    EXPECT_EQ(builtin::rfc3339_utc(t), "2026-03-24T01:02:03+00:00");
    // The fraction takes three, six or nine digits, the shortest group that holds the value: 120
    // ms gives .120, 5 µs gives .000005 and 7 ns gives .000000007.
    EXPECT_EQ(builtin::rfc3339_utc(t + milliseconds(120)), "2026-03-24T01:02:03.120+00:00");
    EXPECT_EQ(builtin::rfc3339_utc(t + microseconds(5)), "2026-03-24T01:02:03.000005+00:00");
    EXPECT_EQ(builtin::rfc3339_utc(t + nanoseconds(7)), "2026-03-24T01:02:03.000000007+00:00");
}

}  // namespace
}  // namespace builtin_test
