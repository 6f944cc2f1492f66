// HTTP Fetch against a scripted server on loopback.
#include "mcp/builtin/fetch.hpp"

#include <netinet/in.h>

#include <string>

#include "../../app/log_capture.hpp"
#include "../../loopback_listener.hpp"
#include "builtin_test_support.hpp"
#include "fake_http_server.hpp"
#include "mcp/builtin/text.hpp"

using namespace builtin_test;
using namespace nuvrel_core::mcp::builtin;

namespace {

// One handler serves the whole run. Tests that need another timeout or another idea of a public
// address build their own.
std::shared_ptr<BuiltinHandler> fetch_server() {
    static auto s = make_http_fetch_server();
    return s;
}

// The URL is written as a JSON string, so its special characters are escaped, while more is raw
// JSON members without braces: "method":"post" gives {"url":"...","method":"post"}. args_of parses
// the result and fails the test if it is malformed.
ToolArguments with_url(const std::string& url, std::string_view more = "") {
    std::string text = "{\"url\":" + json::to_string(json::JsonValue(url));
    if (!more.empty()) text += std::string(",") + std::string(more);
    return args_of(text + "}");
}

// The expected text is parsed and written again, so its line breaks and indentation do not count.
// Its keys stand in sorted order, as tools_json gives them, and the order of the two tools counts.
TEST(HttpFetch, Catalogue) {
    EXPECT_EQ(tools_json(*fetch_server()), compact(R"J([
      {"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":true,
        "readOnlyHint":true,"title":"URL 가져오기"},
       "description":"URL 내용 가져오기 (GET)",
       "inputSchema":{"properties":{
         "headers":{"description":"추가 HTTP 헤더 (key-value)","type":"object"},
         "url":{"description":"가져올 URL","type":"string"}},"required":["url"],"type":"object"},
       "name":"fetch_url"},
      {"annotations":{"destructiveHint":false,"idempotentHint":false,"openWorldHint":true,
        "readOnlyHint":false,"title":"JSON API 호출"},
       "description":"JSON API 호출",
       "inputSchema":{"properties":{
         "body":{"description":"요청 본문 (JSON)","type":"object"},
         "headers":{"description":"추가 HTTP 헤더 (key-value)","type":"object"},
         "method":{"default":"GET","description":"HTTP 메서드 (기본 GET)",
           "enum":["GET","POST","PUT","DELETE"],"type":"string"},
         "url":{"description":"API URL","type":"string"}},"required":["url"],"type":"object"},
       "name":"fetch_json"}])J"));
    EXPECT_EQ(fetch_server()->server_info().server_info.name, "HTTP Fetch (내장)");
}

TEST(HttpFetch, UrlAnswers) {
    FakeHttpServer server;
    // The style element and the first script go with their contents. The last script is never
    // closed, so only its tag is dropped and its text stays. &amp; is left undecoded, the outer
    // white space is trimmed, and the CR LF run survives because it holds no adjacent newlines.
    const std::string page =
        "<html><head><STYLE>p{}</STYLE><script type=x>alert(1)</script></head>\n\n\n\n"
        "<body><p>Tom &amp; Jerry</p><script>never closed\r\n\r\n\r\nend</body>  ";
    struct Case {
        FakeReply reply;
        std::string shown;
    };
    // Tags are stripped just for the 200 reply typed text/html in lower case: TEXT/HTML, a missing
    // type and the 404 page keep theirs. The phrase after the code comes from the client's side,
    // since the fake server sends "Status" for 404 and the result says "Not Found". The byte E9 is
    // decoded from iso-8859-1 to the UTF-8 pair C3 A9. A text of 10000 characters passes whole,
    // and one of 10001 is cut to 10000 with its full length noted.
    const Case cases[] = {
        {FakeReply::text(200, "text/html; charset=utf-8", page),
         "ok: HTTP 200 OK (text/html; charset=utf-8)\n\nTom &amp; Jerry"
         "never closed\r\n\r\n\r\nend"},
        {FakeReply::text(200, "", "<b>x</b>"), "ok: HTTP 200 OK ()\n\n<b>x</b>"},
        {FakeReply::text(200, "TEXT/HTML", "<b>x</b>"), "ok: HTTP 200 OK (TEXT/HTML)\n\n<b>x</b>"},
        {FakeReply::text(404, "text/html", "<h1>gone</h1>"),
         "error: HTTP 404 Not Found\n\n<h1>gone</h1>"},
        {FakeReply::text(599, "text/plain", "odd"), "error: HTTP 599 <unknown status code>\n\nodd"},
        {FakeReply::text(200, "text/plain; charset=iso-8859-1", "caf\xE9"),
         "ok: HTTP 200 OK (text/plain; charset=iso-8859-1)\n\ncaf\xC3\xA9"},
        {FakeReply::text(200, "text/plain", std::string(10000, 'x')),
         "ok: HTTP 200 OK (text/plain)\n\n" + std::string(10000, 'x')},
        {FakeReply::text(200, "text/plain", std::string(10001, 'x')),
         "ok: HTTP 200 OK (text/plain)\n\n" + std::string(10000, 'x') +
             "\n\n... (이하 생략, 총 10001자)"},
    };
    for (const auto& c : cases) {
        server.on_request([&](const RecordedRequest&) { return c.reply; });
        EXPECT_EQ(shown(call(fetch_server(), "fetch_url", with_url(server.url("/p")))), c.shown);
    }
    // 5000 characters of three bytes each make 15000 bytes, which come back uncut, so the limit of
    // 10000 counts characters and not bytes.
    std::string korean;
    for (int i = 0; i < 5000; ++i)
        korean += "\xED\x95\x9C";
    server.on_request(
        [&](const RecordedRequest&) { return FakeReply::text(200, "text/plain", korean); });
    EXPECT_EQ(shown(call(fetch_server(), "fetch_url", with_url(server.url("/k")))),
              "ok: HTTP 200 OK (text/plain)\n\n" + korean);
}

// Headers of the wrong type are passed over without failing the call: the number under X-N is
// dropped while its neighbours are sent, and a headers argument that is a plain string is ignored
// as a whole.
TEST(HttpFetch, RequestsCarryOnlyTheStringHeaders) {
    FakeHttpServer server;
    call(fetch_server(), "fetch_url",
         with_url(server.url("/h?q=1"), R"("headers":{"X-B":"2","X-A":"1","X-N":5})"));
    call(fetch_server(), "fetch_url", with_url(server.url("/s"), R"("headers":"X-C: 3")"));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/h?q=1");
    EXPECT_EQ(reqs[0].header("X-A"), "1");
    EXPECT_EQ(reqs[0].header("X-B"), "2");
    EXPECT_FALSE(reqs[0].header("X-N"));
    // X-B was given first, yet X-A is sent first: headers go out in sorted order.
    EXPECT_LT(reqs[0].head.find("X-A"), reqs[0].head.find("X-B"));
    EXPECT_FALSE(reqs[1].header("X-C"));
}

TEST(HttpFetch, RefusedUrlsAndHeaders) {
    FakeHttpServer server;
    // Each /loop/n points to /loop/n+1 with no end, so only the client's own limit can stop the
    // chain. The number starts after the six characters of "/loop/".
    server.on_request([&](const RecordedRequest& r) {
        if (r.target == "/to-file") return FakeReply::redirect("file:///etc/passwd");
        if (r.target == "/to-gopher") return FakeReply::redirect("gopher://127.0.0.1/");
        if (r.target.starts_with("/loop/")) {
            int n = std::atoi(r.target.c_str() + 6);
            return FakeReply::redirect("/loop/" + std::to_string(n + 1));
        }
        if (r.target == "/ten") return FakeReply::redirect("/loop/2");
        return FakeReply::text(200, "text/plain", "end");
    });
    const std::string loop11 = server.url("/loop/0");
    struct Case {
        std::string url;
        std::string more;
        std::string shown;
    };
    // The escapes inside the raw strings are JSON escapes, so after parsing the header values hold
    // a real CR LF and a real null byte. Bad schemes, bad URLs and bad headers fail as builder
    // errors, while a bad target met on the way fails as a redirect error that names the URL first
    // asked for, not the one it led to.
    const Case cases[] = {
        {"file:///etc/passwd", "",
         "failure: API 호출 실패: HTTP 요청 실패: builder error for url (file:///etc/passwd)"},
        {"gopher://127.0.0.1/", "",
         "failure: API 호출 실패: HTTP 요청 실패: builder error for url (gopher://127.0.0.1/)"},
        {"not a url", "",
         "failure: API 호출 실패: HTTP 요청 실패: builder error for url (not a url)"},
        {server.url("/to-file"), "",
         "failure: API 호출 실패: HTTP 요청 실패: error following redirect for url (" +
             server.url("/to-file") + ")"},
        {server.url("/to-gopher"), "",
         "failure: API 호출 실패: HTTP 요청 실패: error following redirect for url (" +
             server.url("/to-gopher") + ")"},
        {loop11, "",
         "failure: API 호출 실패: HTTP 요청 실패: error following redirect for url (" + loop11 +
             ")"},
        {server.url("/x"), R"("headers":{"X-Evil":"a\r\nX-Injected: 1"})",
         "failure: API 호출 실패: HTTP 요청 실패: builder error for url (" + server.url("/x") +
             ")"},
        {server.url("/x"), R"("headers":{"X-Evil":"a\u0000b"})",
         "failure: API 호출 실패: HTTP 요청 실패: builder error for url (" + server.url("/x") +
             ")"},
        {server.url("/x"), R"("headers":{"Bad Name":"v"})",
         "failure: API 호출 실패: HTTP 요청 실패: builder error for url (" + server.url("/x") +
             ")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(call(fetch_server(), "fetch_url", with_url(c.url, c.more))), c.shown)
            << c.url;
    // Checks from the server's side that the text after the CR LF never arrived as a header of its
    // own.
    for (const auto& r : server.requests())
        EXPECT_FALSE(r.header("X-Injected")) << r.head;
    // Ten redirects are followed; the eleventh above was refused.
    EXPECT_EQ(shown(call(fetch_server(), "fetch_url", with_url(server.url("/loop/1")))),
              "failure: API 호출 실패: HTTP 요청 실패: error following redirect for url (" +
                  server.url("/loop/1") + ")");
    // This chain ends at /loop/10, so starting from /loop/0 takes exactly ten redirects and then
    // gets "end", which is the longest chain that still succeeds. Targets of six characters or
    // fewer count as zero.
    server.on_request([&](const RecordedRequest& r) {
        int n = r.target.size() > 6 ? std::atoi(r.target.c_str() + 6) : 0;
        if (n < 10) return FakeReply::redirect("/loop/" + std::to_string(n + 1));
        return FakeReply::text(200, "text/plain", "end");
    });
    EXPECT_EQ(shown(call(fetch_server(), "fetch_url", with_url(server.url("/loop/0")))),
              "ok: HTTP 200 OK (text/plain)\n\nend");
    // A url that is not a string is reported in the same way as an argument problem, before any
    // HTTP error can arise.
    EXPECT_EQ(shown(call(fetch_server(), "fetch_url", args_of(R"({"url":5})"))),
              "failure: 잘못된 인자: url이 필요합니다");
}

TEST(HttpFetch, JsonCalls) {
    FakeHttpServer server;
    // The 204 and the HTML page are successful replies whose bodies are not JSON, and the 500 is a
    // failed reply whose body is.
    server.on_request([](const RecordedRequest& r) {
        if (r.target == "/empty") return FakeReply::text(204, "", "");
        if (r.target == "/html") return FakeReply::text(200, "text/html", "<p>x</p>");
        if (r.target == "/fail") return FakeReply::json(500, "{\"e\":1}");
        return FakeReply::json(200, R"({"b":[1,2.5,{}],"a":"한","c":{}})");
    });
    // The server sends the keys as b, a, c in one line. The result has them sorted and indented by
    // two spaces, with empty objects kept as {}.
    const std::string pretty =
        "{\n  \"a\": \"한\",\n  \"b\": [\n    1,\n    2.5,\n    {}\n  ],\n  \"c\": {}\n}";
    struct Case {
        std::string path;
        std::string more;
        std::string shown;
        std::string method;  // as the server saw it
        std::string body;
        std::string content_type;
    };
    // Method names are accepted in any case, and the number 7 falls back to GET. A body is sent
    // whenever the key is present, even if it is null or the method is GET, and its keys are
    // sorted. A content type given by the caller takes the place of application/json. A successful
    // reply that does not parse is a failure of the call, while the 500 comes back as an error
    // result with its body untouched.
    const Case cases[] = {
        {"/j", "", "ok: HTTP 200 OK\n\n" + pretty, "GET", "", ""},
        {"/j", R"("method":"post","body":{"z":1,"a":[true]})", "ok: HTTP 200 OK\n\n" + pretty,
         "POST", R"({"a":[true],"z":1})", "application/json"},
        {"/j", R"("method":"delete","body":null)", "ok: HTTP 200 OK\n\n" + pretty, "DELETE", "null",
         "application/json"},
        {"/j", R"("method":"Put","body":"s","headers":{"content-type":"text/x"})",
         "ok: HTTP 200 OK\n\n" + pretty, "PUT", "\"s\"", "text/x"},
        {"/j", R"("method":7,"body":{})", "ok: HTTP 200 OK\n\n" + pretty, "GET", "{}",
         "application/json"},
        {"/empty", "",
         "failure: API 호출 실패: JSON 파싱 실패: error decoding response body for url (" +
             server.url("/empty") + ")",
         "GET", "", ""},
        {"/html", "",
         "failure: API 호출 실패: JSON 파싱 실패: error decoding response body for url (" +
             server.url("/html") + ")",
         "GET", "", ""},
        {"/fail", "", "error: HTTP 500 Internal Server Error\n\n{\"e\":1}", "GET", "", ""},
    };
    for (const auto& c : cases) {
        // Forgets the earlier cases, so that the count of one below speaks for this call alone.
        server.clear();
        auto args = with_url(server.url(c.path), c.more);
        EXPECT_EQ(shown(call(fetch_server(), "fetch_json", args)), c.shown) << c.more;
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u) << c.more;
        EXPECT_EQ(reqs[0].method, c.method);
        EXPECT_EQ(reqs[0].body, c.body);
        // A missing header reads as empty here, so the rows without a body also check that no
        // Content-Type was sent.
        EXPECT_EQ(reqs[0].header("Content-Type").value_or(""), c.content_type) << c.more;
        EXPECT_EQ(reqs[0].header("Accept"), "application/json");
    }
    // Cleared once before the refused methods, so the empty list at the end shows that none of
    // them led to a request.
    server.clear();
    // An empty method is refused as well and does not fall back to the default GET.
    for (const char* m : {R"("method":"patch")", R"("method":"")"}) {
        auto out = call(fetch_server(), "fetch_json", with_url(server.url("/j"), m));
        EXPECT_TRUE(shown(out).starts_with("failure: 잘못된 인자: 지원하지 않는 HTTP 메서드: "));
    }
    EXPECT_EQ(shown(call(fetch_server(), "fetch_json",
                         with_url(server.url("/j"), R"("method":"patch")"))),
              "failure: 잘못된 인자: 지원하지 않는 HTTP 메서드: PATCH");
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpFetch, SlowServerTimesOut) {
    FakeHttpServer server;
    server.on_request([](const RecordedRequest&) {
        FakeReply r = FakeReply::text(200, "text/plain", "late");
        r.delay = std::chrono::milliseconds(3000);
        return r;
    });
    // The client gives up after 300 ms, while the server would answer after 3000.
    auto fast =
        make_http_fetch_server(HttpClient::create({.timeout = std::chrono::milliseconds(300)}));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(shown(call(fast, "fetch_url", with_url(server.url("/slow")))),
              "failure: API 호출 실패: HTTP 요청 실패: error sending request for url (" +
                  server.url("/slow") + ")");
    // Two seconds lie between the timeout and the reply delay, so passing shows that the call
    // ended by the timeout, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// A hop after a redirect that gets no answer is a request that got no answer, not the
// redirect's own status.
TEST(HttpFetch, RedirectToNoAnswerIsARequestFailure) {
    FakeHttpServer server;
    // Connections to it are completed by the kernel's backlog but get no answer, so this hop runs
    // into the client's timeout, whereas the refused port fails at the connect.
    nuvrel_core::testing::LoopbackListener silent;
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(nuvrel_core::testing::refused_loopback_port()) + "/x";
    const std::string hanging = silent.url("/x");
    server.on_request([&](const RecordedRequest& r) {
        if (r.target == "/to-refused") return FakeReply::redirect(refused, 302);
        return FakeReply::redirect(hanging, 301);
    });
    auto fast =
        make_http_fetch_server(HttpClient::create({.timeout = std::chrono::milliseconds(500)}));
    for (const char* path : {"/to-refused", "/to-hanging"}) {
        // The message names the URL first asked for, although the hop after it is the one that
        // failed.
        EXPECT_EQ(shown(call(fast, "fetch_url", with_url(server.url(path)))),
                  "failure: API 호출 실패: HTTP 요청 실패: error sending request for url (" +
                      server.url(path) + ")")
            << path;
    }
}

// After 303 the next hop is a GET without body; after 301 or 302 a POST becomes one; 307 and
// 308 keep method and body. Authorization stays with the origin it was given for.
TEST(HttpFetch, RedirectsFollowTheirStatus) {
    FakeHttpServer server;
    FakeHttpServer elsewhere;
    server.on_request([&](const RecordedRequest& r) {
        if (r.target.starts_with("/r/")) {
            // atoi stops at the next slash, so /r/303/away gives 303. The away form redirects to
            // an absolute URL on the other server, the other form to the bare path /end, which the
            // client must resolve against the current one.
            const int status = std::atoi(r.target.c_str() + 3);
            const bool away = r.target.ends_with("/away");
            return FakeReply::redirect((away ? elsewhere.base() : std::string()) + "/end", status);
        }
        return FakeReply::json(200, "{}");
    });
    elsewhere.on_request([](const RecordedRequest&) { return FakeReply::json(200, "{}"); });
    struct Case {
        int status;
        std::string method;
        std::string then_method;
        bool body_kept;
    };
    // The 301 PUT and 302 DELETE rows keep their method and body: of the methods tried with those
    // two statuses, only POST is rewritten.
    const Case cases[] = {
        {303, "PUT", "GET", false},      {303, "POST", "GET", false}, {303, "DELETE", "GET", false},
        {301, "POST", "GET", false},     {302, "POST", "GET", false}, {301, "PUT", "PUT", true},
        {302, "DELETE", "DELETE", true}, {307, "POST", "POST", true}, {307, "PUT", "PUT", true},
        {308, "POST", "POST", true},     {308, "PUT", "PUT", true},
    };
    const std::string body = R"("body":{"k":"v"},"headers":{"Authorization":"Bearer t"})";
    for (const auto& c : cases) {
        for (bool away : {false, true}) {
            server.clear();
            elsewhere.clear();
            const std::string path = "/r/" + std::to_string(c.status) + (away ? "/away" : "/here");
            auto out = call(fetch_server(), "fetch_json",
                            with_url(server.url(path), R"("method":")" + c.method + "\"," + body));
            EXPECT_EQ(shown(out), "ok: HTTP 200 OK\n\n{}") << c.status << c.method;
            auto first = server.requests();
            // When the redirect stays on the same server, its first record is the request that was
            // redirected, so the landing hop is what follows it. A size of one then also rules out
            // extra hops.
            auto landed = away ? elsewhere.requests() : std::vector(first.begin() + 1, first.end());
            ASSERT_EQ(landed.size(), 1u) << c.status << c.method << away;
            const auto& hop = landed[0];
            const std::string label =
                std::to_string(c.status) + " " + c.method + (away ? " away" : "");
            EXPECT_EQ(hop.method, c.then_method) << label;
            EXPECT_EQ(hop.body, c.body_kept ? R"({"k":"v"})" : "") << label;
            // Content-Type describes the body, so it has to disappear together with it, while
            // Accept stays on each landing hop.
            EXPECT_EQ(hop.header("Content-Type").has_value(), c.body_kept) << label;
            EXPECT_EQ(hop.header("Authorization").has_value(), !away) << label;
            EXPECT_EQ(hop.header("Accept"), "application/json") << label;
        }
    }
}

// What an agent's page fetch reaches unasked: public addresses only, on every hop. Here the
// client calls one loopback server public, so the other stands for this machine.
TEST(HttpFetch, UnaskedFetchReachesOnlyPublicAddresses) {
    FakeHttpServer outside;
    FakeHttpServer inside;
    const int public_port = outside.port();
    auto client = HttpClient::create({}, [public_port](const sockaddr* a) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
        return a->sa_family == AF_INET && ntohs(v4->sin_port) == public_port;
    });
    auto fetch = make_http_fetch_server(client);
    outside.on_request([&](const RecordedRequest& r) {
        if (r.target == "/to-inside") return FakeReply::redirect(inside.url("/secret"));
        if (r.target == "/to-outside") return FakeReply::redirect("/page", 307);
        return FakeReply::text(200, "text/plain", "page");
    });
    inside.on_request(
        [](const RecordedRequest&) { return FakeReply::text(200, "text/plain", "secret"); });
    // The result is empty when the call may not run unasked, and otherwise holds the outcome of
    // the fetch.
    auto unasked = [&](const std::string& tool, const std::string& url) {
        return test_runtime().block_on(fetch->call_unasked(tool, with_url(url)));
    };

    // A redirect that stays on the public server is followed, so the rule does not simply forbid
    // redirects.
    auto page = unasked("fetch_url", outside.url("/to-outside"));
    ASSERT_TRUE(page);
    EXPECT_EQ(shown(*page), "ok: HTTP 200 OK (text/plain)\n\npage");
    // This machine, directly or by a redirect: the call needs the policy, and nothing was sent
    // there.
    EXPECT_FALSE(unasked("fetch_url", inside.url("/secret")));
    // The first hop is public and is requested. The refusal comes at the second, so it has to be
    // made for each hop and not just for the URL given.
    EXPECT_FALSE(unasked("fetch_url", outside.url("/to-inside")));
    // The name has to be refused by what it resolves to, as the predicate sees socket addresses
    // and not host names.
    EXPECT_FALSE(unasked("fetch_url", "http://localhost:" + std::to_string(inside.port()) + "/"));
    // Must stand before the last call of this test, which is allowed to reach the inside server
    // and leaves a request there.
    EXPECT_TRUE(inside.requests().empty());
    // A JSON call may write: it always needs the policy. Asked and allowed, a fetch goes where
    // it was sent.
    EXPECT_FALSE(unasked("fetch_json", outside.url("/page")));
    // The same client and the same redirect as refused above, now through call_tool, which does
    // not apply the public address rule.
    EXPECT_EQ(shown(call(fetch, "fetch_url", with_url(outside.url("/to-inside")))),
              "ok: HTTP 200 OK (text/plain)\n\nsecret");
}

// The log names where a fetch went, never its query, fragment or credentials.
TEST(HttpFetch, LoggedUrlsLeaveOutQueryAndCredentials) {
    // The capture is shared by the tests of this program, so what was logged before is taken out
    // first and the count of two lines below covers just these calls.
    auto& capture = nuvrel_core::testing::LogCapture::instance();
    FakeHttpServer server;
    (void)capture.take();
    const std::string secret = "QUERY-SECRET-777";
    // Puts credentials, a query and a fragment into one URL, so that each part to be left out is
    // present.
    call(fetch_server(), "fetch_url",
         with_url("http://user:pw@127.0.0.1:" + std::to_string(server.port()) +
                  "/p/a?api_key=" + secret + "#frag"));
    call(fetch_server(), "fetch_json", with_url(server.url("/j?token=" + secret)));
    auto lines = nuvrel_core::testing::LogCapture::select(capture.take(), "INFO",
                                                          "nuvrel_core::mcp::builtin::fetch");
    ASSERT_EQ(lines.size(), 2u);
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    // The closing quote directly after the path shows that nothing follows it in the logged URL,
    // which covers the fragment too.
    EXPECT_NE(lines[0].find("url=\"http://" + where + "/p/a\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("url=\"http://" + where + "/j\""), std::string::npos) << lines[1];
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(line.find("pw"), std::string::npos) << line;
    }
}

TEST(HttpFetch, HtmlToText) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Four newlines shrink to two, but newlines parted by carriage returns are left alone. Each
    // script ends at its nearest closing tag, so the b between two of them stays. Trimming also
    // takes the no-break space (C2 A0) and the ideographic space (E3 80 80). In the last row
    // everything from < to the next > is taken for a tag, which leaves "1  2" with both spaces.
    const Case cases[] = {
        {"<p>a</p>\n\n\n\n<p>b</p>", "a\n\nb"},
        {"a\r\n\r\n\r\nb", "a\r\n\r\n\r\nb"},
        {"<SCRIPT>x</SCRIPT>k<style a=1>\n.c{}\n</style>", "k"},
        {"<script>a</script>b<script>c</script>", "b"},
        {"\xC2\xA0 x \xE3\x80\x80", "x"},
        {"1 < 2 and 3 > 2", "1  2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(html_to_text(c.in), c.out) << c.in;
}

// A code without a registered phrase, such as 299, gets the same placeholder as the 599 reply
// above.
TEST(HttpStatusText, Phrases) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(200), "200 OK");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

}  // namespace
