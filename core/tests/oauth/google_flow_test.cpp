// The Google provider and the manager against a fake Google on 127.0.0.1, with a
// browser launcher that follows the authorization URL the way a browser would.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_http_server.hpp"
#include "json/reader.hpp"
#include "oauth/google/gmail_mcp.hpp"
#include "oauth/google/pkce.hpp"
#include "oauth/google/provider.hpp"
#include "oauth/manager.hpp"
#include "oauth_test_support.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace nuvrel_core::oauth;
using builtin_test::FakeHttpServer;
using builtin_test::FakeReply;
using builtin_test::RecordedRequest;
using nuvrel_core::model::OAuthTokens;
using namespace std::chrono_literals;
namespace runtime = nuvrel_core::runtime;

using oauth_test::run;

// The fixed time, in seconds, that the injected clock returns, so expiry values can be compared
// exactly.
constexpr std::int64_t kNow = 1'800'000'000;

// A form body is encoded like a query string, so a leading "?" is enough to reuse the URL query
// parser.
std::map<std::string, std::string> form_of(const std::string& body) {
    return oauth_test::query_of("?" + body);
}

// Runs the real manager against a local fake server with a scripted browser. A connect calls
// open_url, which starts a thread that requests the redirect address; the manager then exchanges
// the code at the fake token endpoint and asks for the user info. Tests change the reply members
// or redirect_target before a call to steer one step. The settings hold lambdas that capture the
// fixture, so a manager must not be used after the fixture is gone.
class GoogleFlow : public ::testing::Test {
protected:
    // Writes the client registration first, because a connect needs it. The unknown key "x" must
    // be tolerated, and the slash in the secret shows up as %2F in request bodies, which checks
    // the encoding.
    void SetUp() override {
        oauth_test::write_file(dir.path / "config" / "oauth" / "google-client.json",
                               R"({"client_id":"cid.apps","client_secret":"s3cr/t","x":1})");
        google.on_request([this](const RecordedRequest& r) { return answer(r); });
    }
    // Destroying a std::thread that is still joinable ends the program, so the threads are joined
    // even when a test stops early.
    void TearDown() override { join_browsers(); }
    // The browser threads write browser_saw: read it only after this.
    void join_browsers() {
        for (auto& t : browsers)
            t.join();
        // Emptying the list makes a second call harmless, since joining the same thread twice is
        // an error.
        browsers.clear();
    }

    // The fake Google: token, revoke and userinfo endpoints.
    FakeReply answer(const RecordedRequest& r) {
        // One endpoint serves both the code exchange and the refresh, told apart by grant_type as
        // with the real protocol.
        if (r.target == "/token") {
            auto f = form_of(r.body);
            if (f["grant_type"] == "refresh_token") return refresh_reply;
            return token_reply;
        }
        if (r.target == "/revoke") return FakeReply::json(200, "{}");
        if (r.target == "/oauth2/v2/userinfo") return userinfo_reply;
        // Any other path gets a 404, so a wrongly built address shows up as a failure.
        return FakeReply::json(404, "{}");
    }

    // Points the service endpoints at the fake server and the config and Gmail directories into
    // the temporary directory, so a test does not touch the user's files. Tests may change the
    // returned copy before creating a manager.
    OAuthSettings settings() {
        OAuthSettings s;
        s.config_dir = dir.path / "config";
        s.gmail_home = dir.path / "home";
        s.google = {.auth_url = google.url("/o/oauth2/v2/auth"),
                    .token_url = google.url("/token"),
                    .revoke_url = google.url("/revoke"),
                    .userinfo_url = google.url("/oauth2/v2/userinfo")};
        s.redirect_timeout = 5s;
        // The clock is read on every call and not once at creation.
        s.now = [this] { return now.load(); };
        // Follows the URL: "Google" sends the browser back with redirect_target(query).
        s.open_url = [this](std::string_view url) -> std::optional<std::string> {
            opened_url = std::string(url);
            auto q = oauth_test::query_of(url);
            std::string redirect = q["redirect_uri"];
            // The listener's port is chosen at run time, so it is taken from the redirect address,
            // after its last colon.
            int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
            std::string target = redirect_target(q);
            // One browser at a time: an earlier one must not write browser_saw over this one.
            join_browsers();
            // The request runs on its own thread so that open_url can return and let the manager
            // go on to wait for the redirect. The port and target are captured by value because
            // the locals are gone by the time the thread may use them.
            browsers.emplace_back([this, port, target] {
                browser_saw = oauth_test::raw_exchange(port, oauth_test::get_request(port, target))
                                  .value_or("");
            });
            // No value means the browser was opened; a string would be the reason it could not be.
            return std::nullopt;
        };
        return s;
    }

    std::shared_ptr<const OAuthManager> manager() { return OAuthManager::create(settings()); }

    // Filters the recorded requests, so user info and revoke calls do not affect the counts.
    std::vector<RecordedRequest> token_requests() {
        std::vector<RecordedRequest> out;
        for (auto& r : google.requests())
            if (r.target == "/token") out.push_back(r);
        return out;
    }

    std::filesystem::path token_file() { return dir.path / "config" / "oauth" / "google.json"; }

    oauth_test::TempDir dir;
    FakeHttpServer google;
    std::atomic<std::int64_t> now{kNow};
    std::vector<std::thread> browsers;
    std::string opened_url;
    std::string browser_saw;
    // By default the browser comes back with the state it was given and the code "4%2FAUTH", which
    // has to be decoded to "4/AUTH" and encoded again in the token request.
    std::function<std::string(std::map<std::string, std::string>&)> redirect_target =
        [](std::map<std::string, std::string>& q) { return "/?code=4%2FAUTH&state=" + q["state"]; };
    // The scope text has a double space between the entries and a tab at the end, so the stored
    // list is right only if runs of white space are treated as one separator.
    FakeReply token_reply = FakeReply::json(
        200,
        R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3599,)"
        R"("scope":"https://www.googleapis.com/auth/calendar  https://www.googleapis.com/auth/drive.file\t"})");
    // Holds two values the refresh must not take over: a new refresh token, and an expires_in that
    // is not a number.
    FakeReply refresh_reply = FakeReply::json(
        200, R"({"access_token":"at-2","refresh_token":"ignored","expires_in":"x"})");
    FakeReply userinfo_reply = FakeReply::json(200, R"({"email":"me@example.com"})");
};

// Follows one sign-in from the authorization URL to the files on disk. The same values are checked
// at each step, so a mismatch shows where they were lost.
TEST_F(GoogleFlow, FullConnectStoresTokensAndGmailFiles) {
    auto oauth = manager();
    auto tokens = run(oauth->connect("google"));
    ASSERT_TRUE(tokens) << tokens.error().display();

    // The URL the browser got, parameter by parameter.
    auto q = oauth_test::query_of(opened_url);
    EXPECT_TRUE(opened_url.starts_with(
        google.url("/o/oauth2/v2/auth?client_id=cid.apps&redirect_uri=http%3A%2F%2F127.0.0.1%3A")));
    EXPECT_TRUE(
        opened_url.ends_with("&code_challenge_method=S256&access_type=offline&prompt=consent"));
    // Three scopes are requested, in this order and separated by %20, the encoding of a space.
    EXPECT_NE(opened_url.find("&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fgmail.readonly%20"
                              "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar%20"
                              "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.file&"),
              std::string::npos);
    // The state has the length of a UUID in text form, 8+4+4+4+12 digits plus four hyphens.
    EXPECT_EQ(q["state"].size(), 36u);
    join_browsers();
    EXPECT_TRUE(browser_saw.starts_with("HTTP/1.1 200 OK\r\n"));

    // The exchange: fields in order, the challenge is SHA-256 of the verifier sent.
    auto sent = token_requests();
    ASSERT_EQ(sent.size(), 1u);
    auto f = form_of(sent[0].body);
    EXPECT_TRUE(sent[0].body.starts_with(
        "code=4%2FAUTH&client_id=cid.apps&client_secret=s3cr%2Ft&redirect_uri="));
    EXPECT_EQ(f["code"], "4/AUTH");
    // The redirect address must match the one in the authorization URL exactly, port included,
    // since an OAuth server compares the two.
    EXPECT_EQ(f["redirect_uri"], q["redirect_uri"]);
    EXPECT_EQ(f["grant_type"], "authorization_code");
    EXPECT_EQ(f["code_verifier"].size(), 43u);
    EXPECT_EQ(f["code_verifier"].find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // Ties the two requests together: the challenge sent through the browser must come from the
    // verifier sent later in the exchange.
    EXPECT_EQ(q["code_challenge"], google::code_challenge_s256(f["code_verifier"]));
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");

    EXPECT_EQ(tokens->access_token, "at-1");
    EXPECT_EQ(tokens->refresh_token, "rt-1");
    // The reply gives a lifetime, while the token record keeps a point in time: 1800000000 + 3599
    // = 1800003599.
    EXPECT_EQ(tokens->expires_at, static_cast<std::uint64_t>(kNow + 3599));
    EXPECT_EQ(tokens->email, "me@example.com");
    // The list comes from the token reply and not from the request: three scopes were asked for
    // and two granted.
    EXPECT_EQ(tokens->granted_scopes,
              (std::vector<std::string>{"https://www.googleapis.com/auth/calendar",
                                        "https://www.googleapis.com/auth/drive.file"}));

    EXPECT_EQ(oauth_test::read_file(token_file()),
              "{\n  \"access_token\": \"at-1\",\n  \"refresh_token\": \"rt-1\",\n"
              "  \"expires_at\": 1800003599,\n  \"email\": \"me@example.com\",\n"
              "  \"granted_scopes\": [\n    \"https://www.googleapis.com/auth/calendar\",\n"
              "    \"https://www.googleapis.com/auth/drive.file\"\n  ]\n}");
    EXPECT_EQ(oauth_test::mode_of(token_file()), 0600u);
    EXPECT_EQ(oauth_test::mode_of(token_file().parent_path()), 0700u);

    auto gmail = dir.path / "home" / ".gmail-mcp";
    // This file counts in milliseconds, so 1800003599 seconds becomes 1800003599000.
    EXPECT_EQ(oauth_test::read_file(gmail / "credentials.json"),
              "{\n  \"access_token\": \"at-1\",\n  \"expiry_date\": 1800003599000,\n"
              "  \"refresh_token\": \"rt-1\",\n  \"token_type\": \"Bearer\"\n}");
    // The client registration is written next to the credentials, with the endpoint addresses
    // taken from the settings.
    EXPECT_EQ(oauth_test::read_file(gmail / "gcp-oauth.keys.json"),
              "{\n  \"installed\": {\n    \"auth_uri\": \"" + google.url("/o/oauth2/v2/auth") +
                  "\",\n    \"client_id\": \"cid.apps\",\n    \"client_secret\": \"s3cr/t\",\n"
                  "    \"redirect_uris\": [\n      \"http://localhost\"\n    ],\n"
                  "    \"token_uri\": \"" +
                  google.url("/token") + "\"\n  }\n}");
    EXPECT_EQ(oauth_test::mode_of(gmail / "credentials.json"), 0600u);
    EXPECT_EQ(oauth_test::mode_of(gmail), 0700u);

    auto status = oauth->status("google");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->email, "me@example.com");
}

// Each case returns a faulty redirect. The sign-in has to stop before the code is exchanged, so
// neither a token request nor a token file may appear. A missing state is treated exactly like a
// wrong one.
TEST_F(GoogleFlow, RedirectFailuresSendNoTokenRequest) {
    struct Case {
        const char* name;
        std::function<std::string(std::map<std::string, std::string>&)> target;
        std::string display;
    };
    const Case cases[] = {
        {"wrong state", [](auto&) { return std::string("/?code=C&state=forged"); },
         "토큰 교환 실패: state 파라미터 불일치 — CSRF 공격 가능성"},
        {"no state", [](auto&) { return std::string("/?code=C"); },
         "토큰 교환 실패: state 파라미터 불일치 — CSRF 공격 가능성"},
        {"denied", [](auto& q) { return "/?error=access_denied&state=" + q["state"]; },
         "HTTP 요청 실패: OAuth 에러: access_denied"},
        {"no code", [](auto& q) { return "/?state=" + q["state"]; },
         "HTTP 요청 실패: code 파라미터 누락"},
    };
    auto oauth = manager();
    for (const auto& c : cases) {
        // Replacing the function is enough to switch cases, because open_url looks it up on each
        // call.
        redirect_target = c.target;
        auto r = run(oauth->connect("google"));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().display(), c.display) << c.name;
        // The server's record is not cleared between cases, so an empty list covers the earlier
        // cases as well.
        EXPECT_TRUE(token_requests().empty()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(token_file())) << c.name;
    }
    join_browsers();
    // The browser still gets a complete 200 answer when the sign-in fails. This looks at the last
    // case, the redirect without a code.
    EXPECT_TRUE(browser_saw.starts_with("HTTP/1.1 200 OK")) << browser_saw;
}

// Covers an error status, a JSON answer without a token and an answer that is not JSON. All three
// must be reported as a token exchange error.
TEST_F(GoogleFlow, TokenAnswerFailures) {
    struct Case {
        FakeReply reply;
        std::string display;
    };
    const Case cases[] = {
        {FakeReply::json(400, "B"), "토큰 교환 실패: 토큰 교환 실패: B"},
        {FakeReply::json(200, "{\"token_type\":\"x\"}"), "토큰 교환 실패: access_token 누락"},
        {FakeReply::json(200, "nope"), ""},
    };
    auto oauth = manager();
    for (const auto& c : cases) {
        token_reply = c.reply;
        auto r = run(oauth->connect("google"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), OAuthError::Kind::TokenExchange);
        // An empty display marks the case whose parser message is not fixed here; only its kind is
        // checked.
        if (!c.display.empty()) {
            EXPECT_EQ(r.error().display(), c.display);
        }
    }
}

// Without a client id the sign-in says at once which file to write, before any browser or
// listener; a file written while the program runs counts at the next sign-in.
TEST_F(GoogleFlow, MissingClientRegistrationIsNamedAtOnce) {
    const auto client_file = dir.path / "config" / "oauth" / "google-client.json";
    // The build may define a client id of its own, which changes what a missing or unusable file
    // leads to, so the loop below has two sets of expectations.
    const bool build_has_client = !std::string_view(NUVREL_TEST_DEFAULT_CLIENT_ID).empty();
    auto oauth = manager();
    struct Case {
        const char* file;  // nullptr: no file
        const char* reason;
    };
    // No file, a file with an empty id, and a file without a secret. Only the last one is expected
    // to be called unreadable, so only it carries a reason.
    const Case cases[] = {{nullptr, nullptr},
                          {R"({"client_id":"","client_secret":"s"})", nullptr},
                          {R"({"client_id":"x"})", "client_secret"}};
    for (const auto& c : cases) {
        std::filesystem::remove(client_file);
        if (c.file) oauth_test::write_file(client_file, c.file);
        opened_url.clear();
        auto r = run(oauth->connect("google"));
        // With a client id in the build, the browser is expected to be opened with that id, and
        // the checks for a missing client do not apply.
        if (build_has_client) {
            EXPECT_NE(opened_url.find("client_id=" NUVREL_TEST_DEFAULT_CLIENT_ID),
                      std::string::npos);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), OAuthError::Kind::ClientMissing);
        const std::string text = r.error().display();
        for (const char* part : {"google-client.json", "\"client_id\"", "\"client_secret\""})
            EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
        EXPECT_NE(text.find(client_file.string()), std::string::npos) << text;
        if (c.reason) {
            EXPECT_NE(text.find("지금 파일은 읽을 수 없습니다: "), std::string::npos) << text;
            // The search starts at the phrase about the unreadable file. The general instructions
            // also contain "client_secret", so a search from the beginning would succeed without
            // the reason being given.
            EXPECT_NE(text.find(c.reason, text.find("읽을 수 없습니다")), std::string::npos)
                << text;
        }
        EXPECT_TRUE(opened_url.empty()) << "no browser was opened";
    }
    // The same manager object is used as in the loop, so this passes only if the file is read
    // again at each sign-in.
    oauth_test::write_file(client_file, R"({"client_id":"later.apps","client_secret":"s"})");
    auto tokens = run(oauth->connect("google"));
    ASSERT_TRUE(tokens) << tokens.error().display();
    EXPECT_NE(opened_url.find("?client_id=later.apps&"), std::string::npos) << opened_url;
    ASSERT_FALSE(token_requests().empty());
    // The new id has to appear in the token request too, not just in the browser address.
    EXPECT_EQ(form_of(token_requests().back().body)["client_id"], "later.apps");
}

TEST_F(GoogleFlow, BrowserFailureAndTimeout) {
    auto s = settings();
    // Returning a string reports a launch failure, and its text becomes part of the error.
    s.open_url = [](std::string_view) -> std::optional<std::string> { return "no display"; };
    auto r = run(OAuthManager::create(s)->connect("google"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "브라우저 열기 실패: no display");

    // The launch succeeds but nobody visits the redirect address, so the wait can end only by the
    // timeout, shortened here to 200 ms.
    s.open_url = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    s.redirect_timeout = 200ms;
    r = run(OAuthManager::create(s)->connect("google"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "인증 타임아웃");
}

// The refresh is due at now + 300 >= expires_at, and only with a refresh token.
TEST_F(GoogleFlow, RefreshWindow) {
    struct Case {
        std::int64_t expires_in;
        const char* refresh_token;
        const char* handed_out;
    };
    // With 301 seconds left, now + 300 is still below the expiry and the old token is handed out;
    // with 300 it is equal and the refresh runs. In the last row the token has expired but cannot
    // be refreshed, so the old one is returned without an error.
    const Case cases[] = {
        {301, "rt", "old"}, {300, "rt", "at-2"}, {-10, "rt", "at-2"}, {-10, "", "old"}};
    auto oauth = manager();
    for (const auto& c : cases) {
        // Drops the requests of the previous row, so the count below belongs to this row alone.
        google.clear();
        OAuthTokens t{
            "old", c.refresh_token, static_cast<std::uint64_t>(kNow + c.expires_in), {}, {}};
        ASSERT_TRUE(oauth->save_tokens("google", t));
        auto token = run(oauth->valid_access_token("google"));
        ASSERT_TRUE(token) << token.error().display();
        EXPECT_EQ(*token, c.handed_out) << c.expires_in;
        bool refreshed = std::string(c.handed_out) == "at-2";
        EXPECT_EQ(token_requests().size(), refreshed ? 1u : 0u) << c.expires_in;
        if (refreshed) {
            auto f = form_of(token_requests()[0].body);
            EXPECT_EQ(token_requests()[0].body,
                      "refresh_token=rt&client_id=cid.apps&client_secret=s3cr%2Ft&grant_type="
                      "refresh_token");
            // The stored record started without an email. The refresh also fetches the user info,
            // which is why the address is present afterwards.
            auto stored = oauth->load_tokens("google");
            ASSERT_TRUE(stored && *stored);
            // The refresh token passed in is kept; "expires_in" that is not an integer counts 3600.
            EXPECT_EQ(**stored, (OAuthTokens{"at-2", "rt", kNow + 3600, "me@example.com", {}}));
            // A refresh also updates the Gmail credentials, again in milliseconds: (1800000000 +
            // 3600) * 1000.
            EXPECT_EQ(oauth_test::read_file(dir.path / "home" / ".gmail-mcp" / "credentials.json"),
                      "{\n  \"access_token\": \"at-2\",\n  \"expiry_date\": 1800003600000,\n"
                      "  \"refresh_token\": \"rt\",\n  \"token_type\": \"Bearer\"\n}");
        }
    }
}

// The token expires exactly now, so it is inside the refresh window and the refresh is attempted.
// When the server refuses it, the caller gets the error and the stored file keeps the same bytes.
TEST_F(GoogleFlow, FailedRefreshLeavesTheTokenFileAlone) {
    auto oauth = manager();
    ASSERT_TRUE(oauth->save_tokens("google", OAuthTokens{"old", "rt", kNow, "a@b", {"s"}}));
    auto before = oauth_test::read_file(token_file());
    refresh_reply = FakeReply::json(400, "{\"error\":\"invalid_grant\"}");
    auto token = run(oauth->valid_access_token("google"));
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().display(),
              "토큰 교환 실패: 토큰 갱신 실패: {\"error\":\"invalid_grant\"}");
    EXPECT_EQ(oauth_test::read_file(token_file()), before);
}

// The user info request is not essential: if it fails, the tokens are still stored without an
// email, and the status shows "unknown" in its place.
TEST_F(GoogleFlow, UserInfoFailureStillConnectsWithoutEmail) {
    userinfo_reply = FakeReply::json(401, "{}");
    auto oauth = manager();
    auto tokens = run(oauth->connect("google"));
    ASSERT_TRUE(tokens);
    EXPECT_FALSE(tokens->email);
    EXPECT_EQ(oauth->status("google")->email, "unknown");
}

TEST_F(GoogleFlow, DisconnectRevokesBothTokensAndRemovesTheFiles) {
    auto oauth = manager();
    ASSERT_TRUE(run(oauth->connect("google")));
    // Forgets the requests made by the connect, so what follows was sent by the disconnect.
    google.clear();
    ASSERT_TRUE(run(oauth->disconnect("google")));
    std::vector<std::string> revoked;
    for (auto& r : google.requests())
        if (r.target == "/revoke") revoked.push_back(r.body);
    // The access token is revoked first, then the refresh token, in separate requests.
    EXPECT_EQ(revoked, (std::vector<std::string>{"token=at-1", "token=rt-1"}));
    EXPECT_FALSE(std::filesystem::exists(token_file()));
    auto gmail = dir.path / "home" / ".gmail-mcp";
    EXPECT_FALSE(std::filesystem::exists(gmail / "credentials.json"));
    // Only the user's credentials are removed; the client registration file stays.
    EXPECT_TRUE(std::filesystem::exists(gmail / "gcp-oauth.keys.json"));
    EXPECT_EQ(oauth->status("google")->kind, nuvrel_core::model::OAuthStatus::Kind::Disconnected);
    // Nothing stored: still a success.
    EXPECT_TRUE(run(oauth->disconnect("google")));
}

TEST_F(GoogleFlow, StoreErrorsAndUnknownProviders) {
    auto oauth = manager();
    // Without a stored token there is nothing to hand out, and the message asks the user to
    // connect first.
    auto missing = run(oauth->valid_access_token("google"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "저장소 오류: google 토큰이 없습니다. 먼저 연결하세요.");

    // The refresh_token key is missing, which makes the file invalid. The later case with an empty
    // string is accepted, so the key must be present but may be blank.
    oauth_test::write_file(token_file(), R"({"access_token":"a","expires_at":1})");
    auto status = oauth->status("google");
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().display().starts_with("저장소 오류: 역직렬화 실패: "))
        << status.error().display();
    // A disconnect succeeds even when the token file cannot be parsed, so a damaged file does not
    // block the way to a new sign-in.
    EXPECT_TRUE(run(oauth->disconnect("google")));
    EXPECT_FALSE(std::filesystem::exists(token_file()));

    oauth_test::write_file(token_file(),
                           R"({"access_token":"a","refresh_token":"","expires_at":1})");
    status = oauth->status("google");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->email, "unknown");
    EXPECT_TRUE(status->granted_scopes.empty());

    // Provider ids match by exact case, and each entry point reports an unknown id with the same
    // error, including an empty one.
    for (auto id : {"Google", "github", ""}) {
        std::string want = "프로바이더를 찾을 수 없음: " + std::string(id);
        EXPECT_EQ(oauth->status(id).error().display(), want);
        EXPECT_EQ(run(oauth->connect(id)).error().display(), want);
        EXPECT_EQ(run(oauth->disconnect(id)).error().display(), want);
        EXPECT_EQ(run(oauth->valid_access_token(id)).error().display(), want);
    }
    auto list = oauth->list_providers();
    // Checks the size first, because the lines below index the list.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "google");
    EXPECT_EQ(list[0].display_name, "Google");
}

TEST(SplitScopes, WhiteSpaceRuns) {
    // The three escaped bytes are the ideographic space U+3000 in UTF-8, so Unicode white space
    // separates too. The literal is split before "d" because d is a hex digit and would be read as
    // part of the last escape.
    EXPECT_EQ(split_scopes(" a  b\tc \xE3\x80\x80"
                           "d "),
              (std::vector<std::string>{"a", "b", "c", "d"}));
    // Text holding only white space gives an empty list, not a list with empty strings.
    EXPECT_TRUE(split_scopes(" \t\n").empty());
    EXPECT_TRUE(split_scopes("").empty());
}

TEST(ClientRegistration, InvalidFileFallsBackToTheBuildSetting) {
    oauth_test::TempDir dir;
    // A missing secret, a repeated key and a value that is not an object each make the whole file
    // invalid, so its id is not used even where one is given.
    for (const char* text : {R"({"client_id":"x"})",
                             R"({"client_id":"x","client_id":"y","client_secret":"z"})", "[]"}) {
        oauth_test::write_file(dir.path / "oauth" / "google-client.json", text);
        google::GoogleOAuthProvider p(OAuthSettings{.config_dir = dir.path});
        EXPECT_EQ(p.client_id(), NUVREL_TEST_DEFAULT_CLIENT_ID) << text;
    }
    oauth_test::write_file(dir.path / "oauth" / "google-client.json",
                           R"({"client_id":"","client_secret":"s"})");
    google::GoogleOAuthProvider p(OAuthSettings{.config_dir = dir.path});
    // This file is valid, so its values are taken as they are. The empty id is not replaced by the
    // build setting.
    EXPECT_EQ(p.client_id(), "");
    EXPECT_EQ(p.client_secret(), "s");
}

TEST(Pkce, VerifierAndChallengeShape) {
    auto v1 = google::make_code_verifier(), v2 = google::make_code_verifier();
    // 32 bytes in base64url without padding take 43 characters.
    EXPECT_EQ(v1.size(), 43u);
    EXPECT_NE(v1, v2);
    // Cross-checked with Python hashlib + base64.urlsafe_b64encode.
    EXPECT_EQ(google::code_challenge_s256("dBjftJeZ4CVP-mJ92qXfW8G1GXeO2L7GA6xRJgg_iC8"),
              "Tv1gnznGsCXMzYmlVzIWIxBPHD5QtAN029cXOglCfco");
    auto u = google::random_uuid_v4();
    EXPECT_EQ(u.size(), 36u);
    // In the 8-4-4-4-12 layout the third group starts at index 8 + 1 + 4 + 1 = 14, and its first
    // digit is the UUID version.
    EXPECT_EQ(u[14], '4');
}

}  // namespace
