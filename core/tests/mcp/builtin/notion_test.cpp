// The Notion server against a scripted API on loopback, and its text rendering.
#include "mcp/builtin/notion.hpp"

#include "mcp/builtin/notion_text.hpp"
#include "program_version.hpp"
#include "service_test_support.hpp"

using namespace builtin_test;
using namespace nuvrel_core::mcp::builtin;

namespace {

class NotionServerTest : public ServiceHome {
protected:
    void SetUp() override {
        ServiceHome::SetUp();
        write_token("notion-token.txt", "secret_n\n   ");
    }
    FakeHttpServer api;
    std::shared_ptr<BuiltinHandler> notion =
        make_notion_server(HttpClient::create(), api.url("/v1"));
};

const std::vector<std::string> kGetHeaders = {"Accept: */*", "Authorization: Bearer secret_n",
                                              "Notion-Version: 2022-06-28"};

std::vector<std::string> body_headers(std::size_t length) {
    auto h = kGetHeaders;
    h.push_back("Content-Type: application/json");
    h.push_back("Content-Length: " + std::to_string(length));
    return h;
}

std::string paragraph(const std::string& text) {
    return R"({"object":"block","paragraph":{"rich_text":[{"text":{"content":")" + text +
           R"("},"type":"text"}]},"type":"paragraph"})";
}

std::string create_body(const std::string& children, const std::string& parent) {
    return (children.empty() ? std::string("{") : R"({"children":[)" + children + "],") +
           R"("parent":{"database_id":")" + parent +
           R"("},"properties":{"title":{"title":[{"text":{"content":"Plan"}}]}}})";
}

TEST_F(NotionServerTest, RequestsAndTexts) {
    const std::string search_500 = R"({"page_size":500,"query":"q"})";
    const std::string search_10 = R"({"page_size":10,"query":""})";
    const std::string three_lines =
        create_body(paragraph("a") + "," + paragraph("") + "," + paragraph("b"),
                    "0123ABCD-4567-89ab-cdef-0123456789AB");
    const std::string trailing_lf =
        create_body(paragraph("x") + "," + paragraph(""), "0123abcd-4567-89ab-cdef-01234567");
    const std::string no_children = create_body("", "ab한국어한국어한국어한");
    const std::string empty_content = create_body(paragraph(""), "abc");
    const std::string update = R"({"properties":null})";
    run_exchanges(
        api, notion,
        {
            {"notion_search", R"({"query":"q","max_results":500})",
             FakeReply::json(200, R"({"results":[
                 {"object":"page","id":"p1","url":"https://n/p1","properties":{
                    "Name":{"type":"title","title":[{"plain_text":"First"},{"plain_text":" run"}]}}},
                 {"object":"database","id":"d1","url":"https://n/d1",
                  "title":[{"plain_text":"Tasks"}]},
                 {}],"has_more":true})"),
             "POST /v1/search", body_headers(search_500.size()), search_500,
             "ok: 검색 결과 (3건, 더 있음):\n\n[page] First\nID: p1\nURL: https://n/p1\n\n---\n\n"
             "[database] Tasks\nID: d1\nURL: https://n/d1\n\n---\n\n[] (제목 없음)\nID: \nURL: "},
            {"notion_search", R"({"query":"","max_results":5.0})",
             FakeReply::json(200, R"({"results":[]})"), "POST /v1/search",
             body_headers(search_10.size()), search_10, "ok: 검색 결과가 없습니다."},
            {"notion_create_page",
             R"({"parent_id":"0123ABCD456789abcdef0123456789AB","title":"Plan","content":"a\n\nb"})",
             FakeReply::json(200, R"({"id":"new-1","url":"https://n/new-1"})"), "POST /v1/pages",
             body_headers(three_lines.size()), three_lines,
             "ok: 페이지 생성 완료\nID: new-1\n제목: Plan\nURL: https://n/new-1"},
            {"notion_create_page",
             R"({"parent_id":"0123abcd-4567-89ab-cdef-01234567","title":"Plan","content":"x\n"})",
             FakeReply::json(200, "{}"), "POST /v1/pages", body_headers(trailing_lf.size()),
             trailing_lf, "ok: 페이지 생성 완료\nID: \n제목: Plan\nURL: "},
            // 32 bytes whose cut points fall inside characters: sent as it is.
            {"notion_create_page",
             R"({"parent_id":"ab한국어한국어한국어한","title":"Plan","content":7})",
             FakeReply::json(200, "{}"), "POST /v1/pages", body_headers(no_children.size()),
             no_children, "ok: 페이지 생성 완료\nID: \n제목: Plan\nURL: "},
            {"notion_create_page", R"({"parent_id":"abc","title":"Plan","content":""})",
             FakeReply::json(200, "{}"), "POST /v1/pages", body_headers(empty_content.size()),
             empty_content, "ok: 페이지 생성 완료\nID: \n제목: Plan\nURL: "},
            {"notion_update_page", R"({"page_id":"a/b?c","properties":null})",
             FakeReply::json(200, R"({"object":"page"})"), "PATCH /v1/pages/a%2Fb%3Fc",
             body_headers(update.size()), update, "ok: 페이지 수정 완료 (ID: )"},
            {"notion_update_page", R"({"page_id":"p1","properties":{}})",
             FakeReply::json(401, R"({"code":"unauthorized"})"), "PATCH /v1/pages/p1",
             body_headers(17), R"({"properties":{}})",
             R"(failure: API 호출 실패: HTTP 401 Unauthorized: {"code":"unauthorized"})"},
        });
}

TEST_F(NotionServerTest, ReadingAPageRendersItsBlocks) {
    std::string children = R"({"results":[
        {"type":"heading_1","heading_1":{"rich_text":[{"plain_text":"Title"}]}},
        {"type":"paragraph","paragraph":{"rich_text":[]}},
        {"type":"numbered_list_item","numbered_list_item":{"rich_text":[{"plain_text":"one"}]}},
        {"type":"numbered_list_item","numbered_list_item":{"rich_text":[{"plain_text":"two"}]}},
        {"type":"to_do","to_do":{"checked":true,"rich_text":[{"plain_text":"done"}]}},
        {"type":"to_do","to_do":{"checked":"true","rich_text":[{"plain_text":"open"}]}},
        {"type":"code","code":{"rich_text":[{"plain_text":"x = 1"}]}},
        {"type":"image","image":{}},
        {"type":"divider","divider":{}}],"has_more":true})";
    api.on_request([&children](const RecordedRequest& r) {
        if (r.target == "/v1/pages/3f2a%2F..")
            return FakeReply::json(200, R"({"url":"https://n/p","properties":{
                "B":{"type":"title","title":[]},
                "Title":{"type":"title","title":[{"plain_text":"Notes"}]}}})");
        return FakeReply::json(200, children);
    });
    auto args = args_of(R"({"page_id":"3f2a/.."})");
    EXPECT_EQ(
        shown(call(notion, "notion_read_page", args)),
        "ok: # Notes\nURL: https://n/p\n\n# Title\n\n1. one\n1. two\n[x] done\n[ ] open\n```\nx = "
        "1\n```\n[image 블록]\n---\n\n(블록 9개 표시 (더 있음))");
    auto requests = api.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "GET /v1/blocks/3f2a%2F../children");
    EXPECT_EQ(requests[1].header_lines(), kGetHeaders);

    children = "{}";
    EXPECT_EQ(shown(call(notion, "notion_read_page", args)),
              "ok: # Notes\nURL: https://n/p\n\n(내용 없음)");
}

TEST_F(NotionServerTest, ArgumentsComeBeforeTheToken) {
    remove_token("notion-token.txt");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"notion_search", "{}"},
        {"notion_read_page", R"({"page_id":1})"},
        {"notion_create_page", R"({"title":"t"})"},
        {"notion_create_page", R"({"parent_id":"p"})"},
        {"notion_update_page", R"({"page_id":"p"})"},
        {"notion_update_page", R"({"page_id":"p","properties":{}})"},
        {"notion_delete_page", "{}"},
    };
    std::vector<std::string> got;
    for (const auto& [tool, args] : cases)
        got.push_back(shown(call(notion, tool, args_of(args))));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "failure: 잘못된 인자: query가 필요합니다",
                       "failure: 잘못된 인자: page_id가 필요합니다",
                       "failure: 잘못된 인자: parent_id가 필요합니다",
                       "failure: 잘못된 인자: title이 필요합니다",
                       "failure: 잘못된 인자: properties가 필요합니다",
                       "failure: 인증 필요: Notion 토큰이 없습니다. ~/.nuvrel/notion-token.txt에 "
                       "Integration Token을 저장하세요",
                       "failure: 알 수 없는 도구: notion_delete_page",
                   }));
    EXPECT_TRUE(api.requests().empty());
}

TEST(NotionText, TitlesRichTextAndBlocks) {
    auto v = [](std::string_view text) { return json::parse(text).value(); };
    EXPECT_EQ(
        notion_rich_text(v(R"({"rich_text":[{"plain_text":"a"},{"x":1},{"plain_text":"b"}]})")),
        "ab");
    EXPECT_EQ(notion_rich_text(v("{}")), "");
    // The page rule passes over members whose type is not the string "title".
    EXPECT_EQ(notion_object_title(
                  v(R"({"properties":{"A":{"type":"rich_text","title":[{"plain_text":"no"}]},
        "Z":{"type":"title","title":[{"plain_text":"yes"}]}}})"),
                  true),
              "yes");
    EXPECT_EQ(notion_object_title(v(R"({"title":[{"plain_text":"own"}]})"), true), "(제목 없음)");
    EXPECT_EQ(notion_object_title(v(R"({"title":[{"plain_text":"own"}]})"), false), "own");
    EXPECT_EQ(notion_object_title(v(R"({"title":[]})"), false), "(제목 없음)");

    const std::vector<std::pair<std::string, std::string>> blocks = {
        {R"({"type":"heading_2","heading_2":{"rich_text":[{"plain_text":"h"}]}})", "## h"},
        {R"({"type":"heading_3","heading_3":{"rich_text":[{"plain_text":"h"}]}})", "### h"},
        {R"({"type":"bulleted_list_item","bulleted_list_item":{"rich_text":[{"plain_text":"b"}]}})",
         "- b"},
        {R"({"type":"quote","quote":{"rich_text":[{"plain_text":"q\nr"}]}})", "> q\nr"},
        {R"({"type":"code","code":{"language":"rust","rich_text":[{"plain_text":"fn"}]}})",
         "```rust\nfn\n```"},
        {R"({"type":"to_do","to_do":{}})", "[ ] "},
        {R"({"type":"Heading_1","Heading_1":{"rich_text":[{"plain_text":"h"}]}})",
         "[Heading_1 블록]"},
        {R"({"paragraph":{}})", "[ 블록]"},
        {R"({"type":3})", "[ 블록]"},
    };
    for (const auto& [block, line] : blocks)
        EXPECT_EQ(render_notion_block(v(block)), line) << block;
}

TEST(NotionText, DashedIds) {
    const std::vector<std::pair<std::string, std::string>> ids = {
        {"0123456789abcdef0123456789abcdef", "01234567-89ab-cdef-0123-456789abcdef"},
        {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcde"},
        {"0123456789abcdef-123456789abcdef", "0123456789abcdef-123456789abcdef"},
        {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", "zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz"},
    };
    for (const auto& [id, sent] : ids)
        EXPECT_EQ(notion_dashed_id(id), sent);
}

TEST(NotionCatalogue, ToolsAndServerInfo) {
    auto notion = make_notion_server(HttpClient::create());
    EXPECT_EQ(tools_json(*notion), compact(R"j([
  {"name":"notion_search","description":"Notion 페이지/데이터베이스 검색",
   "annotations":{"title":"Notion 검색","readOnlyHint":true,"destructiveHint":false,
                  "idempotentHint":true,"openWorldHint":true},
   "inputSchema":{"type":"object","required":["query"],"properties":{
     "max_results":{"type":"number","default":10,"description":"최대 결과 수 (기본값: 10)"},
     "query":{"type":"string","description":"검색 쿼리"}}}},
  {"name":"notion_read_page","description":"Notion 페이지 내용 읽기 (메타데이터 + 블록 내용)",
   "annotations":{"title":"Notion 페이지 읽기","readOnlyHint":true,"destructiveHint":false,
                  "idempotentHint":true,"openWorldHint":true},
   "inputSchema":{"type":"object","required":["page_id"],"properties":{
     "page_id":{"type":"string","description":"페이지 ID (UUID 형식)"}}}},
  {"name":"notion_create_page","description":"Notion 페이지 생성 (데이터베이스 또는 페이지 하위)",
   "annotations":{"title":"Notion 페이지 생성","readOnlyHint":false,"destructiveHint":false,
                  "idempotentHint":false,"openWorldHint":true},
   "inputSchema":{"type":"object","required":["parent_id","title"],"properties":{
     "content":{"type":"string","description":"페이지 본문 (plain text, 줄바꿈으로 단락 구분)"},
     "parent_id":{"type":"string","description":"부모 데이터베이스 또는 페이지 ID"},
     "title":{"type":"string","description":"페이지 제목"}}}},
  {"name":"notion_update_page","description":"Notion 페이지 속성 수정",
   "annotations":{"title":"Notion 페이지 수정","readOnlyHint":false,"destructiveHint":false,
                  "idempotentHint":true,"openWorldHint":true},
   "inputSchema":{"type":"object","required":["page_id","properties"],"properties":{
     "page_id":{"type":"string","description":"페이지 ID"},
     "properties":{"type":"object","description":"수정할 속성 (Notion properties 형식)"}}}}
])j"));
    EXPECT_EQ(json::to_string(json::to_value(notion->server_info())),
              compact(R"j({"protocolVersion":"2025-03-26",
        "capabilities":{"tools":{"listChanged":false}},
        "serverInfo":{"name":"Notion (내장)","version":")j" +
                      std::string(nuvrel_core::kProgramVersion) + R"j("},
        "instructions":"Nuvrel 내장 Notion MCP 서버 — Integration Token 기반 인증"})j"));
}

}  // namespace
