/*
 * Serves five Google Drive tools over the Drive v3 REST API and answers each successful call with
 * a plain-text report in Korean. tools() pairs each tool definition with the member function that
 * runs it. Those functions check their required arguments first, then obtain an access token, then
 * send their requests, and the first failure they meet becomes the outcome. Metadata is exchanged
 * as JSON, while file contents come through get_text() and are shortened by cut_for_display(). The
 * only state is options_, which the constructor completes and the const tool functions just read.
 */
#include "mcp/builtin/google_drive.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "json/writer.hpp"
#include "log/log.hpp"
#include "mcp/builtin/helpers.hpp"
#include "mcp/builtin/multipart.hpp"
#include "mcp/builtin/server_info.hpp"

namespace nuvrel_core::mcp::builtin {
namespace {

constexpr const char* kGoogleDriveLog = "nuvrel_core::mcp::builtin::drive";
// list() compares against this to mark a row as a folder; every other type gets the file mark,
// Google's own document types included.
constexpr std::string_view kFolderType = "application/vnd.google-apps.folder";
constexpr std::string_view kNoName = "(이름 없음)";

// Google Workspace files have no bytes of their own; they are exported in these formats.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kExportTypes = {{
    {"application/vnd.google-apps.document", "text/plain"},
    {"application/vnd.google-apps.spreadsheet", "text/csv"},
    {"application/vnd.google-apps.presentation", "text/plain"},
}};

// Matched by find() anywhere in the type, so "json" also accepts "application/ld+json". A word
// added here makes read() download and show every type that contains it.
constexpr std::array<std::string_view, 7> kTextMimeWords = {
    "json", "xml", "yaml", "javascript", "typescript", "markdown", "csv"};

// Compares the whole type, so a type with parameters does not match. The returned view points into
// the constant table and therefore stays valid across the co_awaits in read().
std::optional<std::string_view> export_format(std::string_view mime_type) {
    for (const auto& [type, format] : kExportTypes)
        if (type == mime_type) return format;
    return std::nullopt;
}

// Drive sends sizes as decimal strings; anything else, or a text that is no such number,
// counts as 0.
std::uint64_t metadata_size(const json::JsonValue& v) {
    const auto* s = v.as_string();
    if (!s) return 0;
    std::string_view text = *s;
    // from_chars takes no leading plus sign, so one is dropped first: "+12" gives 12, while "++12"
    // still fails and gives 0.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be consumed and fit 64 bits. "12a" stops before the end and gives 0
    // rather than 12, and an overflowing number gives 0 as well.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
    return out;
}

// Drive's string literal: a backslash or single quote is preceded by a backslash.
std::string quote_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The backslash needs escaping too, or one at the end of the text would escape the closing
        // quote that the caller adds. For example, it's becomes it\'s.
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out;
}

// The line brings its own leading newline, so callers append it directly after their last line,
// and a file without a link adds nothing, not even a blank line.
std::string link_line(const json::JsonValue& file) {
    const auto* link = file["webViewLink"].as_string();
    return link && !link->empty() ? "\n링크: " + *link : std::string();
}

// Folds an empty list and a value that is no array into null, so callers have a single "nothing
// found" test and may loop without further checks. The pointer refers into the answer, which must
// outlive it.
const json::JsonArray* files_of(const json::JsonValue& answer) {
    const auto* files = answer["files"].as_array();
    return files && !files->empty() ? files : nullptr;
}

ToolOutcome report(std::string text) {
    return text_result(std::move(text));
}

}  // namespace

// read() uses this to choose between downloading a file and only describing it. "text/html;
// charset=utf-8" passes by its prefix and "application/pdf" passes neither test.
bool is_text_mime(std::string_view mime_type) {
    if (mime_type.size() >= 5 && mime_type.starts_with("text/")) return true;
    for (auto word : kTextMimeWords)
        if (mime_type.find(word) != std::string_view::npos) return true;
    return false;
}

std::string cut_for_display(std::string text) {
    if (text.size() <= kDriveDisplayLimit) return text;
    std::size_t cut = kDriveDisplayLimit;
    // text[cut] is the first byte left out, and it exists because the text is longer than the
    // limit. While it is a UTF-8 continuation byte (10xxxxxx) the cut would split a character, so
    // it moves back. With a three-byte character starting at 1048575, text[1048576] is a
    // continuation byte, the cut moves to 1048575, finds the lead byte there and drops the whole
    // character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return fmt::format("{}\n\n... (전체 {}바이트 중 앞부분만 표시)",
                       std::string_view(text).substr(0, cut), text.size());
}

// Fills in what the caller left empty, so the tool functions can build URLs from both roots and
// dereference the client without checking. A client passed explicitly as null is replaced as well.
GoogleDriveServer::GoogleDriveServer(GoogleServerOptions options)
    : ToolServer({"drive", "Google Drive (내장)", "Nuvrel 내장 Google Drive MCP 서버"}),
      options_(std::move(options)) {
    if (options_.api_base.empty()) options_.api_base = std::string(kDriveApiBase);
    if (options_.upload_base.empty()) options_.upload_base = std::string(kDriveUploadBase);
    if (!options_.client) options_.client = HttpClient::create();
}

std::shared_ptr<BuiltinHandler> make_google_drive_server(GoogleServerOptions options) {
    return std::make_shared<GoogleDriveServer>(std::move(options));
}

// The default values in the schemas only inform the caller. The tool functions apply their own
// fallbacks with value_or(), so a changed default has to be changed in both places. The read_only
// hint is more than a label: by default BuiltinHandler runs read-only tools unasked and leaves the
// others to the policy.
std::vector<GoogleDriveServer::Tool> GoogleDriveServer::tools() const {
    ToolHints read_only{.read_only = true, .idempotent = true, .open_world = true};
    PropertySpec file_id{.name = "fileId", .type = "string", .description = "파일 ID"};
    std::vector<Tool> tools;
    tools.push_back(
        {tool_definition(
             "drive_search", "Google Drive 파일 검색",
             object_schema({{.name = "query",
                             .type = "string",
                             .description =
                                 R"(Drive 검색 쿼리 (예: "name contains 'report'", )"
                                 R"("fullText contains 'keyword'", "mimeType='application/pdf'"))"},
                            {.name = "maxResults",
                             .type = "number",
                             .description = "최대 결과 수 (기본값: 10)",
                             .default_value = json::JsonValue(10)}},
                           std::vector<std::string>{"query"}),
             "Drive 파일 검색", read_only),
         &GoogleDriveServer::search});
    tools.push_back({tool_definition("drive_read",
                                     "Google Drive 파일 내용 읽기 (Google Docs/Sheets는 텍스트로 "
                                     "export, 일반 텍스트 파일은 "
                                     "직접 다운로드, 바이너리는 메타정보만 반환)",
                                     object_schema({file_id}, std::vector<std::string>{"fileId"}),
                                     "Drive 파일 읽기", read_only),
                     &GoogleDriveServer::read});
    tools.push_back(
        {tool_definition(
             "drive_list", "Google Drive 폴더 내 파일 목록 조회",
             object_schema({{.name = "folderId",
                             .type = "string",
                             .description = "폴더 ID (기본값: root \u2014 내 드라이브 최상위)"},
                            {.name = "maxResults",
                             .type = "number",
                             .description = "최대 결과 수 (기본값: 20)",
                             .default_value = json::JsonValue(20)}},
                           std::vector<std::string>{}),
             "Drive 폴더 목록", read_only),
         &GoogleDriveServer::list});
    // Uses its own hints instead of read_only, because the tool creates a file. Name and content
    // are required here just as upload() requires them.
    tools.push_back(
        {tool_definition(
             "drive_upload", "Google Drive에 텍스트 파일 업로드",
             object_schema(
                 {{.name = "name", .type = "string", .description = "파일 이름 (예: report.txt)"},
                  {.name = "content", .type = "string", .description = "파일 내용 (텍스트)"},
                  {.name = "mimeType",
                   .type = "string",
                   .description = "MIME 타입 (기본값: text/plain)",
                   .default_value = json::JsonValue("text/plain")},
                  {.name = "folderId",
                   .type = "string",
                   .description = "업로드할 폴더 ID (생략 시 내 드라이브 최상위)"}},
                 std::vector<std::string>{"name", "content"}),
             "Drive 파일 업로드", ToolHints{.open_world = true}),
         &GoogleDriveServer::upload});
    tools.push_back({tool_definition("drive_get_info", "Google Drive 파일 메타데이터 상세 조회",
                                     object_schema({file_id}, std::vector<std::string>{"fileId"}),
                                     "Drive 파일 정보", read_only),
                     &GoogleDriveServer::get_info});
    return tools;
}

// Fetches a body as raw text where the JSON helper would not fit: exported documents and
// downloaded files. URL and token are taken by value, so the coroutine owns them while it is
// suspended.
runtime::Task<GoogleResult<std::string>> GoogleDriveServer::get_text(std::string url,
                                                                     std::string token) const {
    auto answer = co_await google_send(*options_.client, "GET", std::move(url), std::move(token));
    if (!answer) co_return json::unexpected(answer.error());
    // An answer can arrive and still carry a body error. It must be reported before text() is
    // used, or the failure would pass for file content.
    if (answer->body_error)
        co_return json::unexpected(BuiltinError::api_failed(answer->body_error->description()));
    co_return answer->text();
}

// The query is passed on in Drive's own query language, so it is only URL-encoded and its quotes
// are not escaped, unlike the folder ID in list().
runtime::Task<ToolOutcome> GoogleDriveServer::search(ToolArguments args) const {
    auto query = required_string(args, "query", "query가 필요합니다");
    if (!query) co_return query.error();
    std::uint64_t max_results = optional_count(args, "maxResults").value_or(10);
    auto token = co_await google_access_token(options_.token);
    if (!token) co_return token.error();
    // The fields parameter limits the answer to what the entries below print. A new line in the
    // report needs its field added here too, or it would show only the fallback.
    auto answer = co_await google_json(
        *options_.client, "GET",
        fmt::format("{}/files?q={}&pageSize={}&fields=files(id,name,mimeType,modifiedTime,size,"
                    "webViewLink)",
                    options_.api_base, url_encode(*query), max_results),
        *token);
    if (!answer) co_return answer.error();
    const auto* files = files_of(*answer);
    if (!files) co_return report("검색 결과가 없습니다.");
    std::vector<std::string> entries;
    for (const auto& f : *files)
        entries.push_back(fmt::format(
            "ID: {}\n이름: {}\nMIME: {}\n수정일: {}\n크기: {}{}", string_member(f, "id"),
            string_member(f, "name", kNoName), string_member(f, "mimeType"),
            string_member(f, "modifiedTime"), string_member(f, "size", "N/A"), link_line(f)));
    // A single page is requested, so the count is the number of entries shown, not the number of
    // files in Drive that match.
    co_return report(
        fmt::format("검색 결과 ({}건):\n\n{}", entries.size(), join(entries, "\n\n---\n\n")));
}

// Lists a folder through the same files endpoint as search(), with a query built here. Without a
// folderId it uses "root", Drive's alias for the top of My Drive.
runtime::Task<ToolOutcome> GoogleDriveServer::list(ToolArguments args) const {
    std::string folder = optional_string(args, "folderId").value_or("root");
    std::uint64_t max_results = optional_count(args, "maxResults").value_or(20);
    auto token = co_await google_access_token(options_.token);
    if (!token) co_return token.error();
    // The ID sits inside a quoted literal, so it is escaped to keep a quote in it from ending the
    // literal early. The default gives 'root' in parents.
    std::string query = "'" + quote_escaped(folder) + "' in parents";
    auto answer = co_await google_json(
        *options_.client, "GET",
        fmt::format("{}/files?q={}&pageSize={}&fields=files(id,name,mimeType,modifiedTime,size)",
                    options_.api_base, url_encode(query), max_results),
        *token);
    if (!answer) co_return answer.error();
    const auto* files = files_of(*answer);
    if (!files) co_return report(fmt::format("폴더({})에 파일이 없습니다.", folder));
    std::vector<std::string> rows;
    for (const auto& f : *files) {
        std::string mime = string_member(f, "mimeType");
        rows.push_back(fmt::format("{} {}\n  ID: {} | MIME: {} | 수정일: {} | 크기: {}",
                                   mime == kFolderType ? "[폴더]" : "[파일]",
                                   string_member(f, "name", kNoName), string_member(f, "id"), mime,
                                   string_member(f, "modifiedTime"),
                                   string_member(f, "size", "N/A")));
    }
    co_return report(
        fmt::format("폴더({}) 내 파일 목록 ({}건):\n\n{}", folder, rows.size(), join(rows, "\n")));
}

// Asks for the metadata first, because the MIME type decides how, and whether, the content can be
// fetched. Google documents are exported, text files are downloaded, and anything else is only
// described, without a second request.
runtime::Task<ToolOutcome> GoogleDriveServer::read(ToolArguments args) const {
    auto file_id = required_string(args, "fileId", "fileId가 필요합니다");
    if (!file_id) co_return file_id.error();
    auto token = co_await google_access_token(options_.token);
    if (!token) co_return token.error();
    std::string file_url = options_.api_base + "/files/" + url_encode(*file_id);
    auto meta = co_await google_json(*options_.client, "GET",
                                     file_url + "?fields=mimeType,name,size", *token);
    if (!meta) co_return meta.error();
    std::string name = string_member(*meta, "name", kNoName);
    std::string mime = string_member(*meta, "mimeType");
    std::uint64_t size = metadata_size((*meta)["size"]);

    // Must come before the text test: these types have nothing to download with alt=media and
    // would otherwise end in the binary notice. The report names the export format in place of a
    // size.
    if (auto format = export_format(mime)) {
        auto text = co_await get_text(file_url + "/export?mimeType=" + url_encode(*format), *token);
        if (!text) co_return text.error();
        co_return report(fmt::format("파일: {}\nMIME: {}\nExport 형식: {}\n\n{}", name, mime,
                                     *format, cut_for_display(std::move(*text))));
    }
    bool text_type = is_text_mime(mime);
    // Only the wording differs between the two notices. A PDF of 2000000 bytes exceeds 1048576 and
    // gets the one that mentions the size; a PDF of 500000 bytes, or one whose size counts as 0,
    // gets the next.
    if (!text_type && size > kDriveDisplayLimit)
        co_return report(
            fmt::format("파일: {}\nMIME: {}\n크기: {}바이트\n\n바이너리 파일이거나 "
                        "크기가 1MB를 초과하여 내용을 표시하지 않습니다.",
                        name, mime, size));
    if (!text_type)
        co_return report(fmt::format(
            "파일: {}\nMIME: {}\n크기: {}바이트\n\n바이너리 파일이므로 내용을 표시하지 않습니다.",
            name, mime, size));
    // alt=media makes Drive return the file's bytes instead of its metadata. The size printed
    // comes from the metadata, while the notice added by cut_for_display() counts the bytes
    // received.
    auto text = co_await get_text(file_url + "?alt=media", *token);
    if (!text) co_return text.error();
    co_return report(fmt::format("파일: {}\nMIME: {}\n크기: {}바이트\n\n{}", name, mime, size,
                                 cut_for_display(std::move(*text))));
}

// The printed ID is the one the caller gave, not the one in the answer. The optional lines, owners
// and link, come last so that their absence leaves no gap.
runtime::Task<ToolOutcome> GoogleDriveServer::get_info(ToolArguments args) const {
    auto file_id = required_string(args, "fileId", "fileId가 필요합니다");
    if (!file_id) co_return file_id.error();
    auto token = co_await google_access_token(options_.token);
    if (!token) co_return token.error();
    auto file = co_await google_json(
        *options_.client, "GET",
        options_.api_base + "/files/" + url_encode(*file_id) +
            "?fields=id,name,mimeType,modifiedTime,size,webViewLink,owners,shared",
        *token);
    if (!file) co_return file.error();
    // A missing or non-boolean value counts as not shared; the report prints the flag as true or
    // false.
    bool shared = (*file)["shared"].as_bool().value_or(false);
    std::string text = fmt::format(
        "ID: {}\n이름: {}\nMIME: {}\n수정일: {}\n크기: {}\n공유 여부: {}", *file_id,
        string_member(*file, "name", kNoName), string_member(*file, "mimeType"),
        string_member(*file, "modifiedTime"), string_member(*file, "size", "N/A"), shared);
    std::string owners = join(format_drive_owners((*file)["owners"]), ", ");
    if (!owners.empty()) text += "\n소유자: " + owners;
    text += link_line(*file);
    co_return report(std::move(text));
}

// Sends metadata and content in one multipart request. Both arguments are checked and both parts
// are built before the POST, so a failure up to there creates nothing in Drive.
runtime::Task<ToolOutcome> GoogleDriveServer::upload(ToolArguments args) const {
    auto name = required_string(args, "name", "name이 필요합니다");
    if (!name) co_return name.error();
    auto content = required_string(args, "content", "content가 필요합니다");
    if (!content) co_return content.error();
    std::string mime = optional_string(args, "mimeType").value_or("text/plain");
    auto folder = optional_string(args, "folderId");
    auto token = co_await google_access_token(options_.token);
    if (!token) co_return token.error();

    json::JsonValue metadata = json::JsonValue::object(
        {{"mimeType", json::JsonValue(mime)}, {"name", json::JsonValue(*name)}});
    // Without a folder the "parents" member is left out altogether, and Drive then puts the file
    // at the top of My Drive.
    if (folder) metadata["parents"] = json::JsonValue::array({json::JsonValue(*folder)});
    // The metadata part goes first, as Drive's multipart upload expects, and the file part second.
    // The content is moved into the form and must not be used afterwards.
    MultipartForm form;
    if (auto added =
            form.add_part("metadata", "application/json; charset=UTF-8", json::to_string(metadata));
        !added)
        co_return BuiltinError::api_failed(added.error().description());
    if (auto added = form.add_part("file", mime, std::move(*content)); !added)
        co_return BuiltinError::api_failed(added.error().description());

    HttpRequest request{.method = "POST",
                        .url = options_.upload_base +
                               "/files?uploadType=multipart&fields=id,name,mimeType,size,"
                               "webViewLink"};
    // Header and body must come from the same form, since a multipart Content-Type names the
    // boundary that separates the parts in the body.
    request.headers.emplace_back("Content-Type", form.content_type());
    request.body = form.body();
    auto answer = co_await google_json_request(*options_.client, std::move(request), *token);
    if (!answer) co_return answer.error();
    // The upload has already succeeded here, so an answer without an ID is still reported as
    // success, with a placeholder.
    std::string id = string_member(*answer, "id", "unknown");
    NUVREL_LOG_INFO(kGoogleDriveLog, "Drive 파일 업로드 완료", {"file_id", id}, {"name", *name});
    co_return report(
        fmt::format("파일 업로드 완료\nID: {}\n이름: {}{}", id, *name, link_line(*answer)));
}

}  // namespace nuvrel_core::mcp::builtin
