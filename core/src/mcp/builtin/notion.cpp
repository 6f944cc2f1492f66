/*
 * Serves four Notion tools: searching, reading a page with its blocks, creating a page and
 * updating page properties. Each handler checks its arguments, reads the token and passes it to
 * request(), which adds the version header and sends through the shared client. The JSON answer is
 * then rendered as Korean text, with titles and blocks handled by the Notion helper functions.
 * Lists are not followed beyond their first page; the output says when there is more.
 */
#include "mcp/builtin/notion.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"
#include "log/log.hpp"
#include "mcp/builtin/helpers.hpp"
#include "mcp/builtin/notion_blocks.hpp"
#include "mcp/builtin/notion_text.hpp"
#include "mcp/builtin/server_info.hpp"
#include "mcp/builtin/service_request.hpp"

namespace nuvrel_core::mcp::builtin {
namespace {

constexpr const char* kNotionLog = "nuvrel_core::mcp::builtin::notion";
constexpr const char* kNoToken =
    "Notion 토큰이 없습니다. ~/.nuvrel/notion-token.txt에 "
    "Integration Token을 저장하세요";

json::Result<std::string, BuiltinError> read_notion_token() {
    return read_service_token("notion", kNoToken);
}

// UTF-8 continuation bytes have 10 as their top two bits. In "가" (EA B0 80) the last two bytes
// match and the first does not.
bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Notion pages its lists: "has_more" says a further request would give more.
bool has_more(const json::JsonValue& answer) {
    const json::JsonValue* more = answer.get("has_more");
    // Comparing with an optional holding true makes an empty optional count as no, just as a
    // missing member does.
    return more && more->as_bool() == std::optional<bool>(true);
}

}  // namespace

// Rewrites a 32-byte ID without dashes into the 8-4-4-4-12 form and returns anything else
// unchanged. The characters are not checked for being hexadecimal; an ID that is wrong in that way
// is left for Notion to refuse.
std::string notion_dashed_id(std::string_view id) {
    if (id.size() != 32 || id.find('-') != std::string_view::npos) return std::string(id);
    // A cut inside a multi-byte character would leave broken UTF-8 on both sides of the dash. With
    // an ID that starts with three Hangul syllables of three bytes each, byte 8 is the end of the
    // third one, so the ID is returned as it came.
    for (std::size_t cut : {8u, 12u, 16u, 20u})
        if (continuation_byte(id[cut])) return std::string(id);
    return fmt::format("{}-{}-{}-{}-{}", id.substr(0, 8), id.substr(8, 4), id.substr(12, 4),
                       id.substr(16, 4), id.substr(20));
}

// Ties each definition to its handler; the property names must stay the same as those the handlers
// look up.
std::vector<NotionServer::Tool> NotionServer::tools() const {
    std::vector<Tool> tools;
    // The default of 10 shown to the caller is applied separately in search, so the two must be
    // kept equal.
    tools.push_back(
        {tool_definition("notion_search", "Notion 페이지/데이터베이스 검색",
                         object_schema({{.name = "max_results",
                                         .type = "number",
                                         .description = "최대 결과 수 (기본값: 10)",
                                         .default_value = json::JsonValue::from_u64(10)},
                                        string_property("query", "검색 쿼리")},
                                       std::vector<std::string>{"query"}),
                         "Notion 검색",
                         {.read_only = true, .idempotent = true, .open_world = true}),
         &NotionServer::search});
    tools.push_back(
        {tool_definition("notion_read_page", "Notion 페이지 내용 읽기 (메타데이터 + 블록 내용)",
                         object_schema({string_property("page_id", "페이지 ID (UUID 형식)")},
                                       std::vector<std::string>{"page_id"}),
                         "Notion 페이지 읽기",
                         {.read_only = true, .idempotent = true, .open_world = true}),
         &NotionServer::read_page});
    tools.push_back(
        {tool_definition(
             "notion_create_page", "Notion 페이지 생성 (데이터베이스 또는 페이지 하위)",
             object_schema(
                 {string_property("content", "페이지 본문 (plain text, 줄바꿈으로 단락 구분)"),
                  string_property("parent_id", "부모 데이터베이스 또는 페이지 ID"),
                  string_property("title", "페이지 제목")},
                 std::vector<std::string>{"parent_id", "title"}),
             "Notion 페이지 생성", {.open_world = true}),
         &NotionServer::create_page});
    // Sending the same properties twice leaves the page in the same state, hence the idempotent
    // hint that page creation lacks.
    tools.push_back(
        {tool_definition("notion_update_page", "Notion 페이지 속성 수정",
                         object_schema({string_property("page_id", "페이지 ID"),
                                        {.name = "properties",
                                         .type = "object",
                                         .description = "수정할 속성 (Notion properties 형식)"}},
                                       std::vector<std::string>{"page_id", "properties"}),
                         "Notion 페이지 수정", {.idempotent = true, .open_world = true}),
         &NotionServer::update_page});
    return tools;
}

// Takes the token as an argument instead of reading it, so read_page can read the file once and
// use the same token for both of its requests.
runtime::Task<json::Result<json::JsonValue, BuiltinError>> NotionServer::request(
    std::string method, std::string path, std::string token,
    std::optional<json::JsonValue> body) const {
    // Notion requires the version header on every request, which is why it is added here and not
    // in the handlers. The path is appended to api_base_ unchanged and brings its own leading
    // slash.
    auto req = bearer_request(std::move(method), api_base_ + path, token,
                              {{"Notion-Version", kNotionVersion}}, body);
    co_return co_await send_for_json(client_, std::move(req));
}

runtime::Task<ToolOutcome> NotionServer::search(ToolArguments args) const {
    auto query = required_string(args, "query", "query가 필요합니다");
    if (!query) co_return query.error();
    const std::uint64_t page_size = optional_count(args, "max_results").value_or(10);
    // Read only after the arguments are accepted, so a bad argument is reported even when no token
    // is stored.
    auto token = read_notion_token();
    if (!token) co_return token.error();

    json::JsonValue body = json::JsonValue::object(
        {{"page_size", json::JsonValue::from_u64(page_size)}, {"query", *query}});
    auto answer = co_await request("POST", "/search", std::move(*token), std::move(body));
    if (!answer) co_return answer.error();
    const json::JsonArray& results = array_of(*answer, "results");
    if (results.empty()) co_return text_result("검색 결과가 없습니다.");
    std::vector<std::string> entries;
    // The object kind decides how the title is looked up, because Notion keeps a page's title
    // among its properties and a database's title at the top level.
    for (const auto& item : results) {
        std::string kind = text_of(item, "object");
        entries.push_back(fmt::format("[{}] {}\nID: {}\nURL: {}", kind,
                                      notion_object_title(item, kind == "page"),
                                      text_of(item, "id"), text_of(item, "url")));
    }
    // The count covers this answer only: ten results with more to come read "(10건, 더 있음)".
    co_return text_result(fmt::format("검색 결과 ({}건{}):\n\n{}", results.size(),
                                      has_more(*answer) ? ", 더 있음" : "",
                                      join(entries, "\n\n---\n\n")));
}

runtime::Task<ToolOutcome> NotionServer::read_page(ToolArguments args) const {
    auto page_id = required_string(args, "page_id", "page_id가 필요합니다");
    if (!page_id) co_return page_id.error();
    auto token = read_notion_token();
    if (!token) co_return token.error();

    const std::string segment = url_encode(*page_id);
    // The token is copied here because the second request still needs it; that one may move it
    // away.
    auto page = co_await request("GET", "/pages/" + segment, *token, std::nullopt);
    if (!page) co_return page.error();
    const std::string title = notion_object_title(*page, true);
    // In Notion a page is itself a block, so the same ID gives its content. Only direct children
    // are requested, not the blocks nested inside them. If this request fails, the whole call
    // fails, even though the page itself was read.
    auto children = co_await request("GET", "/blocks/" + segment + "/children", std::move(*token),
                                     std::nullopt);
    if (!children) co_return children.error();
    // One entry per block, so the size of this list is also the block count named in the note
    // about further blocks.
    std::vector<std::string> lines;
    for (const auto& block : array_of(*children, "results"))
        lines.push_back(render_notion_block(block));
    NUVREL_LOG_INFO(kNotionLog, "Notion 페이지 읽기 완료", {"page_id", *page_id}, {"title", title});
    // One request gives the first page of blocks; the rest is said to be there.
    const std::string rest =
        has_more(*children) ? fmt::format("\n\n(블록 {}개 표시 (더 있음))", lines.size()) : "";
    co_return text_result(fmt::format("# {}\nURL: {}\n\n{}{}", title, text_of(*page, "url"),
                                      lines.empty() ? "(내용 없음)" : join(lines, "\n"), rest));
}

runtime::Task<ToolOutcome> NotionServer::create_page(ToolArguments args) const {
    auto parent_id = required_string(args, "parent_id", "parent_id가 필요합니다");
    if (!parent_id) co_return parent_id.error();
    auto title = required_string(args, "title", "title이 필요합니다");
    if (!title) co_return title.error();
    auto content = optional_string(args, "content");
    auto token = read_notion_token();
    if (!token) co_return token.error();

    using json::JsonValue;
    // Notion holds titles as rich text, a list of runs, so even a plain title is wrapped as a
    // single run in an array.
    JsonValue title_run = JsonValue::object({{"text", JsonValue::object({{"content", *title}})}});
    JsonValue body = JsonValue::object({
        {"parent", JsonValue::object({{"database_id", notion_dashed_id(*parent_id)}})},
        {"properties",
         JsonValue::object(
             {{"title", JsonValue::object({{"title", JsonValue::array({title_run})}})}})},
    });
    // Without content the "children" member is left out, and the page is created with no blocks.
    if (content) {
        JsonValue blocks = JsonValue::array();
        // The loop keeps the returned list alive until it ends, so its blocks can be moved out
        // instead of copied.
        for (auto& block : text_to_notion_blocks(*content))
            blocks.push_back(std::move(block));
        body["children"] = std::move(blocks);
    }
    auto answer = co_await request("POST", "/pages", std::move(*token), std::move(body));
    if (!answer) co_return answer.error();
    const std::string id = text_of(*answer, "id");
    NUVREL_LOG_INFO(kNotionLog, "Notion 페이지 생성 완료", {"page_id", id}, {"title", *title});
    co_return text_result(fmt::format("페이지 생성 완료\nID: {}\n제목: {}\nURL: {}", id, *title,
                                      text_of(*answer, "url")));
}

runtime::Task<ToolOutcome> NotionServer::update_page(ToolArguments args) const {
    auto page_id = required_string(args, "page_id", "page_id가 필요합니다");
    if (!page_id) co_return page_id.error();
    // Only the presence of the argument is checked. Its value goes to Notion unchanged, so a wrong
    // shape comes back as an error from the request.
    auto properties = args.find("properties");
    if (properties == args.end())
        co_return BuiltinError::invalid_argument("properties가 필요합니다");
    auto token = read_notion_token();
    if (!token) co_return token.error();

    json::JsonValue body = json::JsonValue::object({{"properties", properties->second}});
    auto answer = co_await request("PATCH", "/pages/" + url_encode(*page_id), std::move(*token),
                                   std::move(body));
    if (!answer) co_return answer.error();
    // The confirmation shows the ID as Notion returns it, which may be written differently from
    // the argument, for example with dashes.
    const std::string id = text_of(*answer, "id");
    NUVREL_LOG_INFO(kNotionLog, "Notion 페이지 수정 완료", {"page_id", id});
    co_return text_result(fmt::format("페이지 수정 완료 (ID: {})", id));
}

// Every request path starts with a slash, so api_base should end without one.
std::shared_ptr<BuiltinHandler> make_notion_server(std::shared_ptr<HttpClient> client,
                                                   std::string api_base) {
    return std::make_shared<NotionServer>(std::move(client), std::move(api_base));
}

// Each call creates a separate client with default options, so servers made this way do not share
// one.
std::shared_ptr<BuiltinHandler> make_notion_server() {
    return make_notion_server(HttpClient::create());
}

McpServerConfig notion_builtin_config() {
    return builtin_server_config("notion", "Notion");
}

}  // namespace nuvrel_core::mcp::builtin
