// Token files in a temporary home, and the credential check against scripted services.
#include "mcp/builtin/service_tokens.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "builtin_test_support.hpp"
#include "fake_http_server.hpp"

using namespace builtin_test;
using namespace nuvrel_core::mcp::builtin;
namespace fs = std::filesystem;

namespace {

class TokenHome : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* h = std::getenv("HOME")) old_home_ = h;
        home_ = fs::temp_directory_path() / ("nuvrel-tokens-" + std::to_string(::getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_);
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        if (old_home_) setenv("HOME", old_home_->c_str(), 1);
        fs::remove_all(home_);
    }
    std::string file(const char* name) const {
        std::ifstream in(home_ / ".nuvrel" / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const char* name, const std::string& content) const {
        fs::create_directories(home_ / ".nuvrel");
        std::ofstream(home_ / ".nuvrel" / name, std::ios::binary) << content;
    }
    std::string loaded(const char* id) const {
        auto r = load_service_token(id);
        return r ? json::to_string(*r) : "failure: " + r.error();
    }
    fs::path home_;
    std::optional<std::string> old_home_;
};

TEST(MaskSecret, HidesTheMiddle) {
    struct Case {
        std::string token;
        std::string masked;
    };
    const Case cases[] = {
        {"", "****"},
        {"12345678", "****"},
        {"123456789", "1234***6789"},
        {"xoxb-1234567890-abcdef", "xoxb***cdef"},
        // A four-byte cut never splits a character: fewer bytes are shown instead.
        {"\xED\x95\x9C\xED\x95\x9C\xED\x95\x9C", "\xED\x95\x9C***\xED\x95\x9C"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mask_secret(c.token), c.masked) << c.token;
}

TEST_F(TokenHome, PathsOfTheFourServices) {
    EXPECT_EQ(*service_token_path("slack"), home_ / ".nuvrel" / "slack-token.txt");
    EXPECT_EQ(*service_token_path("github"), home_ / ".nuvrel" / "github-token.txt");
    EXPECT_EQ(*service_token_path("notion"), home_ / ".nuvrel" / "notion-token.txt");
    EXPECT_EQ(*service_token_path("jira"), home_ / ".nuvrel" / "jira-config.json");
    for (const char* id : {"Slack", "", "google"}) {
        EXPECT_EQ(service_token_path(id).error(), std::string("알 수 없는 서비스: ") + id);
        EXPECT_EQ(save_service_token(id, {{"token", "t"}}).error(),
                  std::string("알 수 없는 서비스: ") + id);
        EXPECT_EQ(load_service_token(id).error(), std::string("알 수 없는 서비스: ") + id);
        EXPECT_EQ(delete_service_token(id).error(), std::string("알 수 없는 서비스: ") + id);
    }
}

TEST_F(TokenHome, SaveLoadDelete) {
    EXPECT_EQ(loaded("slack"), R"({"exists":false})");
    ASSERT_TRUE(save_service_token("slack", {{"token", "xoxb-secret-token\n"}, {"x", "y"}}));
    EXPECT_EQ(file("slack-token.txt"), "xoxb-secret-token\n");
    EXPECT_EQ(loaded("slack"), R"({"exists":true,"token_masked":"xoxb***oken"})");
    struct stat st {};
    ASSERT_EQ(::stat((home_ / ".nuvrel" / "slack-token.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((home_ / ".nuvrel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A file that existed with looser rights, or none to write, is replaced by a private one.
    for (mode_t before : {0644u, 0444u, 0400u}) {
        write("github-token.txt", "old");
        ::chmod((home_ / ".nuvrel" / "github-token.txt").c_str(), before);
        auto saved = save_service_token("github", {{"token", "ghp_new"}});
        ASSERT_TRUE(saved) << before << ": " << saved.error();
        ASSERT_EQ(::stat((home_ / ".nuvrel" / "github-token.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << before;
        EXPECT_EQ(file("github-token.txt"), "ghp_new") << before;
    }

    // The site address is stored as the tools use it, without trailing slashes.
    ASSERT_TRUE(save_service_token(
        "jira", {{"url", "https://x.atlassian.net//"}, {"token", "tok\"en"}, {"email", "a@b"}}));
    EXPECT_EQ(file("jira-config.json"),
              R"({"email":"a@b","token":"tok\"en","url":"https://x.atlassian.net"})");
    EXPECT_EQ(
        loaded("jira"),
        R"({"email":"a@b","exists":true,"token_masked":"****","url":"https://x.atlassian.net"})");

    EXPECT_TRUE(delete_service_token("slack"));
    EXPECT_EQ(loaded("slack"), R"({"exists":false})");
    EXPECT_TRUE(delete_service_token("slack"));  // nothing there: still fine
}

TEST_F(TokenHome, MissingFieldsWriteNoFile) {
    struct Case {
        const char* id;
        ServiceFields fields;
        const char* error;
    };
    const Case cases[] = {
        {"jira", {{"email", "e"}, {"token", "t"}}, "url 필드가 필요합니다"},
        {"jira", {{"url", "u"}, {"token", "t"}}, "email 필드가 필요합니다"},
        {"jira", {{"url", "u"}, {"email", "e"}}, "token 필드가 필요합니다"},
        {"slack", {}, "token 필드가 필요합니다"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(save_service_token(c.id, c.fields).error(), c.error);
        EXPECT_FALSE(fs::exists(*service_token_path(c.id)));
    }
}

TEST_F(TokenHome, FilesWrittenByHand) {
    struct Case {
        const char* id;
        const char* file;
        std::string content;
        std::string loaded;
    };
    const Case cases[] = {
        {"slack", "slack-token.txt", "", R"({"exists":true,"token_masked":"****"})"},
        {"notion", "notion-token.txt", "  secret_abcdefgh \r\n",
         R"({"exists":true,"token_masked":"secr***efgh"})"},
        {"jira", "jira-config.json", "[1]",
         R"({"email":"","exists":true,"token_masked":"****","url":""})"},
        {"jira", "jira-config.json", R"({"token":"abcdefghij"})",
         R"({"email":"","exists":true,"token_masked":"abcd***ghij","url":""})"},
    };
    for (const auto& c : cases) {
        write(c.file, c.content);
        EXPECT_EQ(loaded(c.id), c.loaded) << c.content;
    }
    write("jira-config.json", " \n");
    EXPECT_TRUE(loaded("jira").starts_with("failure: JSON 파싱 실패: ")) << loaded("jira");
    write("github-token.txt", "\xff");
    EXPECT_TRUE(loaded("github").starts_with("failure: 토큰 읽기 실패: ")) << loaded("github");
}

TEST_F(TokenHome, NoHomeMeansNoTokenFiles) {
    setenv("HOME", "", 1);
    // The passwd entry still gives a home here; only the empty HOME is passed over.
    auto p = service_token_path("slack");
    ASSERT_TRUE(p);
    EXPECT_NE(p->parent_path(), fs::path(".nuvrel"));
}

runtime::Task<std::string> verify_shown(std::string id, ServiceFields fields,
                                        ServiceEndpoints endpoints) {
    auto r = co_await verify_service_token(std::move(id), std::move(fields), std::move(endpoints));
    co_return r ? json::to_string(*r) : "failure: " + r.error();
}

std::string verified(std::string id, ServiceFields fields, const ServiceEndpoints& endpoints) {
    return test_runtime().block_on(verify_shown(std::move(id), std::move(fields), endpoints));
}

TEST(VerifyServiceToken, AgainstScriptedServices) {
    FakeHttpServer server;
    ServiceEndpoints endpoints{.slack_api = server.url("/api"),
                               .github_api = server.base(),
                               .notion_api = server.url("/v1"),
                               .verify_timeout = std::chrono::milliseconds(400)};
    server.on_request([](const RecordedRequest& r) {
        auto auth = r.header("Authorization").value_or("");
        if (r.target == "/api/auth.test")
            return FakeReply::json(200, auth == "Bearer good"
                                            ? R"({"ok":true})"
                                            : R"({"ok":false,"error":"invalid_auth"})");
        if (r.target.starts_with("/s/")) {
            FakeReply late = FakeReply::json(200, "{}");
            late.delay = std::chrono::milliseconds(1500);
            return late;
        }
        if (auth.ends_with("nocontent")) return FakeReply::text(204, "", "");
        if (auth == "Bearer good" || auth == "Basic YUBiOmdvb2Q=")
            return FakeReply::json(200, "{}");
        return FakeReply::json(401, R"({"message":"Bad credentials"})");
    });
    struct Case {
        const char* id;
        ServiceFields fields;
        std::string answer;
        std::string request_line;
        std::vector<std::string> headers;
    };
    const std::string jira = server.url("/site//");
    const Case cases[] = {
        {"slack",
         {{"token", "good"}},
         R"({"status":200,"valid":true})",
         "POST /api/auth.test HTTP/1.1",
         {"User-Agent: nuvrel", "Accept: */*", "Authorization: Bearer good", "Content-Length: 0"}},
        {"slack",
         {{"token", "bad"}},
         R"({"error":"{\"ok\":false,\"error\":\"invalid_auth\"}","status":200,"valid":false})",
         "POST /api/auth.test HTTP/1.1",
         {}},
        {"github",
         {{"token", "good"}},
         R"({"status":200,"valid":true})",
         "GET /user HTTP/1.1",
         {"User-Agent: nuvrel", "Accept: */*", "Authorization: Bearer good"}},
        {"github",
         {{"token", "bad"}},
         R"({"error":"{\"message\":\"Bad credentials\"}","status":401,"valid":false})",
         "GET /user HTTP/1.1",
         {}},
        {"github",
         {{"token", "nocontent"}},
         R"({"error":"","status":204,"valid":false})",
         "GET /user HTTP/1.1",
         {}},
        {"notion",
         {{"token", "good"}},
         R"({"status":200,"valid":true})",
         "GET /v1/users/me HTTP/1.1",
         {"User-Agent: nuvrel", "Accept: */*", "Authorization: Bearer good",
          "Notion-Version: 2022-06-28"}},
        {"jira",
         {{"token", "good"}, {"email", "a@b"}, {"url", jira}},
         R"({"status":200,"valid":true})",
         "GET /site/rest/api/3/myself HTTP/1.1",
         {"User-Agent: nuvrel", "Accept: */*", "Authorization: Basic YUBiOmdvb2Q="}},
        {"jira",
         {{"token", "slow"}, {"email", "a@b"}, {"url", server.url("/s")}},
         R"J({"error":"error sending request for url ()J" + server.url("/s") +
             R"J(/rest/api/3/myself)","valid":false})J",
         "GET /s/rest/api/3/myself HTTP/1.1",
         {}},
        {"jira",
         {{"token", "t"}, {"email", "a@b"}, {"url", "not a url"}},
         R"J({"error":"builder error for url (not a url/rest/api/3/myself)","valid":false})J",
         "",
         {}},
        {"github",
         {{"token", "a\r\nX-Injected: 1"}},
         R"J({"error":"builder error for url ()J" + server.base() + R"J(/user)","valid":false})J",
         "",
         {}},
    };
    for (const auto& c : cases) {
        server.clear();
        EXPECT_EQ(verified(c.id, c.fields, endpoints), c.answer) << c.id;
        auto reqs = server.requests();
        if (c.request_line.empty()) {
            EXPECT_TRUE(reqs.empty());
            continue;
        }
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].head.substr(0, reqs[0].head.find("\r\n")), c.request_line);
        if (!c.headers.empty()) {
            EXPECT_EQ(reqs[0].header_lines(), c.headers) << c.id;
        }
    }
    struct Failure {
        const char* id;
        ServiceFields fields;
        const char* error;
    };
    const Failure failures[] = {
        {"Slack", {{"token", "t"}}, "failure: 알 수 없는 서비스: Slack"},
        {"Slack", {}, "failure: token 필드가 필요합니다"},
        {"jira", {{"token", "t"}, {"email", "e"}}, "failure: url 필드가 필요합니다"},
        {"jira", {{"token", "t"}, {"url", "u"}}, "failure: email 필드가 필요합니다"},
    };
    for (const auto& f : failures)
        EXPECT_EQ(verified(f.id, f.fields, endpoints), f.error);
}

}  // namespace
