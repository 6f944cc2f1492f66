/*
 * Offers GitHub's REST API as five tools: repository search, issue search, one issue with its
 * comments, issue creation and a pull request list. A tool method checks its required arguments,
 * then reads the token, then calls request, which adds the API base, the bearer token and GitHub's
 * headers and yields parsed JSON or a BuiltinError. Errors are returned as they come, and a good
 * reply is laid out as Korean text. The token is passed down as an argument from the method that
 * read it.
 */
#include "mcp/builtin/github.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"
#include "log/log.hpp"
#include "mcp/builtin/helpers.hpp"
#include "mcp/builtin/server_info.hpp"
#include "mcp/builtin/service_request.hpp"

namespace nuvrel_core::mcp::builtin {
namespace {

constexpr const char* kGithubLog = "nuvrel_core::mcp::builtin::github";
constexpr const char* kNoToken =
    "GitHub 토큰이 없습니다. ~/.nuvrel/github-token.txt에 "
    "Personal Access Token을 저장하세요";
constexpr const char* kSeparator = "\n\n---\n\n";

json::Result<std::string, BuiltinError> read_github_token() {
    return read_service_token("github", kNoToken);
}

// The default here is what the schema tells the caller; search and list_prs apply their own
// value_or(10), so the three places have to change together.
PropertySpec max_results_property() {
    return {.name = "max_results",
            .type = "number",
            .description = "최대 결과 수 (기본값: 10)",
            .default_value = json::JsonValue::from_u64(10)};
}

std::string login_of(const json::JsonValue& v) {
    return text_of(member_of(v, "user"), "login");
}

// GitHub's issue endpoints return pull requests as issues and mark them with a pull_request
// member, so the presence of that member decides, not its value.
const char* kind_of(const json::JsonValue& item) {
    return item.contains("pull_request") ? "PR" : "Issue";
}

// owner and repo as two encoded path segments.
std::string repo_path(const std::string& owner, const std::string& repo) {
    // Encoding each name by itself keeps a slash inside one from adding a path segment: with
    // percent-encoding, an owner "a/b" stays one segment, "a%2Fb".
    return "/repos/" + url_encode(owner) + "/" + url_encode(repo);
}

}  // namespace

std::vector<GitHubServer::Tool> GitHubServer::tools() const {
    // Shared by the four tools that only send GET requests; the tool that creates an issue sets
    // its own hints.
    const ToolHints reading{.read_only = true, .idempotent = true, .open_world = true};
    auto owner = string_property("owner", "저장소 소유자");
    auto repo = string_property("repo", "저장소 이름");
    std::vector<Tool> tools;
    tools.push_back(
        {tool_definition(
             "github_search_repos", "GitHub 저장소 검색",
             object_schema({max_results_property(),
                            string_property("query", "검색 쿼리 (GitHub 검색 문법 지원)")},
                           std::vector<std::string>{"query"}),
             "GitHub 저장소 검색", reading),
         &GitHubServer::search_repos});
    tools.push_back(
        {tool_definition(
             "github_search_issues", "GitHub 이슈/PR 검색",
             object_schema(
                 {max_results_property(),
                  string_property("query", "검색 쿼리 (예: repo:owner/name is:open label:bug)")},
                 std::vector<std::string>{"query"}),
             "GitHub 이슈/PR 검색", reading),
         &GitHubServer::search_issues});
    tools.push_back(
        {tool_definition(
             "github_get_issue", "GitHub 이슈/PR 상세 조회 (댓글 포함)",
             object_schema(
                 {{.name = "number", .type = "number", .description = "이슈/PR 번호"}, owner, repo},
                 std::vector<std::string>{"owner", "repo", "number"}),
             "GitHub 이슈/PR 상세", reading),
         &GitHubServer::get_issue});
    // Neither read-only nor idempotent: a repeated call would open a second issue with the same
    // title.
    tools.push_back(
        {tool_definition("github_create_issue", "GitHub 이슈 생성",
                         object_schema({string_property("body", "이슈 본문 (선택)"),
                                        {.name = "labels",
                                         .type = "array",
                                         .description = "라벨 목록 (선택)",
                                         .items_type = "string"},
                                        owner,
                                        repo,
                                        string_property("title", "이슈 제목")},
                                       std::vector<std::string>{"owner", "repo", "title"}),
                         "GitHub 이슈 생성", {.open_world = true}),
         &GitHubServer::create_issue});
    tools.push_back(
        {tool_definition("github_list_prs", "GitHub PR 목록 조회",
                         object_schema({max_results_property(),
                                        owner,
                                        repo,
                                        {.name = "state",
                                         .type = "string",
                                         .description = "PR 상태 (open, closed, all, 기본값: open)",
                                         .default_value = json::JsonValue("open")}},
                                       std::vector<std::string>{"owner", "repo"}),
                         "GitHub PR 목록", reading),
         &GitHubServer::list_prs});
    return tools;
}

// The strings are taken by value so that they live in the coroutine frame while the request is
// under way. The path is appended to the API base as it stands, so it must begin with a slash and
// have its query values encoded already. A body of nullopt is what the GET callers pass.
runtime::Task<json::Result<json::JsonValue, BuiltinError>> GitHubServer::request(
    std::string method, std::string path, std::string token,
    std::optional<json::JsonValue> body) const {
    // The version header asks for a fixed REST API version, so that the member names read in this
    // code do not shift when GitHub changes its default.
    auto req = bearer_request(
        std::move(method), api_base_ + path, token,
        {{"Accept", "application/vnd.github+json"}, {"X-GitHub-Api-Version", "2022-11-28"}}, body);
    co_return co_await send_for_json(client_, std::move(req));
}

// Holds the work of both search tools. The issues flag picks the endpoint, the layout of an entry
// and the heading; the rest is common, because both replies are objects with items and
// total_count.
runtime::Task<ToolOutcome> GitHubServer::search(ToolArguments args, bool issues) const {
    auto query = required_string(args, "query", "query가 필요합니다");
    if (!query) co_return query.error();
    // Sent as the page size, and one page is fetched. GitHub caps a page at 100 entries, so a
    // max_results of 500 shows 100 at most.
    const std::uint64_t per_page = optional_count(args, "max_results").value_or(10);
    auto token = read_github_token();
    if (!token) co_return token.error();

    auto answer = co_await request(
        "GET",
        fmt::format("/search/{}?q={}&per_page={}", issues ? "issues" : "repositories",
                    url_encode(*query), per_page),
        std::move(*token), std::nullopt);
    if (!answer) co_return answer.error();
    // Bound by reference, so answer has to stay in place until the entries and the heading are
    // built.
    const json::JsonArray& items = array_of(*answer, "items");
    if (items.empty()) co_return text_result("검색 결과가 없습니다.");
    std::vector<std::string> entries;
    for (const auto& item : items) {
        if (issues)
            entries.push_back(fmt::format("[{}] #{}: {}\n상태: {} | 작성자: {}\n{}", kind_of(item),
                                          count_of(item, "number"), text_of(item, "title"),
                                          text_of(item, "state"), login_of(item),
                                          text_of(item, "html_url")));
        else
            entries.push_back(fmt::format(
                "{} ({} stars, {})\n{}\n{}", text_of(item, "full_name"),
                count_of(item, "stargazers_count"), text_of(item, "language"),
                text_of(item, "description", "(설명 없음)"), text_of(item, "html_url")));
    }
    // The heading gives the entries shown and then GitHub's total: 10 items out of 532 matches
    // read "(10/532건)".
    co_return text_result(
        fmt::format("{} ({}/{}건):\n\n{}", issues ? "이슈/PR 검색 결과" : "저장소 검색 결과",
                    items.size(), count_of(*answer, "total_count"), join(entries, kSeparator)));
}

runtime::Task<ToolOutcome> GitHubServer::search_repos(ToolArguments args) const {
    co_return co_await search(std::move(args), false);
}

runtime::Task<ToolOutcome> GitHubServer::search_issues(ToolArguments args) const {
    co_return co_await search(std::move(args), true);
}

// Makes two requests in turn, the issue and then its comments, and a failure of either fails the
// whole call. Pull request numbers work as well, because GitHub numbers issues and pull requests
// in one sequence; for those, the comments are the ones in the conversation, not the review
// comments on code lines.
runtime::Task<ToolOutcome> GitHubServer::get_issue(ToolArguments args) const {
    auto owner = required_string(args, "owner", "owner가 필요합니다");
    if (!owner) co_return owner.error();
    auto repo = required_string(args, "repo", "repo가 필요합니다");
    if (!repo) co_return repo.error();
    auto number = optional_count(args, "number");
    if (!number) co_return BuiltinError::invalid_argument("number가 필요합니다");
    auto token = read_github_token();
    if (!token) co_return token.error();

    const std::string path = fmt::format("{}/issues/{}", repo_path(*owner, *repo), *number);
    // The token is copied for this request because the next one still needs it; the second
    // request, its last use, moves it.
    auto issue = co_await request("GET", path, *token, std::nullopt);
    if (!issue) co_return issue.error();
    auto comments = co_await request("GET", path + "/comments", std::move(*token), std::nullopt);
    if (!comments) co_return comments.error();

    // Stays empty when the reply is not an array, which the count comparison below then takes as
    // comments not shown.
    std::vector<std::string> shown;
    if (const json::JsonArray* list = comments->as_array())
        for (const auto& c : *list)
            shown.push_back(fmt::format("[{}] {}:\n{}", text_of(c, "created_at"), login_of(c),
                                        text_of(c, "body")));
    // One request gives the first page of comments; the issue counts them all.
    const bool more = count_of(*issue, "comments") > shown.size();
    // The test for more comes before the test for empty, so "댓글 없음" appears just when the issue
    // itself counts no comments. With GitHub's default page of 30, an issue that counts 45
    // comments reads "댓글 30개 표시 (더 있음)".
    std::string section =
        more ? fmt::format("댓글 {}개 표시 (더 있음):\n\n{}", shown.size(), join(shown, kSeparator))
        : shown.empty() ? "댓글 없음"
                        : fmt::format("댓글 ({}개):\n\n{}", shown.size(), join(shown, kSeparator));
    NUVREL_LOG_INFO(kGithubLog, "GitHub 이슈 조회 완료", {"owner", *owner}, {"repo", *repo},
                    {"number", *number});
    co_return text_result(
        fmt::format("[{}] #{}: {}\n상태: {} | 작성자: {} | 라벨: {}\n생성일: {} | 수정일: {}\nURL: "
                    "{}\n\n본문:\n{}"
                    "\n\n{}",
                    kind_of(*issue), *number, text_of(*issue, "title"), text_of(*issue, "state"),
                    login_of(*issue), join(collect_label_names(member_of(*issue, "labels")), ", "),
                    text_of(*issue, "created_at"), text_of(*issue, "updated_at"),
                    text_of(*issue, "html_url"), text_of(*issue, "body", "(내용 없음)"), section));
}

// Required arguments and the token are all checked before the request, so a call that fails on
// them creates nothing on GitHub.
runtime::Task<ToolOutcome> GitHubServer::create_issue(ToolArguments args) const {
    auto owner = required_string(args, "owner", "owner가 필요합니다");
    if (!owner) co_return owner.error();
    auto repo = required_string(args, "repo", "repo가 필요합니다");
    if (!repo) co_return repo.error();
    auto title = required_string(args, "title", "title이 필요합니다");
    if (!title) co_return title.error();
    auto body_text = optional_string(args, "body");
    const json::JsonValue* labels = optional_array(args, "labels");
    auto token = read_github_token();
    if (!token) co_return token.error();

    // The optional members are added just when the caller gave them, so GitHub can tell an absent
    // body or label list from an empty one.
    json::JsonValue body = json::JsonValue::object({{"title", *title}});
    if (body_text) body["body"] = *body_text;
    if (labels) {
        json::JsonValue names = json::JsonValue::array();
        for (auto& name : collect_string_array(*labels))
            names.push_back(json::JsonValue(std::move(name)));
        body["labels"] = std::move(names);
    }
    auto answer = co_await request("POST", repo_path(*owner, *repo) + "/issues", std::move(*token),
                                   std::move(body));
    if (!answer) co_return answer.error();
    // The number and the URL in the result come from GitHub's reply, whereas the title shown is
    // the caller's own argument.
    const std::uint64_t number = count_of(*answer, "number");
    NUVREL_LOG_INFO(kGithubLog, "GitHub 이슈 생성 완료", {"owner", *owner}, {"repo", *repo},
                    {"number", number});
    co_return text_result(fmt::format("이슈 생성 완료\n#{}: {}\nURL: {}", number, *title,
                                      text_of(*answer, "html_url")));
}

runtime::Task<ToolOutcome> GitHubServer::list_prs(ToolArguments args) const {
    auto owner = required_string(args, "owner", "owner가 필요합니다");
    if (!owner) co_return owner.error();
    auto repo = required_string(args, "repo", "repo가 필요합니다");
    if (!repo) co_return repo.error();
    // Passed on without a check against the three values the description names; GitHub decides
    // what to do with another one. Encoding keeps it within its own query parameter.
    const std::string state = optional_string(args, "state").value_or("open");
    const std::uint64_t per_page = optional_count(args, "max_results").value_or(10);
    auto token = read_github_token();
    if (!token) co_return token.error();

    auto answer =
        co_await request("GET",
                         fmt::format("{}/pulls?state={}&per_page={}", repo_path(*owner, *repo),
                                     url_encode(state), per_page),
                         std::move(*token), std::nullopt);
    if (!answer) co_return answer.error();
    // This endpoint answers with a bare array and no total, unlike search, so the count in the
    // heading is the number of entries on this page and not all the pull requests in that state.
    const json::JsonArray* prs = answer->as_array();
    // A reply that is not an array is answered in the same way as an empty list.
    if (!prs || prs->empty())
        co_return text_result(fmt::format("PR이 없습니다 (state: {}).", state));
    std::vector<std::string> entries;
    for (const auto& pr : *prs) {
        // The mark needs a draft member that is present and is the boolean true; an absent member
        // or one of another type leaves the title unmarked.
        const json::JsonValue* draft = pr.get("draft");
        // The arrow runs from the source branch to the target, as in "feature -> main".
        entries.push_back(
            fmt::format("#{}: {}{}\n상태: {} | 작성자: {} | {} -> {}\n{}", count_of(pr, "number"),
                        text_of(pr, "title"),
                        draft && draft->as_bool() == std::optional<bool>(true) ? " [Draft]" : "",
                        text_of(pr, "state"), login_of(pr), text_of(member_of(pr, "head"), "ref"),
                        text_of(member_of(pr, "base"), "ref"), text_of(pr, "html_url")));
    }
    NUVREL_LOG_INFO(kGithubLog, "GitHub PR 목록 조회 완료", {"owner", *owner}, {"repo", *repo},
                    {"state", state}, {"count", prs->size()});
    co_return text_result(
        fmt::format("PR 목록 ({}, {}건):\n\n{}", state, prs->size(), join(entries, kSeparator)));
}

// Taking the base URL as a parameter lets the same server talk to another host that offers this
// API.
std::shared_ptr<BuiltinHandler> make_github_server(std::shared_ptr<HttpClient> client,
                                                   std::string api_base) {
    return std::make_shared<GitHubServer>(std::move(client), std::move(api_base));
}

std::shared_ptr<BuiltinHandler> make_github_server() {
    // GitHub refuses API requests without a User-Agent header, so the client is given one. The API
    // base is left to the default argument of the overload above.
    return make_github_server(HttpClient::create({.user_agent = std::string("nuvrel")}));
}

McpServerConfig github_builtin_config() {
    return builtin_server_config("github", "GitHub");
}

}  // namespace nuvrel_core::mcp::builtin
