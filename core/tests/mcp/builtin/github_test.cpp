// The GitHub server against a scripted REST API on loopback.
#include "mcp/builtin/github.hpp"

#include "service_test_support.hpp"

using namespace builtin_test;
using namespace nuvrel_core::mcp::builtin;

namespace {

// Runs the GitHub server's tools against a scripted REST API and compares both sides exactly: the
// requests that leave and the text that comes back. The fixture stores a token file before each
// test and points the server at the fake API's address. A call then goes from JSON arguments to a
// recorded request, and from the scripted reply to a text starting with "ok: " or "failure: ". The
// catalogue test needs neither token nor fake API, as it only asks the server to describe itself.
class GitHubServerTest : public ServiceHome {
protected:
    void SetUp() override {
        // The base goes first, so that the token is written into the home it sets up.
        ServiceHome::SetUp();
        // The stored text ends in a newline and spaces, yet the expected header is exactly "Bearer
        // ghp_1": the server has to trim what it reads.
        write_token("github-token.txt", "ghp_1\n  ");
    }
    // Must stay declared above the server, whose initializer calls api.base(). Members are
    // initialised in declaration order, and destroyed in reverse, so the server also goes before
    // the API it talks to.
    FakeHttpServer api;
    // Built with the fixture, before SetUp writes the token. The calls still carry it, so the
    // token is read when a call needs it, not at construction.
    std::shared_ptr<BuiltinHandler> github =
        make_github_server(HttpClient::create({.user_agent = std::string("nuvrel")}), api.base());
};

// Compared as a whole list, so an extra, missing or reordered header fails the test.
const std::vector<std::string> kGetHeaders = {"User-Agent: nuvrel", "Authorization: Bearer ghp_1",
                                              "Accept: application/vnd.github+json",
                                              "X-GitHub-Api-Version: 2022-11-28"};

// Extends a copy of the GET headers in the order they are sent. The length is the body's size in
// bytes, not in characters.
std::vector<std::string> post_headers(std::size_t length) {
    auto h = kGetHeaders;
    h.push_back("Content-Type: application/json");
    h.push_back("Content-Length: " + std::to_string(length));
    return h;
}

// Each row gives the tool, its arguments, the reply, the request line, the headers, the request
// body and the shown text. Values placed in a path are percent-encoded, so the owner "a/b" becomes
// a%2Fb and stays one path segment.
TEST_F(GitHubServerTest, RequestsAndTexts) {
    // What is left of labels ["x",1,"y"] and body 3: the number among the labels is dropped, and a
    // body that is not a string is not sent.
    const std::string labels_body = R"({"labels":["x","y"],"title":"T"})";
    // An empty body string is still sent, but labels given as a plain string are left out, since
    // only an array is accepted.
    const std::string empty_body = R"({"body":"","title":"T"})";
    // "2/1234" is the number of items received over total_count, which reads as 0 when absent. A
    // max_results of 500 or 0 is passed on as it is, while -1 and 2.5 fall back to 10. In a search
    // result the mere presence of pull_request, even null, marks a [PR]. After a create, the title
    // comes from the arguments but number and URL from the reply, so "{}" shows "#0: T" with an
    // empty URL.
    run_exchanges(
        api, github,
        {
            {"github_search_repos", R"({"query":"repo:a/b is:open"})",
             FakeReply::json(200, R"({"total_count":1234,"items":[
                 {"full_name":"a/b","stargazers_count":5,"language":"C++",
                  "description":"fast","html_url":"https://h/a/b"},
                 {"description":null}]})"),
             "GET /search/repositories?q=repo%3Aa%2Fb%20is%3Aopen&per_page=10", kGetHeaders, "",
             "ok: 저장소 검색 결과 (2/1234건):\n\na/b (5 stars, C++)\nfast\nhttps://h/a/b"
             "\n\n---\n\n (0 stars, )\n(설명 없음)\n"},
            {"github_search_issues", R"({"query":"한","max_results":500})",
             FakeReply::json(200, R"({"items":[
                 {"number":3,"title":"fix","state":"open","user":{"login":"kim"},
                  "html_url":"https://h/3","pull_request":null},
                 {"number":4,"title":"bug","state":"closed","user":"lee"}]})"),
             "GET /search/issues?q=%ED%95%9C&per_page=500", kGetHeaders, "",
             "ok: 이슈/PR 검색 결과 (2/0건):\n\n[PR] #3: fix\n상태: open | 작성자: kim\n"
             "https://h/3\n\n---\n\n[Issue] #4: bug\n상태: closed | 작성자: \n"},
            {"github_search_repos", R"({"query":"x","max_results":-1})",
             FakeReply::json(200, R"({"total_count":5,"items":[]})"),
             "GET /search/repositories?q=x&per_page=10", kGetHeaders, "",
             "ok: 검색 결과가 없습니다."},
            {"github_search_repos", R"({"query":"x","max_results":2.5})",
             FakeReply::json(401, R"({"message":"Bad credentials"})"),
             "GET /search/repositories?q=x&per_page=10", kGetHeaders, "",
             R"(failure: API 호출 실패: HTTP 401 Unauthorized: {"message":"Bad credentials"})"},
            {"github_create_issue",
             R"({"owner":"a/b","repo":"r","title":"T","labels":["x",1,"y"],"body":3})",
             FakeReply::json(201, R"({"number":7,"html_url":"https://h/7"})"),
             "POST /repos/a%2Fb/r/issues", post_headers(labels_body.size()), labels_body,
             "ok: 이슈 생성 완료\n#7: T\nURL: https://h/7"},
            {"github_create_issue",
             R"({"owner":"o","repo":"r","title":"T","labels":"x","body":""})",
             FakeReply::json(201, "{}"), "POST /repos/o/r/issues", post_headers(empty_body.size()),
             empty_body, "ok: 이슈 생성 완료\n#0: T\nURL: "},
            {"github_list_prs", R"({"owner":"o","repo":"r","state":"closed"})",
             FakeReply::json(200, "[]"), "GET /repos/o/r/pulls?state=closed&per_page=10",
             kGetHeaders, "", "ok: PR이 없습니다 (state: closed)."},
            {"github_list_prs", R"({"owner":"o","repo":"r","max_results":0})",
             FakeReply::json(200, R"([
                 {"number":9,"title":"wip","draft":true,"state":"open","user":{"login":"kim"},
                  "head":{"ref":"feat"},"base":{"ref":"main"},"html_url":"https://h/9"},
                 {"number":8,"title":"done","draft":null}])"),
             "GET /repos/o/r/pulls?state=open&per_page=0", kGetHeaders, "",
             "ok: PR 목록 (open, 2건):\n\n#9: wip [Draft]\n상태: open | 작성자: kim | feat -> "
             "main\nhttps://h/9\n\n---\n\n#8: done\n상태:  | 작성자:  |  -> \n"},
        });
}

TEST_F(GitHubServerTest, AnIssueWithItsComments) {
    // Captured by reference, so flipping it later changes the script without installing a new one.
    bool comments_fail = false;
    api.on_request([&comments_fail](const RecordedRequest& r) {
        // Targets are compared in encoded form, the repo "r/x" arriving as r%2Fx. Other targets
        // fall through to the comments reply, which is why the second request line is checked
        // separately below.
        if (r.target == "/repos/o/r%2Fx/issues/12")
            return FakeReply::json(200, R"({"title":"Crash","state":"open","body":null,
                "user":{"login":"kim"},"labels":[{"name":"bug"},{"id":1},{"name":"p1"}],
                "created_at":"2024-01-01","updated_at":"2024-01-02","html_url":"https://h/12"})");
        // A reply body that is not JSON is fine here, as it is carried into the error text
        // unparsed.
        if (comments_fail) return FakeReply::json(403, "rate limited");
        // The second comment has neither date nor user, and shows as "[] :" followed by its body.
        return FakeReply::json(200, R"([{"created_at":"c1","user":{"login":"lee"},"body":"me too"},
                                         {"body":"second"}])");
    });
    auto args = args_of(R"({"owner":"o","repo":"r/x","number":12})");
    // The label without a name is skipped, and a null body gives the placeholder text. This issue
    // carries no "comments" total, so the heading simply counts the two received.
    EXPECT_EQ(
        shown(call(github, "github_get_issue", args)),
        "ok: [Issue] #12: Crash\n상태: open | 작성자: kim | 라벨: bug, p1\n생성일: 2024-01-01 | "
        "수정일: 2024-01-02\nURL: https://h/12\n\n본문:\n(내용 없음)\n\n댓글 (2개):\n\n[c1] "
        "lee:\nme too\n\n---\n\n[] :\nsecond");
    // The issue is fetched first, then its comments: one call, two requests, both with the same
    // headers.
    auto requests = api.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method + " " + requests[1].target,
              "GET /repos/o/r%2Fx/issues/12/comments");
    EXPECT_EQ(requests[1].header_lines(), kGetHeaders);

    // The issue was read, but without its comments the call fails as a whole.
    comments_fail = true;
    EXPECT_EQ(shown(call(github, "github_get_issue", args)),
              "failure: API 호출 실패: HTTP 403 Forbidden: rate limited");

    // 45 comments, of which one request gives the first 30: the text says there are more.
    api.on_request([](const RecordedRequest& r) {
        // The total of 45 comes with the issue itself. That is how the text can tell that the 30
        // comments received are not all of them.
        if (r.target == "/repos/o/r%2Fx/issues/12")
            return FakeReply::json(200, R"({"title":"Busy","state":"open","comments":45})");
        std::string page = "[";
        // Builds the bodies c1 to c30, with a comma before each one but the first.
        for (int i = 1; i <= 30; ++i)
            page += (i > 1 ? "," : "") + std::string(R"({"body":"c)") + std::to_string(i) + "\"}";
        return FakeReply::json(200, page + "]");
    });
    const std::string busy = shown(call(github, "github_get_issue", args));
    // The newline after "c1" matters: without it the pattern would also match a list starting at
    // c10.
    EXPECT_NE(busy.find("\n\n댓글 30개 표시 (더 있음):\n\n[] :\nc1\n"), std::string::npos) << busy;
    // The last comment ends the text, so the remark about further comments stands in the heading
    // alone.
    EXPECT_TRUE(busy.ends_with("[] :\nc30")) << busy;
}

TEST_F(GitHubServerTest, ArgumentsComeBeforeTheToken) {
    // With no token stored, any call that gets past its argument checks shows the authentication
    // error, which makes the order of the checks visible.
    remove_token("github-token.txt");
    // Arguments are checked in turn: owner, repo, then number or title. A number given as "12",
    // 1.5 or -3 is reported like a missing one. Only github_list_prs has complete arguments here,
    // so it alone gets as far as the token.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"github_get_issue", "{}"},
        {"github_get_issue", R"({"owner":"o"})"},
        {"github_get_issue", R"({"owner":"o","repo":"r","number":"12"})"},
        {"github_get_issue", R"({"owner":"o","repo":"r","number":1.5})"},
        {"github_get_issue", R"({"owner":"o","repo":"r","number":-3})"},
        {"github_create_issue", R"({"owner":"o","repo":"r"})"},
        {"github_search_issues", R"({"query":5})"},
        {"github_list_prs", R"({"owner":"o","repo":"r"})"},
        {"github_search_repo", "{}"},
        {"GITHUB_list_prs", "{}"},
    };
    std::vector<std::string> got;
    for (const auto& [tool, args] : cases)
        got.push_back(shown(call(github, tool, args_of(args))));
    const std::string no_token =
        "failure: 인증 필요: GitHub 토큰이 없습니다. ~/.nuvrel/github-token.txt에 Personal Access "
        "Token을 저장하세요";
    // The order follows the cases above, so a new case needs its line at the same place. Unknown
    // names are reported although no token exists, so the tool name is checked before the token as
    // well.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "failure: 잘못된 인자: owner가 필요합니다",
                       "failure: 잘못된 인자: repo가 필요합니다",
                       "failure: 잘못된 인자: number가 필요합니다",
                       "failure: 잘못된 인자: number가 필요합니다",
                       "failure: 잘못된 인자: number가 필요합니다",
                       "failure: 잘못된 인자: title이 필요합니다",
                       "failure: 잘못된 인자: query가 필요합니다",
                       no_token,
                       "failure: 알 수 없는 도구: github_search_repo",
                       "failure: 알 수 없는 도구: GITHUB_list_prs",
                   }));
    // None of these failures may cost a request.
    EXPECT_TRUE(api.requests().empty());
}

TEST(GitHubCatalogue, ToolsAndServerInfo) {
    // No fake API is needed, because no tool is called.
    auto github = make_github_server(HttpClient::create());
    // These fragments are spliced into several schemas below, so a changed wording has to be the
    // same for each tool that uses it.
    const std::string owner_repo =
        R"j("owner":{"type":"string","description":"저장소 소유자"},"repo":{"type":"string","description":"저장소 이름"})j";
    const std::string max_results =
        R"j("max_results":{"type":"number","default":10,"description":"최대 결과 수 (기본값: 10)"})j";
    // Shared by the tools that only read. github_create_issue spells out its own hints, with
    // read-only and idempotent false, as repeating the call creates another issue.
    const std::string reading =
        R"j("readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":true)j";
    // The order of the tools and of each "required" list is part of the comparison, as both are
    // arrays.
    EXPECT_EQ(tools_json(*github), compact(R"j([
  {"name":"github_search_repos","description":"GitHub 저장소 검색",
   "annotations":{"title":"GitHub 저장소 검색",)j" +
                                           reading + R"j(},
   "inputSchema":{"type":"object","required":["query"],"properties":{)j" +
                                           max_results + R"j(,
     "query":{"type":"string","description":"검색 쿼리 (GitHub 검색 문법 지원)"}}}},
  {"name":"github_search_issues","description":"GitHub 이슈/PR 검색",
   "annotations":{"title":"GitHub 이슈/PR 검색",)j" +
                                           reading + R"j(},
   "inputSchema":{"type":"object","required":["query"],"properties":{)j" +
                                           max_results + R"j(,
     "query":{"type":"string","description":"검색 쿼리 (예: repo:owner/name is:open label:bug)"}}}},
  {"name":"github_get_issue","description":"GitHub 이슈/PR 상세 조회 (댓글 포함)",
   "annotations":{"title":"GitHub 이슈/PR 상세",)j" +
                                           reading + R"j(},
   "inputSchema":{"type":"object","required":["owner","repo","number"],"properties":{
     "number":{"type":"number","description":"이슈/PR 번호"},)j" +
                                           owner_repo + R"j(}}},
  {"name":"github_create_issue","description":"GitHub 이슈 생성",
   "annotations":{"title":"GitHub 이슈 생성","readOnlyHint":false,"destructiveHint":false,
                  "idempotentHint":false,"openWorldHint":true},
   "inputSchema":{"type":"object","required":["owner","repo","title"],"properties":{
     "body":{"type":"string","description":"이슈 본문 (선택)"},
     "labels":{"type":"array","items":{"type":"string"},"description":"라벨 목록 (선택)"},
     )j" + owner_repo + R"j(,"title":{"type":"string","description":"이슈 제목"}}}},
  {"name":"github_list_prs","description":"GitHub PR 목록 조회",
   "annotations":{"title":"GitHub PR 목록",)j" +
                                           reading + R"j(},
   "inputSchema":{"type":"object","required":["owner","repo"],"properties":{)j" +
                                           max_results + R"j(,)j" + owner_repo + R"j(,
     "state":{"type":"string","default":"open","description":"PR 상태 (open, closed, all, 기본값: open)"}}}}
])j"));
    // The version is a literal here, so it has to change together with the program's version. The
    // expected text is laid out for reading and passes through compact before it is compared.
    EXPECT_EQ(json::to_string(json::to_value(github->server_info())),
              compact(R"j({"protocolVersion":"2025-03-26",
        "capabilities":{"tools":{"listChanged":false}},
        "serverInfo":{"name":"GitHub (내장)","version":"0.2.13"},
        "instructions":"Nuvrel 내장 GitHub MCP 서버 — Personal Access Token 기반 인증"})j"));
}

}  // namespace
