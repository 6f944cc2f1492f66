// The Jira server against a scripted site on loopback, and its document conversion.
#include "mcp/builtin/jira.hpp"

#include "../../loopback_listener.hpp"
#include "mcp/builtin/service_tokens.hpp"

#include "service_test_support.hpp"

using namespace builtin_test;
using namespace nuvrel_core::mcp::builtin;

namespace {

// Points a Jira server at a fake site through the stored configuration file, not through
// constructor options. The server member is built before SetUp writes that file, and tests rewrite
// or remove it later, so the configuration has to be read at each call. A test that needs another
// address or none changes the file and then calls the same server.
class JiraServerTest : public ServiceHome {
protected:
    void SetUp() override {
        ServiceHome::SetUp();
        store_site(api.base());
    }
    // Writes the file directly, so the address reaches the server exactly as given, unlike one
    // saved through save_service_token. It is pasted into JSON unescaped and must hold no quotes
    // or backslashes.
    void store_site(const std::string& url) const {
        write_token("jira-config.json",
                    R"({"url":")" + url + R"(","email":"a@b.c","token":"tok"})");
    }
    FakeHttpServer api;
    std::shared_ptr<BuiltinHandler> jira = make_jira_server(HttpClient::create());
};

std::vector<std::string> headers(std::optional<std::size_t> length) {
    std::vector<std::string> h = {"Accept: */*", "Authorization: Basic YUBiLmM6dG9r",
                                  "Content-Type: application/json"};
    // No value means that the header must be absent, which is not the same as a length of 0.
    if (length) h.push_back("Content-Length: " + std::to_string(*length));
    return h;
}

// The document expected for a text: one paragraph with one text node, its keys in the order the
// server writes them. The text is pasted in as JSON, so a newline has to be given already escaped,
// as in doc("a\\nb").
std::string doc(const std::string& text) {
    return R"({"content":[{"content":[{"text":")" + text +
           R"(","type":"text"}],"type":"paragraph"}],"type":"doc","version":1})";
}

// Runs the five tools against scripted replies, each row giving the call, the reply, the expected
// request line, headers and body, and the result text. Bodies are built first because their sizes
// feed the expected Content-Length.
TEST_F(JiraServerTest, RequestsAndTexts) {
    const std::string fields =
        R"("fields":["summary","status","assignee","priority","created","updated"])";
    // The row passes max_results as the string "5", which is not a number, so the default of 10 is
    // sent.
    const std::string search = "{" + fields + R"(,"jql":"project = P","maxResults":10})";
    // A large number is passed on without a cap; 500 stays 500.
    const std::string search_500 = "{" + fields + R"(,"jql":"x","maxResults":500})";
    // An empty description is still sent, as a document with empty text, and the issue_type of 5
    // gives way to "Task".
    const std::string create =
        R"({"fields":{"description":)" + doc("") +
        R"(,"issuetype":{"name":"Task"},"project":{"key":"P"},"summary":"S"}})";
    // The description of 4 in this row is not a string and is left out, while the valid summary is
    // still sent. Only the fields given are in the body, so an update does not blank the others.
    const std::string summary_only = R"({"fields":{"summary":"new"}})";
    const std::string description_only = R"({"fields":{"description":)" + doc("a\\nb") + "}}";
    const std::string comment = R"({"body":)" + doc("hi") + "}";
    // Missing or null fields become empty text, a missing assignee its own placeholder. An issue
    // key is percent-encoded, so "A/B?c d" stays one path segment. In the description each text
    // node gets its own line, and only text directly inside a top-level block counts: "deep" in
    // the bullet list is dropped. An update accepts an empty 204, but a comment needs the id from
    // the reply, so an empty 201 is a failure.
    run_exchanges(
        api, jira,
        {
            {"jira_search_issues", R"({"jql":"project = P","max_results":"5"})",
             FakeReply::json(200, R"({"total":57,"issues":[
                 {"key":"P-1","fields":{"summary":"Crash","status":{"name":"Open"},
                  "assignee":{"displayName":"Kim"},"priority":{"name":"High"},
                  "updated":"2024-05-01T10:00:00.000+0900"}},
                 {"key":"P-2","fields":{"assignee":null}},
                 {"key":"P-3"}]})"),
             "POST /rest/api/3/search", headers(search.size()), search,
             "ok: 검색 결과 (3/57건):\n\nP-1: Crash\n상태: Open | 담당자: Kim | 우선순위: High\n"
             "수정일: 2024-05-01T10:00:00.000+0900\n\n---\n\nP-2: \n상태:  | 담당자: 미할당 | "
             "우선순위: \n수정일: \n\n---\n\nP-3: \n상태:  | 담당자: 미할당 | 우선순위: "
             "\n수정일: "},
            {"jira_search_issues", R"({"jql":"x","max_results":500})",
             FakeReply::json(200, R"({"total":3})"), "POST /rest/api/3/search",
             headers(search_500.size()), search_500, "ok: 검색 결과가 없습니다."},
            {"jira_get_issue", R"({"issue_key":"A/B?c d"})",
             FakeReply::json(200, R"({"key":"A-1","fields":{"summary":"S",
                 "issuetype":{"name":"Bug"},"status":{"name":"Done"},"priority":{"name":"Low"},
                 "assignee":{"displayName":"Kim"},"reporter":{"displayName":"Lee"},
                 "created":"c","updated":"u","description":{"type":"doc","content":[
                   {"type":"paragraph","content":[{"type":"text","text":"plain "},
                                                  {"type":"text","text":"bold","marks":[]}]},
                   {"type":"paragraph","content":[]},
                   {"type":"bulletList","content":[{"type":"listItem","content":[
                     {"type":"paragraph","content":[{"type":"text","text":"deep"}]}]}]},
                   {"type":"paragraph","content":[{"type":"hardBreak"},{"type":"text","text":"two"}]}]}}})"),
             "GET /rest/api/3/issue/A%2FB%3Fc%20d", headers(std::nullopt), "",
             "ok: A-1: S\n유형: Bug | 상태: Done | 우선순위: Low\n담당자: Kim | 보고자: "
             "Lee\n생성일: "
             "c\n수정일: u\n\n설명:\nplain \nbold\ntwo"},
            {"jira_get_issue", R"({"issue_key":"P-1"})",
             FakeReply::json(200, R"({"key":"P-1","fields":{"assignee":null,"description":null}})"),
             "GET /rest/api/3/issue/P-1", headers(std::nullopt), "",
             "ok: P-1: \n유형:  | 상태:  | 우선순위: \n담당자: 미할당 | 보고자: \n생성일: "
             "\n수정일: "
             "\n\n설명:\n"},
            {"jira_create_issue",
             R"({"project_key":"P","summary":"S","description":"","issue_type":5})",
             FakeReply::json(
                 201, R"({"key":"P-9","id":"10009","self":"https://s/rest/api/3/issue/10009"})"),
             "POST /rest/api/3/issue", headers(create.size()), create,
             "ok: 이슈 생성 완료\nKey: P-9\nID: 10009\nURL: https://s/rest/api/3/issue/10009"},
            {"jira_update_issue", R"({"issue_key":"P-1","summary":"new","description":4})",
             FakeReply::text(204, "", ""), "PUT /rest/api/3/issue/P-1",
             headers(summary_only.size()), summary_only, "ok: 이슈 수정 완료 (P-1)"},
            {"jira_update_issue", R"({"issue_key":"P-1","description":"a\nb"})",
             FakeReply::text(204, "", ""), "PUT /rest/api/3/issue/P-1",
             headers(description_only.size()), description_only, "ok: 이슈 수정 완료 (P-1)"},
            {"jira_add_comment", R"({"issue_key":"P-1","comment":"hi"})",
             FakeReply::json(201, R"({"id":"100"})"), "POST /rest/api/3/issue/P-1/comment",
             headers(comment.size()), comment, "ok: 댓글 추가 완료 (P-1, 댓글 ID: 100)"},
            {"jira_add_comment", R"({"issue_key":"P-1","comment":"hi"})",
             FakeReply::text(201, "text/plain", ""), "POST /rest/api/3/issue/P-1/comment",
             headers(comment.size()), comment,
             "failure: API 호출 실패: error decoding response body for url (" +
                 api.url("/rest/api/3/issue/P-1/comment") + ")"},
            {"jira_get_issue", R"({"issue_key":"P-1"})",
             FakeReply::json(401, R"({"errorMessages":["no"]})"), "GET /rest/api/3/issue/P-1",
             headers(std::nullopt), "",
             R"(failure: API 호출 실패: HTTP 401 Unauthorized: {"errorMessages":["no"]})"},
        });
}

// The server joins the stored address and its own path without tidying either, so one trailing
// slash gives a double slash in the target.
TEST_F(JiraServerTest, TheStoredAddressIsUsedAsItIs) {
    store_site(api.base() + "/");
    api.on_request([](const RecordedRequest&) { return FakeReply::json(200, R"({"key":"P-1"})"); });
    EXPECT_TRUE(call(jira, "jira_get_issue", args_of(R"({"issue_key":"P-1"})")));
    // ASSERT stops the test here when nothing arrived, since the next line reads the first
    // element.
    ASSERT_EQ(api.requests().size(), 1u);
    EXPECT_EQ(api.requests()[0].target, "//rest/api/3/issue/P-1");
}

// Saved through the token dialog with trailing slashes, the address checks valid and the tools
// reach the same site.
TEST_F(JiraServerTest, AnAddressSavedWithTrailingSlashesWorks) {
    // Saving replaces the file from SetUp and drops all three slashes. The tidying therefore
    // belongs to the save step, as the test before shows that the server itself does none.
    ASSERT_TRUE(save_service_token(
        "jira", {{"url", api.base() + "///"}, {"email", "a@b.c"}, {"token", "tok"}}));
    api.on_request([](const RecordedRequest&) { return FakeReply::json(200, R"({"key":"P-1"})"); });
    EXPECT_TRUE(call(jira, "jira_get_issue", args_of(R"({"issue_key":"P-1"})")));
    ASSERT_EQ(api.requests().size(), 1u);
    EXPECT_EQ(api.requests()[0].target, "/rest/api/3/issue/P-1");
}

// A redirect to a site that does not answer fails as a request without answer.
TEST_F(JiraServerTest, ARedirectToNoAnswerIsARequestFailure) {
    const std::string gone =
        "http://127.0.0.1:" + std::to_string(nuvrel_core::testing::refused_loopback_port()) + "/x";
    // Both kinds of redirect are followed for a GET, so both must end in the same failure.
    for (int status : {302, 307}) {
        api.on_request([&](const RecordedRequest&) { return FakeReply::redirect(gone, status); });
        // The message names the address first asked for, not the target of the redirect.
        EXPECT_EQ(shown(call(jira, "jira_get_issue", args_of(R"({"issue_key":"P-1"})"))),
                  "failure: API 호출 실패: error sending request for url (" +
                      api.url("/rest/api/3/issue/P-1") + ")")
            << status;
    }
}

// Arguments are checked before the configuration is read, and the configuration before any request
// is sent. The test walks through these stages in turn: bad arguments without a file, good
// arguments without a file, then good arguments with a broken file.
TEST_F(JiraServerTest, ArgumentsComeBeforeTheConfiguration) {
    remove_token("jira-config.json");
    // A value of the wrong type counts as missing, so a jql of 1 is reported as required and a
    // summary of 1 leaves nothing to update. Tool names are case-sensitive, which makes
    // "Jira_get_issue" unknown.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"jira_search_issues", R"({"jql":1})"},
        {"jira_get_issue", "{}"},
        {"jira_create_issue", R"({"summary":"s"})"},
        {"jira_create_issue", R"({"project_key":"P"})"},
        {"jira_update_issue", R"({"issue_key":"P-1","summary":1})"},
        {"jira_add_comment", R"({"issue_key":"P-1"})"},
        {"jira_add_comment", R"({"comment":"c"})"},
        {"Jira_get_issue", "{}"},
    };
    // The results are gathered and compared as one list, so a failure shows every row at once. The
    // expected texts below must keep the order of the cases.
    std::vector<std::string> got;
    for (const auto& [tool, args] : cases)
        got.push_back(shown(call(jira, tool, args_of(args))));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "failure: 잘못된 인자: jql이 필요합니다",
                       "failure: 잘못된 인자: issue_key가 필요합니다",
                       "failure: 잘못된 인자: project_key가 필요합니다",
                       "failure: 잘못된 인자: summary가 필요합니다",
                       "failure: 잘못된 인자: summary 또는 description 중 하나 이상이 필요합니다",
                       "failure: 잘못된 인자: comment가 필요합니다",
                       "failure: 잘못된 인자: issue_key가 필요합니다",
                       "failure: 알 수 없는 도구: Jira_get_issue",
                   }));

    // These arguments are valid, so the calls below get past the argument check and meet the
    // configuration.
    auto get = args_of(R"({"issue_key":"P-1"})");
    EXPECT_EQ(shown(call(jira, "jira_get_issue", get)),
              "failure: 인증 필요: Jira 설정이 없습니다. ~/.nuvrel/jira-config.json에 설정을 "
              "저장하세요\n형식: { \"url\": \"https://your-site.atlassian.net\", \"email\": "
              "\"you@example.com\", \"token\": \"ATATT3x...\" }");
    // The first content is not JSON; the second is, but has no email. Both count as a parsing
    // failure, unlike the missing file above, which asks for authentication.
    for (const char* content : {"{not json s3cr3t", R"({"url":"u","token":"s3cr3t"})"}) {
        write_token("jira-config.json", content);
        std::string failure = shown(call(jira, "jira_get_issue", get));
        // Only the start is compared, as the rest is the detail of the particular parsing error.
        EXPECT_TRUE(failure.starts_with("failure: 내부 에러: Jira 설정 파싱 실패: ")) << failure;
        // The stored token must not leak into the message, which a parser quoting its input would
        // cause.
        EXPECT_EQ(failure.find("s3cr3t"), std::string::npos);
    }
    EXPECT_TRUE(api.requests().empty());
}

TEST(JiraDocuments, TextToDocumentAndBack) {
    // A newline stays inside the single text node; it does not start a new paragraph.
    EXPECT_EQ(json::to_string(text_to_adf("a\nb")), doc("a\\nb"));
    // The round trip must give back the exact text, including an empty one and a trailing newline.
    for (const char* text : {"", "one", "two\nlines\n"})
        EXPECT_EQ(adf_to_text(text_to_adf(text)), text);
    // Reading a document is lenient: null, or content that is not an array, gives empty text, and
    // a text of 1 is skipped without leaving a blank line. Nodes are joined by one newline whether
    // they share a block or not, so "a" and "b" in one paragraph look the same as two paragraphs.
    const std::vector<std::pair<std::string, std::string>> documents = {
        {"null", ""},
        {R"({"content":{}})", ""},
        {R"({"content":[{"content":"x"},{"content":[{"text":"a"},{"text":1},{"text":"b"}]}]})",
         "a\nb"},
        {R"({"content":[{"content":[{"text":"p1"}]},{"content":[{"text":"p2"}]}]})", "p1\np2"},
    };
    for (const auto& [document, text] : documents)
        EXPECT_EQ(adf_to_text(json::parse(document).value()), text) << document;
    EXPECT_EQ(jira_basic_auth({.url = "u", .email = "a@b.c", .token = "tok"}),
              "Basic YUBiLmM6dG9r");
}

TEST(JiraCatalogue, ToolsAndServerInfo) {
    // No configuration is written here, so building the server and listing its tools must work
    // without one.
    auto jira = make_jira_server(HttpClient::create());
    // Three tools take the same issue_key parameter, so its expected schema is written once and
    // spliced in.
    const std::string key =
        R"j("issue_key":{"type":"string","description":"이슈 키 (예: PROJ-123)"})j";
    // Compares the whole catalogue, so a new tool, another order or a changed description, default
    // or hint fails here and has to be entered in this text.
    EXPECT_EQ(tools_json(*jira), compact(R"j([
  {"name":"jira_search_issues","description":"JQL로 Jira 이슈 검색",
   "annotations":{"title":"Jira 이슈 검색","readOnlyHint":true,"destructiveHint":false,
                  "idempotentHint":true,"openWorldHint":true},
   "inputSchema":{"type":"object","required":["jql"],"properties":{
     "jql":{"type":"string","description":"JQL 쿼리 (예: project = PROJ AND status = Open)"},
     "max_results":{"type":"number","default":10,"description":"최대 결과 수 (기본값: 10)"}}}},
  {"name":"jira_get_issue","description":"Jira 이슈 상세 조회",
   "annotations":{"title":"Jira 이슈 상세","readOnlyHint":true,"destructiveHint":false,
                  "idempotentHint":true,"openWorldHint":true},
   "inputSchema":{"type":"object","required":["issue_key"],"properties":{)j" +
                                         key + R"j(}}},
  {"name":"jira_create_issue","description":"Jira 이슈 생성",
   "annotations":{"title":"Jira 이슈 생성","readOnlyHint":false,"destructiveHint":false,
                  "idempotentHint":false,"openWorldHint":true},
   "inputSchema":{"type":"object","required":["project_key","summary"],"properties":{
     "description":{"type":"string","description":"이슈 설명 (선택)"},
     "issue_type":{"type":"string","default":"Task","description":"이슈 유형 (기본값: Task)"},
     "project_key":{"type":"string","description":"프로젝트 키 (예: PROJ)"},
     "summary":{"type":"string","description":"이슈 제목"}}}},
  {"name":"jira_update_issue","description":"Jira 이슈 수정 (제목, 설명)",
   "annotations":{"title":"Jira 이슈 수정","readOnlyHint":false,"destructiveHint":false,
                  "idempotentHint":true,"openWorldHint":true},
   "inputSchema":{"type":"object","required":["issue_key"],"properties":{
     "description":{"type":"string","description":"수정할 설명 (선택)"},)j" +
                                         key + R"j(,
     "summary":{"type":"string","description":"수정할 제목 (선택)"}}}},
  {"name":"jira_add_comment","description":"Jira 이슈에 댓글 추가",
   "annotations":{"title":"Jira 댓글 추가","readOnlyHint":false,"destructiveHint":false,
                  "idempotentHint":false,"openWorldHint":true},
   "inputSchema":{"type":"object","required":["issue_key","comment"],"properties":{
     "comment":{"type":"string","description":"댓글 내용"},)j" +
                                         key + R"j(}}}
])j"));
    // The protocol and server versions are literals, so raising either in the server means
    // changing them here as well.
    EXPECT_EQ(json::to_string(json::to_value(jira->server_info())),
              compact(R"j({"protocolVersion":"2025-03-26",
        "capabilities":{"tools":{"listChanged":false}},
        "serverInfo":{"name":"Jira (내장)","version":"0.2.13"},
        "instructions":"Nuvrel 내장 Jira MCP 서버 — Basic Auth (email:token) 기반 인증"})j"));
}

}  // namespace
