// The Google Drive server against a fake Drive API on 127.0.0.1: each tool's exact
// requests and its result text, in tables; the upload's multipart body; the display cut.
#include <gtest/gtest.h>

#include "builtin_test_support.hpp"
#include "fake_http_server.hpp"
#include "mcp/builtin/google_drive.hpp"
#include "mcp/builtin/multipart.hpp"
#include "program_version.hpp"

namespace builtin_test {
namespace {

namespace builtin = nuvrel_core::mcp::builtin;

// Checks the Google Drive server by calling its tools and comparing every request line and result
// text with a table. The fixture builds a server whose API and upload addresses both lead to one
// fake server and whose token comes from a fixture member. Its check function scripts the replies,
// makes one call, compares text and requests, and returns the recorded requests, which the upload
// test uses to take the multipart body apart. The functions that cut long text and classify MIME
// types are also tested directly.
constexpr std::string_view kBoundaryPrefix = "multipart/form-data; boundary=";

// One tool call with all it should cause. Rows that must fail before reaching the network leave
// both the replies and the requests empty.
struct Exchange {
    const char* tool;
    // JSON text, turned into an argument map just before the call.
    const char* args;
    // The reply of each request, in order.
    std::vector<FakeReply> replies;
    // "METHOD target" of each request.
    std::vector<std::string> requests;
    // The whole text, including the "ok: " or "failure: " in front.
    std::string shown;
};

// GoogleTest makes a new fixture for each test, so a token cleared in one test does not reach the
// next.
class GoogleDrive : public ::testing::Test {
protected:
    // Makes a new server on each use. The two base paths differ, so the recorded targets show
    // whether a request went to the API or to the upload address.
    std::shared_ptr<BuiltinHandler> server() {
        builtin::GoogleServerOptions o;
        o.api_base = drive.url("/drive/v3");
        o.upload_base = drive.url("/upload/drive/v3");
        // Reads the member each time a token is wanted, so a test may change it after the server
        // is built. The closure holds only a pointer to the fixture, so the server must not
        // outlive it. As a coroutine lambda keeps its captures in the closure and not in the
        // coroutine frame, the closure must also live until its task has finished.
        o.token = [this]() -> runtime::Task<json::Result<std::string, std::string>> {
            // An empty string stands for an account that is not connected. This text comes back
            // behind the "인증 필요: " prefix.
            if (token.empty())
                co_return json::unexpected(
                    std::string("저장소 오류: google 토큰이 없습니다. 먼저 연결하세요."));
            co_return token;
        };
        return builtin::make_google_drive_server(std::move(o));
    }

    // Runs one row on its own: earlier recordings are cleared first, so a test can pass many rows
    // through the same fake server.
    std::vector<RecordedRequest> check(const Exchange& e) {
        drive.clear();
        // Held by reference in the reply script below, so that script serves this one call. The
        // next check installs a new one.
        std::size_t next = 0;
        auto replies = e.replies;
        // Replies are handed out in order. A request beyond the scripted ones gets a 500 instead
        // of waiting, and then also shows up as an extra line in the comparison of requests.
        drive.on_request([&next, replies](const RecordedRequest&) {
            return next < replies.size() ? replies[next++] : FakeReply::json(500, "unscripted");
        });
        auto out = call(server(), e.tool, args_of(e.args));
        EXPECT_EQ(shown(out), e.shown) << e.tool << " " << e.args;
        auto seen = drive.requests();
        std::vector<std::string> lines;
        for (const auto& r : seen) {
            lines.push_back(r.method + " " + r.target);
            // The token is fixed here, so this function suits tests that leave the fixture's token
            // at its default. With no requests the loop checks nothing, and the comparison below
            // covers that case.
            EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
        }
        // Compares number, order and exact targets in one go.
        EXPECT_EQ(lines, e.requests) << e.tool << " " << e.args;
        return seen;
    }

    FakeHttpServer drive;
    std::string token = "tok-1";
};

// The targets are put together as q, pageSize, fields, in that order. The server must build them
// the same way, as they are compared as text.
const std::string kSearch = "GET /drive/v3/files?q=";
const std::string kSearchFields = "&fields=files(id,name,mimeType,modifiedTime,size,webViewLink)";
// Lacks the webViewLink that a search asks for, since a listing shows no links.
const std::string kListFields = "&fields=files(id,name,mimeType,modifiedTime,size)";
// The encoded form of 'root' in parents: each apostrophe is %27 and each space %20.
const std::string kRootQuery = "%27root%27%20in%20parents";

TEST_F(GoogleDrive, SearchAndList) {
    // The second file has no size or date and an empty link, which gives "N/A", a blank date and
    // no link line. The third has a number for both size and name. Only strings are accepted
    // there, so it shows "N/A" and the placeholder name.
    const char* two_files =
        R"({"files":[{"id":"f1","name":"report.txt","mimeType":"text/plain",)"
        R"("modifiedTime":"2026-03-24T01:02:03Z","size":"12","webViewLink":"https://d/f1"},)"
        R"({"id":"d1","name":"Docs","mimeType":"application/vnd.google-apps.folder",)"
        R"("webViewLink":""},{"size":12,"name":5}]})";
    // A maxResults of 0 is a valid count and is sent as pageSize=0. The default is 10 for a search
    // and 20 for a listing. A "files" that is missing, an object or a string reads as an empty
    // list. A folderId that is not a string falls back to root. The id it's\x shows the two layers
    // of escaping: backslashes are first put before the apostrophe and the backslash, then the
    // result is percent-encoded, giving it%5C%27s%5C%5Cx.
    const Exchange cases[] = {
        {"drive_search",
         R"({"query":"name contains 'report'"})",
         {FakeReply::json(200, two_files)},
         {kSearch + "name%20contains%20%27report%27&pageSize=10" + kSearchFields},
         "ok: 검색 결과 (3건):\n\n"
         "ID: f1\n이름: report.txt\nMIME: text/plain\n수정일: 2026-03-24T01:02:03Z\n크기: 12\n"
         "링크: https://d/f1\n\n---\n\n"
         "ID: d1\n이름: Docs\nMIME: application/vnd.google-apps.folder\n수정일: \n크기: N/A"
         "\n\n---\n\n"
         "ID: \n이름: (이름 없음)\nMIME: \n수정일: \n크기: N/A"},
        {"drive_search",
         R"({"query":"","maxResults":0})",
         {FakeReply::json(200, R"({"files":[]})")},
         {kSearch + "&pageSize=0" + kSearchFields},
         "ok: 검색 결과가 없습니다."},
        // Counts that are not plain non-negative integers fall back to the default.
        {"drive_search",
         R"({"query":"a","maxResults":"5"})",
         {FakeReply::json(200, "{}")},
         {kSearch + "a&pageSize=10" + kSearchFields},
         "ok: 검색 결과가 없습니다."},
        {"drive_search",
         R"({"query":"a","maxResults":2.5})",
         {FakeReply::json(200, R"({"files":{}})")},
         {kSearch + "a&pageSize=10" + kSearchFields},
         "ok: 검색 결과가 없습니다."},
        {"drive_search",
         R"({"query":"a","maxResults":-1})",
         {FakeReply::json(200, "{}")},
         {kSearch + "a&pageSize=10" + kSearchFields},
         "ok: 검색 결과가 없습니다."},
        {"drive_search",
         R"({"query":"a","maxResults":1e1})",
         {FakeReply::json(200, "{}")},
         {kSearch + "a&pageSize=10" + kSearchFields},
         "ok: 검색 결과가 없습니다."},
        {"drive_search", R"({"query":7})", {}, {}, "failure: 잘못된 인자: query가 필요합니다"},
        {"drive_list",
         "{}",
         {FakeReply::json(200, two_files)},
         {"GET /drive/v3/files?q=" + kRootQuery + "&pageSize=20" + kListFields},
         "ok: 폴더(root) 내 파일 목록 (3건):\n\n"
         "[파일] report.txt\n  ID: f1 | MIME: text/plain | 수정일: 2026-03-24T01:02:03Z | "
         "크기: 12\n"
         "[폴더] Docs\n  ID: d1 | MIME: application/vnd.google-apps.folder | 수정일:  | 크기: "
         "N/A\n"
         "[파일] (이름 없음)\n  ID:  | MIME:  | 수정일:  | 크기: N/A"},
        {"drive_list",
         R"({"folderId":7,"maxResults":3})",
         {FakeReply::json(200, "{}")},
         {"GET /drive/v3/files?q=" + kRootQuery + "&pageSize=3" + kListFields},
         "ok: 폴더(root)에 파일이 없습니다."},
        // Drive's literal escaping goes into the query; the report shows the id as given.
        {"drive_list",
         R"({"folderId":"it's\\x"})",
         {FakeReply::json(200, R"({"files":"none"})")},
         {"GET /drive/v3/files?q=%27it%5C%27s%5C%5Cx%27%20in%20parents&pageSize=20" + kListFields},
         "ok: 폴더(it's\\x)에 파일이 없습니다."},
        {"drive_list",
         "{}",
         {FakeReply::json(404, R"({"error":{"code":404}})")},
         {"GET /drive/v3/files?q=" + kRootQuery + "&pageSize=20" + kListFields},
         R"(failure: API 호출 실패: HTTP 404 Not Found: {"error":{"code":404}})"},
        {"drive_search ", "{}", {}, {}, "failure: 알 수 없는 도구: drive_search "},
        {"Drive_search", "{}", {}, {}, "failure: 알 수 없는 도구: Drive_search"},
    };
    for (const auto& c : cases)
        check(c);
}

// A read first asks for the metadata, and the MIME type found there decides on a second request:
// an export, a download or none. Asking for file information takes a single request.
TEST_F(GoogleDrive, ReadAndInfo) {
    // The slash in the id "f/1" is encoded, so it stays inside one path segment.
    const std::string meta = "GET /drive/v3/files/f%2F1?fields=mimeType,name,size";
    // Stands for a successful first step. The rows where that step itself fails spell out their
    // reply.
    auto metadata = [](const char* body) { return FakeReply::json(200, body); };
    // Documents and presentations are exported as text/plain, spreadsheets as text/csv. Sizes
    // arrive as strings: "+500" reads as 500, "-4" and a missing size as 0. A downloaded body is
    // decoded by the charset of its reply, so the ISO-8859-1 byte E9 shows as é. File information
    // repeats the id from the arguments, not the "other" in the reply. Owners without an address
    // are left out, and with none remaining the whole line goes. A "shared" of "yes" is no boolean
    // and shows as false.
    const Exchange cases[] = {
        {"drive_read",
         R"({"fileId":"f/1"})",
         {metadata(R"({"name":"Plan","mimeType":"application/vnd.google-apps.document"})"),
          FakeReply::text(200, "text/plain; charset=utf-8", "내용")},
         {meta, "GET /drive/v3/files/f%2F1/export?mimeType=text%2Fplain"},
         "ok: 파일: Plan\nMIME: application/vnd.google-apps.document\nExport 형식: "
         "text/plain\n\n내용"},
        {"drive_read",
         R"({"fileId":"f/1"})",
         {metadata(R"({"name":"S","mimeType":"application/vnd.google-apps.spreadsheet"})"),
          FakeReply::text(200, "text/csv", "a,b\n1,2")},
         {meta, "GET /drive/v3/files/f%2F1/export?mimeType=text%2Fcsv"},
         "ok: 파일: S\nMIME: application/vnd.google-apps.spreadsheet\nExport 형식: "
         "text/csv\n\na,b\n1,2"},
        {"drive_read",
         R"({"fileId":"f/1"})",
         {metadata(R"({"mimeType":"application/vnd.google-apps.presentation","size":"9"})"),
          FakeReply::text(200, "", "slides")},
         {meta, "GET /drive/v3/files/f%2F1/export?mimeType=text%2Fplain"},
         "ok: 파일: (이름 없음)\nMIME: application/vnd.google-apps.presentation\nExport 형식: "
         "text/plain\n\nslides"},
        // Large or binary files are never downloaded.
        {"drive_read",
         R"({"fileId":"f/1"})",
         {metadata(R"({"name":"a.pdf","mimeType":"application/pdf","size":"2000000"})")},
         {meta},
         "ok: 파일: a.pdf\nMIME: application/pdf\n크기: 2000000바이트\n\n바이너리 파일이거나 "
         "크기가 1MB를 초과하여 내용을 표시하지 않습니다."},
        {"drive_read",
         R"({"fileId":"f/1"})",
         {metadata(R"({"name":"p.png","mimeType":"image/png","size":"+500"})")},
         {meta},
         "ok: 파일: p.png\nMIME: image/png\n크기: 500바이트\n\n바이너리 파일이므로 내용을 "
         "표시하지 않습니다."},
        {"drive_read",
         R"({"fileId":"f/1"})",
         {metadata(R"({"name":"n.txt","mimeType":"text/plain"})"),
          FakeReply::text(200, "text/plain", "hello")},
         {meta, "GET /drive/v3/files/f%2F1?alt=media"},
         "ok: 파일: n.txt\nMIME: text/plain\n크기: 0바이트\n\nhello"},
        // A size that is no decimal number counts as 0; a text type is read whatever its size.
        {"drive_read",
         R"({"fileId":"f/1"})",
         {metadata(R"({"name":"c.json","mimeType":"application/json","size":"-4"})"),
          FakeReply::text(200, "application/json; charset=iso-8859-1", "caf\xE9")},
         {meta, "GET /drive/v3/files/f%2F1?alt=media"},
         "ok: 파일: c.json\nMIME: application/json\n크기: 0바이트\n\ncafé"},
        {"drive_read",
         R"({"fileId":"f/1"})",
         {metadata(R"({"name":"big.md","mimeType":"text/markdown","size":"5000000"})"),
          FakeReply::json(403, "denied")},
         {meta, "GET /drive/v3/files/f%2F1?alt=media"},
         "failure: API 호출 실패: HTTP 403 Forbidden: denied"},
        {"drive_read",
         R"({"fileId":"gone"})",
         {FakeReply::json(404, R"({"error":"notFound"})")},
         {"GET /drive/v3/files/gone?fields=mimeType,name,size"},
         R"(failure: API 호출 실패: HTTP 404 Not Found: {"error":"notFound"})"},
        {"drive_read", R"({"fileId":null})", {}, {}, "failure: 잘못된 인자: fileId가 필요합니다"},
        {"drive_get_info",
         R"({"fileId":"f 1"})",
         {FakeReply::json(
             200, R"({"id":"other","name":"r.txt","mimeType":"text/plain","size":"3",)"
                  R"("modifiedTime":"T","shared":true,"webViewLink":"https://d/f",)"
                  R"("owners":[{"displayName":"Kim","emailAddress":"k@x"},{"displayName":"No"},)"
                  R"({"emailAddress":"a@x"}]})")},
         {"GET /drive/v3/files/"
          "f%201?fields=id,name,mimeType,modifiedTime,size,webViewLink,owners,shared"},
         "ok: ID: f 1\n이름: r.txt\nMIME: text/plain\n수정일: T\n크기: 3\n공유 여부: true\n"
         "소유자: Kim <k@x>,  <a@x>\n링크: https://d/f"},
        {"drive_get_info",
         R"({"fileId":"f"})",
         {FakeReply::json(200, R"({"shared":"yes","owners":[{"displayName":"No"}]})")},
         {"GET /drive/v3/files/f?fields=id,name,mimeType,modifiedTime,size,webViewLink,owners,"
          "shared"},
         "ok: ID: f\n이름: (이름 없음)\nMIME: \n수정일: \n크기: N/A\n공유 여부: false"},
        {"drive_get_info",
         R"({"fileId":"f"})",
         {FakeReply::json(200, "{not json")},
         {"GET /drive/v3/files/f?fields=id,name,mimeType,modifiedTime,size,webViewLink,owners,"
          "shared"},
         "failure: API 호출 실패: error decoding response body for url (" +
             drive.url("/drive/v3/files/"
                       "f?fields=id,name,mimeType,modifiedTime,size,webViewLink,owners,shared") +
             ")"},
        {"drive_get_info", "{}", {}, {}, "failure: 잘못된 인자: fileId가 필요합니다"},
    };
    for (const auto& c : cases)
        check(c);
}

TEST_F(GoogleDrive, LongTextIsCutForDisplay) {
    // About three times the display limit, so the cut is certain to happen.
    std::string csv(3000000, 'x');
    // The file is downloaded whole and only its display is shortened: the first 1048576 bytes are
    // kept, and the note gives the full 3000000.
    auto seen = check(
        {"drive_read",
         R"({"fileId":"big"})",
         {FakeReply::json(200, R"({"name":"b.csv","mimeType":"text/csv","size":"3000000"})"),
          FakeReply::text(200, "text/csv", csv)},
         {"GET /drive/v3/files/big?fields=mimeType,name,size", "GET /drive/v3/files/big?alt=media"},
         "ok: 파일: b.csv\nMIME: text/csv\n크기: 3000000바이트\n\n" + csv.substr(0, 1048576) +
             "\n\n... (전체 3000000바이트 중 앞부분만 표시)"});
    EXPECT_EQ(seen.size(), 2u);

    // Never inside a character: with "가" (3 bytes) across the limit the cut falls before it.
    const std::size_t limit = builtin::kDriveDisplayLimit;
    // Pairs the number of one-byte letters in front of "가" with the number of bytes that should
    // remain.
    struct Case {
        std::size_t ascii_before;
        std::size_t shown_bytes;
    };
    // With limit-1 letters, one byte of "가" would fit, so the cut moves back to limit-1. With
    // limit-2 letters, two bytes would fit and the cut is at limit-2. With limit-3 letters the
    // character ends exactly at the limit and is kept whole.
    for (auto [before, shown_bytes] :
         {Case{limit - 1, limit - 1}, Case{limit - 2, limit - 2}, Case{limit - 3, limit}}) {
        // The four letters of "tail" push the third case over the limit: limit-3+3+4 is limit+4.
        // Without them nothing would be cut there.
        std::string text = std::string(before, 'a') + "가" + "tail";
        std::string cut = builtin::cut_for_display(text);
        // The total in the note counts the bytes of the uncut text, not its characters.
        EXPECT_EQ(cut, text.substr(0, shown_bytes) + "\n\n... (전체 " +
                           std::to_string(text.size()) + "바이트 중 앞부분만 표시)")
            << before;
    }
    // Exactly as long as the limit, which still counts as fitting: the text comes back unchanged
    // and without a note.
    std::string exact(limit - 3, 'a');
    exact += "가";
    EXPECT_EQ(builtin::cut_for_display(exact), exact);
}

TEST_F(GoogleDrive, UploadSendsTheMetadataAndTheFileAsAForm) {
    // The arguments, then the two form parts they should produce, then the reply and the text made
    // from it.
    struct Upload {
        const char* args;
        // The JSON of the first part, compared as text, so its keys must be in sorted order.
        std::string metadata;
        // Content type of the second part. It should agree with the mimeType in the metadata.
        std::string file_type;
        std::string content;
        FakeReply reply;
        std::string shown;
    };
    // Without a mimeType both parts say text/plain. A folderId becomes a one-element "parents",
    // but the number 5 is ignored and no parent is sent. The content "hello\r\n--x" looks like the
    // start of a delimiter and must still arrive unchanged. Empty content is accepted as a file. A
    // reply without an id shows "unknown", and an empty link leaves out its line.
    const Upload cases[] = {
        {R"({"name":"a.txt","content":"hello\r\n--x"})",
         R"({"mimeType":"text/plain","name":"a.txt"})", "text/plain", "hello\r\n--x",
         FakeReply::json(200, R"({"id":"n1","webViewLink":"https://d/n1"})"),
         "ok: 파일 업로드 완료\nID: n1\n이름: a.txt\n링크: https://d/n1"},
        {R"({"name":"보고서.md","content":"# 제목","mimeType":"text/markdown","folderId":"d1"})",
         R"({"mimeType":"text/markdown","name":"보고서.md","parents":["d1"]})", "text/markdown",
         "# 제목", FakeReply::json(200, R"({"webViewLink":""})"),
         "ok: 파일 업로드 완료\nID: unknown\n이름: 보고서.md"},
        {R"({"name":"a","content":"","folderId":5})", R"({"mimeType":"text/plain","name":"a"})",
         "text/plain", "", FakeReply::json(500, "boom"),
         "failure: API 호출 실패: HTTP 500 Internal Server Error: boom"},
    };
    // Kept across the rows so that the boundaries of separate uploads can be compared afterwards.
    std::vector<std::string> boundaries;
    for (const auto& c : cases) {
        // The metadata and the content travel in a single POST to the upload address.
        auto seen =
            check({"drive_upload",
                   c.args,
                   {c.reply},
                   {"POST /upload/drive/v3/files?uploadType=multipart&fields=id,name,mimeType,size,"
                    "webViewLink"},
                   c.shown});
        // Stops the test here when there is no request, because the next lines read the first one.
        ASSERT_EQ(seen.size(), 1u);
        std::string type = seen[0].header("Content-Type").value_or("");
        ASSERT_TRUE(type.starts_with(kBoundaryPrefix)) << type;
        // The boundary is not known beforehand, so it is taken from the header and the expected
        // body is built around it.
        std::string b = type.substr(kBoundaryPrefix.size());
        boundaries.push_back(b);
        // The metadata part comes before the file part, and neither carries a filename. Each
        // delimiter is "--" plus the boundary, and the last one has a further "--". The CRLF
        // before a delimiter belongs to the delimiter, not to the content.
        EXPECT_EQ(seen[0].body,
                  "--" + b +
                      "\r\nContent-Disposition: form-data; name=\"metadata\"\r\n"
                      "Content-Type: application/json; charset=UTF-8\r\n\r\n" +
                      c.metadata + "\r\n--" + b +
                      "\r\nContent-Disposition: form-data; name=\"file\"\r\nContent-Type: " +
                      c.file_type + "\r\n\r\n" + c.content + "\r\n--" + b + "--\r\n")
            << c.args;
    }
    // Each upload makes its own boundary. Both entries exist by now, as a failed assertion in the
    // loop would have left the test.
    EXPECT_NE(boundaries[0], boundaries[1]);

    // A type that is no media type stops the call after the token, before any request.
    for (const char* args : {R"({"name":"a","content":"c","mimeType":""})",
                             R"({"name":"a","content":"c","mimeType":"text"})",
                             R"({"name":"a","content":"c","mimeType":"text/plain\r\nX: y"})"})
        check({"drive_upload", args, {}, {}, "failure: API 호출 실패: builder error"});
    // Unlike a bad media type, a missing argument is reported under its own name.
    check(
        {"drive_upload", R"({"name":"a"})", {}, {}, "failure: 잘못된 인자: content가 필요합니다"});
    check(
        {"drive_upload", R"({"content":"c"})", {}, {}, "failure: 잘못된 인자: name이 필요합니다"});
}

TEST_F(GoogleDrive, ArgumentsFirstThenTheToken) {
    // With the token gone, the kind of error tells how far each call got.
    token.clear();
    auto drive_server = server();
    // No arguments at all, and still the missing argument is reported instead of the missing
    // token.
    EXPECT_EQ(shown(call(drive_server, "drive_read")), "failure: 잘못된 인자: fileId가 필요합니다");
    EXPECT_EQ(shown(call(drive_server, "drive_upload", args_of(R"({"content":"x"})"))),
              "failure: 잘못된 인자: name이 필요합니다");
    const std::string auth =
        "failure: 인증 필요: 저장소 오류: google 토큰이 없습니다. 먼저 연결하세요.";
    // Listing has no required argument, so it goes straight on to the token.
    EXPECT_EQ(shown(call(drive_server, "drive_list")), auth);
    EXPECT_EQ(shown(call(drive_server, "drive_search", args_of(R"({"query":"q"})"))), auth);
    // The empty mimeType would give a builder error if a token were there. The authentication
    // error shows that the type is looked at later.
    EXPECT_EQ(shown(call(drive_server, "drive_upload",
                         args_of(R"({"name":"a","content":"c","mimeType":""})"))),
              auth);
    // Failing on arguments or on the token must not touch the network.
    EXPECT_TRUE(drive.requests().empty());
}

TEST_F(GoogleDrive, Catalogue) {
    auto drive_server = server();
    // The names are collected in catalogue order, and the comparison fixes that order too.
    std::vector<std::string> names;
    for (const auto& t : drive_server->list_tools())
        names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"drive_search", "drive_read", "drive_list",
                                               "drive_upload", "drive_get_info"}));
    std::string tools = tools_json(*drive_server);
    // These pieces are searched for as substrings, so they must match the written JSON exactly,
    // sorted keys included. Two of them are whole tool entries; the others begin partway through
    // an entry and leave its start unchecked.
    const char* expected[] = {
        R"j({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":true,"readOnlyHint":true,"title":"Drive 파일 검색"},"description":"Google Drive 파일 검색","inputSchema":{"properties":{"maxResults":{"default":10,"description":"최대 결과 수 (기본값: 10)","type":"number"},"query":{"description":"Drive 검색 쿼리 (예: \"name contains 'report'\", \"fullText contains 'keyword'\", \"mimeType='application/pdf'\")","type":"string"}},"required":["query"],"type":"object"},"name":"drive_search"})j",
        R"j("inputSchema":{"properties":{"folderId":{"description":"폴더 ID (기본값: root — 내 드라이브 최상위)","type":"string"},"maxResults":{"default":20,"description":"최대 결과 수 (기본값: 20)","type":"number"}},"required":[],"type":"object"},"name":"drive_list"})j",
        R"j({"annotations":{"destructiveHint":false,"idempotentHint":false,"openWorldHint":true,"readOnlyHint":false,"title":"Drive 파일 업로드"},"description":"Google Drive에 텍스트 파일 업로드","inputSchema":{"properties":{"content":{"description":"파일 내용 (텍스트)","type":"string"},"folderId":{"description":"업로드할 폴더 ID (생략 시 내 드라이브 최상위)","type":"string"},"mimeType":{"default":"text/plain","description":"MIME 타입 (기본값: text/plain)","type":"string"},"name":{"description":"파일 이름 (예: report.txt)","type":"string"}},"required":["name","content"],"type":"object"},"name":"drive_upload"})j",
        R"j("title":"Drive 파일 정보"},"description":"Google Drive 파일 메타데이터 상세 조회","inputSchema":{"properties":{"fileId":{"description":"파일 ID","type":"string"}},"required":["fileId"],"type":"object"},"name":"drive_get_info"})j",
    };
    for (const char* part : expected)
        EXPECT_NE(tools.find(part), std::string::npos) << part << "\nin\n" << tools;
    // The adjacent literals join into one string, so a space at the end of a piece is part of the
    // description.
    EXPECT_NE(tools.find(R"j("description":"Google Drive 파일 내용 읽기 (Google Docs/Sheets는 )j"
                         R"j(텍스트로 export, 일반 텍스트 파일은 직접 다운로드, 바이너리는 )j"
                         R"j(메타정보만 반환)")j"),
              std::string::npos);
    auto info = drive_server->server_info();
    EXPECT_EQ(info.server_info.name, "Google Drive (내장)");
    // Compared with the constant, so the test follows the program's version by itself.
    EXPECT_EQ(info.server_info.version, nuvrel_core::kProgramVersion);
    EXPECT_EQ(info.protocol_version, "2025-03-26");
    EXPECT_EQ(info.instructions, "Nuvrel 내장 Google Drive MCP 서버");
    EXPECT_EQ(drive_server->id(), "drive");
}

// The two functions answer different questions: whether a file's content can be shown as text, and
// whether a string is well formed as a media type. "text/" passes the first and fails the second.
TEST(DriveTypes, TextMimeAndMediaTypes) {
    // The match is on the lower-case form as written, so "Text/Plain" is not text. A bare "text"
    // fails as well, because the slash is part of what is looked for.
    const std::pair<const char*, bool> text_types[] = {
        {"text/plain", true},
        {"text/x-python", true},
        {"application/json", true},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", true},
        {"application/x-yaml", true},
        {"text/", true},
        {"text", false},
        {"Text/Plain", false},
        {"application/pdf", false},
        {"image/png", false},
        {"", false},
    };
    for (auto [type, text] : text_types)
        EXPECT_EQ(builtin::is_text_mime(type), text) << type;

    // Both sides of the slash must be non-empty and free of spaces, and a parameter needs a value.
    // A space is allowed inside a quoted value, but a line break is refused, as the type is
    // written into a header line of the upload.
    const std::pair<const char*, bool> media_types[] = {
        {"text/plain", true},
        {"application/json; charset=UTF-8", true},
        {"text/plain;charset=\"a b\"", true},
        {"application/vnd.google-apps.document", true},
        {"", false},
        {"text", false},
        {"text/", false},
        {"/plain", false},
        {"text /plain", false},
        {"text/plain; charset", false},
        {"text/plain\r\nX: y", false},
    };
    for (auto [type, ok] : media_types)
        EXPECT_EQ(builtin::is_media_type(type), ok) << type;
}

}  // namespace
}  // namespace builtin_test
