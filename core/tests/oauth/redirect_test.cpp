/*
 * Checks the receiving end of a loopback OAuth redirect at two levels. Pure tests feed request
 * text to the parser and compare the exact bytes of the answer pages. The wait tests go through
 * run_wait, which binds a real listener, plays the browser on a second thread and flattens the
 * result into one comparable string. They also look at what the browser got back, and some connect
 * again afterwards to see that the port was released.
 */
#include "oauth/google/redirect.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "oauth_test_support.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace nuvrel_core::oauth::google;
using namespace std::chrono_literals;
namespace runtime = nuvrel_core::runtime;

using oauth_test::run;

TEST(RedirectParse, QueryMembers) {
    struct Case {
        const char* request;
        const char* code;
        const char* state;
        std::optional<std::string> error;
    };
    // Absent code and state come back as empty strings, so "code=" looks the same as no code,
    // while an absent error is nullopt. Names match by exact case, a repeated name keeps its last
    // value, and "+" is not turned into a space. A value splits at the first "=" only and a second
    // "?" ends the query, so "code=a=b?state=ignored" yields "a=b" and no state. Malformed escapes
    // such as "%zz%4" stay as written.
    const Case cases[] = {
        {"GET /?state=S-1&code=C.2 HTTP/1.1\r\n", "C.2", "S-1", {}},
        {"GET /?code=a%2Fb+c&state=x HTTP/1.1\r\n", "a/b+c", "x", {}},
        {"GET /?code=C&error=access_denied HTTP/1.1\r\n", "C", "", "access_denied"},
        {"GET /favicon.ico HTTP/1.1\r\n", "", "", {}},
        {"GET /?Code=C&STATE=S HTTP/1.1\r\n", "", "", {}},
        {"GET /?code= HTTP/1.1\r\n", "", "", {}},
        {"GET /?code=%FF&state=%zz%4 HTTP/1.1\r\n", "", "%zz%4", {}},
        {"GET /?code=1&code=2 HTTP/1.1\r\n", "2", "", {}},
        {"GET /?code=a=b?state=ignored HTTP/1.1", "a=b", "", {}},
        {"GET\t  /?code=x HTTP/1.1", "x", "", {}},
        {"", "", "", {}},
        {"GET", "", "", {}},
    };
    for (const auto& c : cases) {
        auto r = parse_redirect_request(c.request);
        EXPECT_EQ(r.query.code, c.code) << c.request;
        EXPECT_EQ(r.query.state, c.state) << c.request;
        EXPECT_EQ(r.query.error, c.error) << c.request;
    }
}

// The header name matches in any case, blanks around the value are trimmed and the first Host
// wins. A Host line after the blank line is body text, so it leaves host unset.
TEST(RedirectParse, HostHeader) {
    auto r = parse_redirect_request("GET / HTTP/1.1\r\nhOsT:  127.0.0.1:5 \r\nHost: evil\r\n\r\n");
    EXPECT_EQ(r.host, "127.0.0.1:5");
    EXPECT_FALSE(parse_redirect_request("GET / HTTP/1.1\r\n\r\nHost: x\r\n").host);
}

TEST(RedirectAnswer, PagesAndLengths) {
    std::string ok = redirect_answer({});
    auto body_of = [](const std::string& a) { return a.substr(a.find("\r\n\r\n") + 4); };
    EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"));
    std::string ok_body = body_of(ok);
    // Content-Length must count bytes, not characters: each Hangul syllable takes three bytes in
    // UTF-8, and size() counts those bytes.
    EXPECT_NE(ok.find("Content-Length: " + std::to_string(ok_body.size()) +
                      "\r\nConnection: close\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(ok_body,
              "<!DOCTYPE html><html><body "
              "style=\"font-family:sans-serif;text-align:center;padding:60px\">\n"
              "                <h2>인증 완료!</h2><p>Nuvrel로 돌아가세요.</p>\n"
              "                <p>이 창은 자동으로 닫힙니다.</p>\n"
              "                <script>setTimeout(()=>window.close(),2000)</script></body></html>");

    // The error text is put into HTML, so this sample holds all five characters that must come out
    // as entities.
    std::string bad = redirect_answer({.error = "<script>'&\"</script>"});
    EXPECT_TRUE(bad.starts_with("HTTP/1.1 400 Bad Request\r\n"));
    std::string bad_body = body_of(bad);
    EXPECT_NE(bad.find("Content-Length: " + std::to_string(bad_body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(bad_body,
              "<!DOCTYPE html><html><body "
              "style=\"font-family:sans-serif;text-align:center;padding:60px\">\n"
              "                    <h2>인증 실패</h2><p>&lt;script&gt;&#39;&amp;&quot;&lt;/"
              "script&gt;</p>\n"
              "                    <p>이 창을 닫아도 됩니다.</p></body></html>");
}

struct Outcome {
    std::string value;  // "ok:code,state" / "err:text" / "timeout"
};

Outcome run_wait(std::function<void(int port)> browser, std::chrono::milliseconds deadline,
                 int* port_out = nullptr) {
    auto listener = LoopbackListener::bind();
    EXPECT_TRUE(listener);
    int port = listener->port();
    if (port_out) *port_out = port;
    // The port is read before the listener is moved away, and stored in port_out before the
    // browser starts.
    std::thread t([&] { browser(port); });
    auto r = run(wait_for_oauth_redirect(std::move(*listener), deadline));
    // Joining first makes strings the browser lambda wrote through references complete and
    // readable by the caller.
    t.join();
    if (r) return {"ok:" + r->first + "," + r->second};
    // A timeout is told apart by its flag, before the error text is used.
    if (r.error().timed_out) return {"timeout"};
    return {"err:" + r.error().text};
}

TEST(RedirectWait, AnswersTheBrowserOnceAndFreesThePort) {
    std::string answer;
    int port = 0;
    auto out = run_wait(
        [&](int p) {
            answer = oauth_test::raw_exchange(p, oauth_test::get_request(p, "/?code=C&state=S"))
                         .value_or("refused");
        },
        5s, &port);
    EXPECT_EQ(out.value, "ok:C,S");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    // raw_exchange gives nullopt only when connecting fails, so this shows that the listener is
    // closed once the wait returns.
    EXPECT_FALSE(oauth_test::raw_exchange(port, oauth_test::get_request(port, "/?code=again")));
}

// An error outranks a code in the same request. The caller's text carries a prefix, while the page
// shows the bare error value.
TEST(RedirectWait, AccessDeniedGetsTheFailurePage) {
    std::string answer;
    auto out = run_wait(
        [&](int p) {
            answer = oauth_test::raw_exchange(
                         p, oauth_test::get_request(p, "/?error=access_denied&code=C"))
                         .value_or("");
        },
        5s);
    EXPECT_EQ(out.value, "err:OAuth 에러: access_denied");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
    EXPECT_NE(answer.find("<p>access_denied</p>"), std::string::npos);
}

// The first two connections must leave the wait running; had the foreign one counted, the outcome
// would be "ok:EVIL,S". The favicon request names the right host, so it does end the wait, with
// the missing-code error.
TEST(RedirectWait, RequestsNotNamingTheListenerDoNotCount) {
    std::string foreign, silent;
    auto out = run_wait(
        [&](int p) {
            foreign =
                oauth_test::raw_exchange(
                    p, "GET /?code=EVIL&state=S HTTP/1.1\r\nHost: attacker.example:80\r\n\r\n")
                    .value_or("");
            silent = oauth_test::raw_exchange(p, "").value_or("");  // connects, sends nothing
            (void)oauth_test::raw_exchange(p, oauth_test::get_request(p, "/favicon.ico"));
        },
        10s);
    EXPECT_TRUE(foreign.starts_with("HTTP/1.1 400 Bad Request\r\n")) << foreign;
    EXPECT_EQ(out.value, "err:code 파라미터 누락");
}

TEST(RedirectWait, DeadlineEndsTheWaitAndFreesThePort) {
    int port = 0;
    auto started = std::chrono::steady_clock::now();
    auto out = run_wait([](int) {}, 300ms, &port);
    EXPECT_EQ(out.value, "timeout");
    // The limit is far above the 300 ms deadline to tolerate a slow machine, yet still catches a
    // wait that ignores it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_FALSE(oauth_test::raw_exchange(port, oauth_test::get_request(port, "/?code=x")));
}

}  // namespace
