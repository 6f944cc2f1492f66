/*
 * Serves five Jira tools by turning their arguments into REST v3 requests and the JSON answers
 * into Korean text. Each handler checks its arguments, then calls request(), which loads the
 * configuration, adds Basic authorization and sends through the shared client_; the first failure
 * on that path becomes the tool's outcome. Plain text goes into Jira's document format through
 * text_to_adf and comes back through adf_to_text, which keeps only the text and not the structure.
 * The handlers keep no state between calls, so they share nothing but the client.
 */
#include "mcp/builtin/jira.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"
#include "log/log.hpp"
#include "mcp/builtin/helpers.hpp"
#include "mcp/builtin/server_info.hpp"
#include "mcp/builtin/service_request.hpp"
#include "mcp/builtin/service_tokens.hpp"
#include "model/parse.hpp"

namespace nuvrel_core::mcp::builtin {
namespace {

constexpr const char* kJiraLog = "nuvrel_core::mcp::builtin::jira";
constexpr const char* kNoConfig =
    "Jira 설정이 없습니다. ~/.nuvrel/jira-config.json에 설정을 저장하세요\n"
    "형식: { \"url\": \"https://your-site.atlassian.net\", \"email\": \"you@example.com\", "
    "\"token\": \"ATATT3x...\" }";
// Ends in a slash so that an encoded issue key can be appended directly; creating an issue uses
// the same path without the slash.
constexpr const char* kIssuePath = "/rest/api/3/issue/";

// Three tools share this property, and their handlers look the argument up as "issue_key", so the
// name must change in both places together.
PropertySpec issue_key_property() {
    return string_property("issue_key", "이슈 키 (예: PROJ-123)");
}

// The "name" (or other member) of a nested object, empty when either is missing.
std::string nested_text(const json::JsonValue& fields, std::string_view outer,
                        std::string_view inner, std::string_view fallback = {}) {
    // The fallback is passed to the inner lookup. The callers use it for the assignee, where "미할당"
    // stands for an issue nobody holds; the other fields keep the empty default.
    return text_of(member_of(fields, outer), inner, fallback);
}

}  // namespace

// Errors come in two kinds: a missing file is an authorization error that tells the user what to
// save, while an unknown path or unparsable content is an internal error.
json::Result<model::JiraConfig, BuiltinError> load_jira_config() {
    auto path = service_token_path("jira");
    if (!path) return json::unexpected(BuiltinError::internal(path.error()));
    auto content = read_token_file(*path);
    // Two levels are tested: the read itself may fail, or it may succeed with no content to give.
    // Both end in the setup instructions, and the double dereference further down relies on this
    // test.
    if (!content || !*content) return json::unexpected(BuiltinError::auth_required(kNoConfig));
    auto config = model::parse_jira_config(**content);
    // The parser's own message is appended, since the setup instructions alone would not tell the
    // user what is wrong in a file that exists.
    if (!config)
        return json::unexpected(
            BuiltinError::internal("Jira 설정 파싱 실패: " + config.error().display()));
    return std::move(*config);
}

// Joins email and token with a colon before encoding, so email "a" and token "b" give "Basic
// YTpi". Basic authorization splits at the first colon, so the token may contain one but the email
// may not.
std::string jira_basic_auth(const model::JiraConfig& config) {
    return "Basic " + base64_standard(config.email + ":" + config.token);
}

// Builds the tree from the inside out: text node, paragraph, document. Line breaks stay inside the
// single text node, so "a\nb" is still one paragraph.
json::JsonValue text_to_adf(std::string_view text) {
    using json::JsonValue;
    JsonValue node = JsonValue::object({{"text", std::string(text)}, {"type", "text"}});
    JsonValue paragraph =
        JsonValue::object({{"content", JsonValue::array({node})}, {"type", "paragraph"}});
    // The document format requires a root of type "doc" with a numeric version, hence from_u64
    // rather than a string.
    return JsonValue::object({{"content", JsonValue::array({paragraph})},
                              {"type", "doc"},
                              {"version", JsonValue::from_u64(1)}});
}

// Every text node becomes its own line, so a paragraph made of the runs "Hello" and "world" yields
// two lines. Nodes without a string "text", such as a hard break, add nothing.
std::string adf_to_text(const json::JsonValue& document) {
    std::vector<std::string> texts;
    for (const auto& block : array_of(document, "content"))
        for (const auto& node : array_of(block, "content"))
            if (const json::JsonValue* t = node.get("text"); t && t->is_string())
                texts.push_back(*t->as_string());
    return join(texts, "\n");
}

// Pairs each definition with the member function that serves it. The property names and required
// lists here must match what the handlers look up in their arguments.
std::vector<JiraServer::Tool> JiraServer::tools() const {
    std::vector<Tool> tools;
    // The default of 10 is only announced here; search_issues applies it with its own
    // value_or(10), so change both together.
    tools.push_back(
        {tool_definition(
             "jira_search_issues", "JQL로 Jira 이슈 검색",
             object_schema(
                 {string_property("jql", "JQL 쿼리 (예: project = PROJ AND status = Open)"),
                  {.name = "max_results",
                   .type = "number",
                   .description = "최대 결과 수 (기본값: 10)",
                   .default_value = json::JsonValue::from_u64(10)}},
                 std::vector<std::string>{"jql"}),
             "Jira 이슈 검색", {.read_only = true, .idempotent = true, .open_world = true}),
         &JiraServer::search_issues});
    tools.push_back(
        {tool_definition(
             "jira_get_issue", "Jira 이슈 상세 조회",
             object_schema({issue_key_property()}, std::vector<std::string>{"issue_key"}),
             "Jira 이슈 상세", {.read_only = true, .idempotent = true, .open_world = true}),
         &JiraServer::get_issue});
    // Not marked idempotent, because repeating the call creates a second issue. The default "Task"
    // is repeated in create_issue.
    tools.push_back(
        {tool_definition("jira_create_issue", "Jira 이슈 생성",
                         object_schema({string_property("description", "이슈 설명 (선택)"),
                                        {.name = "issue_type",
                                         .type = "string",
                                         .description = "이슈 유형 (기본값: Task)",
                                         .default_value = json::JsonValue("Task")},
                                        string_property("project_key", "프로젝트 키 (예: PROJ)"),
                                        string_property("summary", "이슈 제목")},
                                       std::vector<std::string>{"project_key", "summary"}),
                         "Jira 이슈 생성", {.open_world = true}),
         &JiraServer::create_issue});
    // Idempotent, since setting the same title and description again leaves the issue as it was.
    // The schema requires only the key; that one of the two other fields must be present is
    // enforced in update_issue.
    tools.push_back(
        {tool_definition(
             "jira_update_issue", "Jira 이슈 수정 (제목, 설명)",
             object_schema({string_property("description", "수정할 설명 (선택)"),
                            issue_key_property(), string_property("summary", "수정할 제목 (선택)")},
                           std::vector<std::string>{"issue_key"}),
             "Jira 이슈 수정", {.idempotent = true, .open_world = true}),
         &JiraServer::update_issue});
    // Repeating this call adds the comment again, so it carries no idempotent hint.
    tools.push_back(
        {tool_definition(
             "jira_add_comment", "Jira 이슈에 댓글 추가",
             object_schema({string_property("comment", "댓글 내용"), issue_key_property()},
                           std::vector<std::string>{"issue_key", "comment"}),
             "Jira 댓글 추가", {.open_world = true}),
         &JiraServer::add_comment});
    return tools;
}

// Reads the configuration itself, so every tool's order stays: arguments, configuration,
// authorization, request.
runtime::Task<json::Result<json::JsonValue, BuiltinError>> JiraServer::request(
    std::string method, std::string path, std::optional<json::JsonValue> body,
    bool read_answer) const {
    // Loading here rather than at construction lets a corrected configuration file take effect on
    // the next call without rebuilding the server.
    auto config = load_jira_config();
    if (!config) co_return json::unexpected(config.error());
    // Nothing is inserted between the two parts, so each caller's path starts with its own slash.
    HttpRequest req{.method = std::move(method), .url = config->url + path};
    req.headers.emplace_back("Authorization", jira_basic_auth(*config));
    req.headers.emplace_back("Content-Type", "application/json");
    // Without a body the optional stays unset, which is how the GET in get_issue goes out.
    if (body) req.body = json::to_string(*body);
    co_return co_await send_for_json(client_, std::move(req), read_answer);
}

runtime::Task<ToolOutcome> JiraServer::search_issues(ToolArguments args) const {
    auto jql = required_string(args, "jql", "jql이 필요합니다");
    if (!jql) co_return jql.error();
    // A missing count becomes 10 here; the number is then sent on as maxResults with no upper
    // limit applied in this method.
    const std::uint64_t max_results = optional_count(args, "max_results").value_or(10);

    using json::JsonValue;
    // Jira returns only the fields named here, so any field added to the output below must also be
    // added to this list.
    JsonValue body = JsonValue::object({
        {"fields",
         JsonValue::array({"summary", "status", "assignee", "priority", "created", "updated"})},
        {"jql", *jql},
        {"maxResults", JsonValue::from_u64(max_results)},
    });
    auto answer = co_await request("POST", "/rest/api/3/search", std::move(body));
    if (!answer) co_return answer.error();
    const json::JsonArray& issues = array_of(*answer, "issues");
    // No match is a normal text result, not an error.
    if (issues.empty()) co_return text_result("검색 결과가 없습니다.");
    std::vector<std::string> blocks;
    for (const auto& issue : issues) {
        const JsonValue& f = member_of(issue, "fields");
        blocks.push_back(fmt::format("{}: {}\n상태: {} | 담당자: {} | 우선순위: {}\n수정일: {}",
                                     text_of(issue, "key"), text_of(f, "summary"),
                                     nested_text(f, "status", "name"),
                                     nested_text(f, "assignee", "displayName", "미할당"),
                                     nested_text(f, "priority", "name"), text_of(f, "updated")));
    }
    // The first number counts the issues in this answer, the second is the total Jira reports: 10
    // issues out of 42 matches read "(10/42건)".
    co_return text_result(fmt::format("검색 결과 ({}/{}건):\n\n{}", issues.size(),
                                      count_of(*answer, "total"), join(blocks, "\n\n---\n\n")));
}

runtime::Task<ToolOutcome> JiraServer::get_issue(ToolArguments args) const {
    auto key = required_string(args, "issue_key", "issue_key가 필요합니다");
    if (!key) co_return key.error();
    // The key is encoded before it joins the path, because a raw "/" or "?" would change which
    // resource is addressed.
    auto answer = co_await request("GET", kIssuePath + url_encode(*key), std::nullopt);
    if (!answer) co_return answer.error();
    const json::JsonValue& f = member_of(*answer, "fields");
    // Taken from the answer rather than the argument, since Jira can answer with a different key,
    // for instance after an issue has moved to another project.
    const std::string answered_key = text_of(*answer, "key");
    NUVREL_LOG_INFO(kJiraLog, "Jira 이슈 조회 완료", {"issue_key", answered_key});
    // Only the assignee has a fallback text; a missing reporter, priority or type leaves its place
    // blank. The description arrives as a document and is flattened to plain lines.
    co_return text_result(fmt::format(
        "{}: {}\n유형: {} | 상태: {} | 우선순위: {}\n담당자: {} | 보고자: {}\n생성일: {}\n수정일: "
        "{}\n\n설명:\n{}",
        answered_key, text_of(f, "summary"), nested_text(f, "issuetype", "name"),
        nested_text(f, "status", "name"), nested_text(f, "priority", "name"),
        nested_text(f, "assignee", "displayName", "미할당"),
        nested_text(f, "reporter", "displayName"), text_of(f, "created"), text_of(f, "updated"),
        adf_to_text(member_of(f, "description"))));
}

// Arguments are checked one at a time, so when both are missing only the project_key error is
// reported.
runtime::Task<ToolOutcome> JiraServer::create_issue(ToolArguments args) const {
    auto project = required_string(args, "project_key", "project_key가 필요합니다");
    if (!project) co_return project.error();
    auto summary = required_string(args, "summary", "summary가 필요합니다");
    if (!summary) co_return summary.error();
    auto description = optional_string(args, "description");
    const std::string issue_type = optional_string(args, "issue_type").value_or("Task");

    using json::JsonValue;
    // The project is chosen by key and the type by name, so the name must be one that the project
    // offers.
    JsonValue fields = JsonValue::object({
        {"issuetype", JsonValue::object({{"name", issue_type}})},
        {"project", JsonValue::object({{"key", *project}})},
        {"summary", *summary},
    });
    // Without a description the member is left out altogether rather than sent as null or as an
    // empty document.
    if (description) fields["description"] = text_to_adf(*description);
    JsonValue body = JsonValue::object({{"fields", std::move(fields)}});
    auto answer = co_await request("POST", "/rest/api/3/issue", std::move(body));
    if (!answer) co_return answer.error();
    const std::string key = text_of(*answer, "key");
    NUVREL_LOG_INFO(kJiraLog, "Jira 이슈 생성 완료", {"issue_key", key});
    co_return text_result(fmt::format("이슈 생성 완료\nKey: {}\nID: {}\nURL: {}", key,
                                      text_of(*answer, "id"), text_of(*answer, "self")));
}

runtime::Task<ToolOutcome> JiraServer::update_issue(ToolArguments args) const {
    auto key = required_string(args, "issue_key", "issue_key가 필요합니다");
    if (!key) co_return key.error();
    auto summary = optional_string(args, "summary");
    auto description = optional_string(args, "description");
    // An edit with no fields would change nothing, so it is refused before the configuration is
    // read or a request is made.
    if (!summary && !description)
        co_return BuiltinError::invalid_argument(
            "summary 또는 description 중 하나 이상이 필요합니다");

    // Only the given fields are sent, and Jira leaves the others untouched: a new title alone
    // gives {"fields":{"summary":...}} and keeps the description.
    json::JsonValue fields = json::JsonValue::object();
    if (description) fields["description"] = text_to_adf(*description);
    if (summary) fields["summary"] = *summary;
    json::JsonValue body = json::JsonValue::object({{"fields", std::move(fields)}});
    // Jira answers a successful edit with 204 and no body, so read_answer is false and the
    // messages below use the requested key.
    auto answer = co_await request("PUT", kIssuePath + url_encode(*key), std::move(body), false);
    if (!answer) co_return answer.error();
    NUVREL_LOG_INFO(kJiraLog, "Jira 이슈 수정 완료", {"issue_key", *key});
    co_return text_result(fmt::format("이슈 수정 완료 ({})", *key));
}

runtime::Task<ToolOutcome> JiraServer::add_comment(ToolArguments args) const {
    auto key = required_string(args, "issue_key", "issue_key가 필요합니다");
    if (!key) co_return key.error();
    auto comment = required_string(args, "comment", "comment가 필요합니다");
    if (!comment) co_return comment.error();
    // Version 3 of the API takes a comment as a document, not as a plain string, so the text is
    // wrapped like a description.
    json::JsonValue body = json::JsonValue::object({{"body", text_to_adf(*comment)}});
    auto answer =
        co_await request("POST", kIssuePath + url_encode(*key) + "/comment", std::move(body));
    if (!answer) co_return answer.error();
    const std::string id = text_of(*answer, "id");
    NUVREL_LOG_INFO(kJiraLog, "Jira 댓글 추가 완료", {"issue_key", *key}, {"comment_id", id});
    co_return text_result(fmt::format("댓글 추가 완료 ({}, 댓글 ID: {})", *key, id));
}

std::shared_ptr<BuiltinHandler> make_jira_server(std::shared_ptr<HttpClient> client) {
    return std::make_shared<JiraServer>(std::move(client));
}

// Makes a client of its own with the default options: up to 10 redirects, a 64 MiB body cap and no
// total time limit. Use the other overload to share a client or set a limit.
std::shared_ptr<BuiltinHandler> make_jira_server() {
    return make_jira_server(HttpClient::create());
}

McpServerConfig jira_builtin_config() {
    return builtin_server_config("jira", "Jira");
}

}  // namespace nuvrel_core::mcp::builtin
