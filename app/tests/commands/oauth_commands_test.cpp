// The OAuth commands against a real supervisor and registry, a fake Google on 127.0.0.1 and
// a browser launcher that follows the authorization URL.
#include "commands/oauth_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "../../../core/tests/app/log_capture.hpp"
#include "../../../core/tests/mcp/builtin/fake_http_server.hpp"
#include "../../../core/tests/oauth/oauth_test_support.hpp"
#include "framework/app.hpp"
#include "json/reader.hpp"
#include "mcp/registry.hpp"

namespace nuvrel_app_lib {
namespace {

namespace fs = std::filesystem;
namespace app = nuvrel_core::app;
namespace oauth = nuvrel_core::oauth;
using builtin_test::FakeHttpServer;
using builtin_test::FakeReply;
using nuvrel_core::testing::LogCapture;

// Keeps each event as one string, the name, a space and the JSON payload, so that a whole sequence
// can be compared at once. A test can also react to events as the page would.
class RecordingEmitter final : public nuvrel_core::bus::PageEmitter {
public:
    void emit(std::string_view event, std::string_view payload) override {
        {
            // The inner block gives the lock back before on_emit runs, so the callback may itself
            // emit or call take without a deadlock.
            std::lock_guard lock(mutex_);
            events_.push_back(std::string(event) + " " + std::string(payload));
        }
        if (on_emit) on_emit(event, payload);
    }
    // What the page does with an event (set before the first one).
    std::function<void(std::string_view event, std::string_view payload)> on_emit;
    // Empties the list as well, so each check sees only the events since the last take.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Wires a real supervisor to an OAuth manager whose Google addresses lead to a local fake server.
// The replies of that server are members, so a test can make a single step fail.
class OAuthCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log capture is one instance for the whole program; this drops what earlier tests
        // left in it.
        LogCapture::instance().take();
        // The replies are read when a request arrives, so a test may still change them after
        // SetUp. Other targets, /revoke among them, get an empty object with 200.
        google_.on_request([this](const builtin_test::RecordedRequest& r) {
            if (r.target == "/token") return token_reply_;
            if (r.target == "/userinfo") return userinfo_reply_;
            return FakeReply::json(200, "{}");
        });
        // The client id stored here is the one expected later in the authorization address.
        oauth_test::write_file(dir_.path / ".nuvrel" / "oauth" / "google-client.json",
                               R"({"client_id":"cid.apps","client_secret":"cs"})");
        // Still a plain value at this point, so its OAuth manager can be replaced before AppState
        // takes the supervisor over.
        auto supervisor = app::AppSupervisor::create_in(dir_.path / ".nuvrel");
        oauth::OAuthSettings s{.config_dir = dir_.path / ".nuvrel", .gmail_home = dir_.path};
        s.google = {.auth_url = google_.url("/auth"),
                    .token_url = google_.url("/token"),
                    .revoke_url = google_.url("/revoke"),
                    .userinfo_url = google_.url("/userinfo")};
        // Limits how long a connect waits for the browser, so a redirect that does not come fails
        // the test and does not hang it.
        s.redirect_timeout = std::chrono::seconds(5);
        supervisor.oauth = oauth::OAuthManager::create(s);
        state_ = app::AppState::from(std::move(supervisor));
    }
    // Destroying a thread that was not joined would end the whole program.
    void TearDown() override {
        for (auto& t : browsers_)
            t.join();
    }

    // Sends the browser back with the code and the state it was given.
    oauth::UrlOpener browser() {
        // Plays browser and user in one: it does not request the authorization page but takes the
        // redirect address and state out of the URL. An empty result means that the page was
        // opened.
        return [this](std::string_view url) -> std::optional<std::string> {
            auto q = oauth_test::query_of(url);
            int port = std::stoi(q["redirect_uri"].substr(q["redirect_uri"].rfind(':') + 1));
            std::string target = "/?code=C&state=" + q["state"];
            // Runs on its own thread so that the opener returns at once and connect can go on to
            // receive the redirect.
            browsers_.emplace_back([port, target] {
                (void)oauth_test::raw_exchange(port, oauth_test::get_request(port, target));
            });
            return std::nullopt;
        };
    }

    std::string reply(Task<CommandResult> task) {
        auto r = oauth_test::run(std::move(task));
        if (!r) return "error: " + r.error();
        // Successes take the same way as a reply to the page; errors were returned above with
        // "error: " in front.
        PageCall call;
        std::string out;
        call.reply = Responder([&](Reply rep) { rep.write_value(out); });
        detail::finish(call, std::move(r));
        return out;
    }

    std::vector<std::string> registered_google_servers() {
        // Expects the supervisor's lock to be free, as no command is running. The guard lasts for
        // this statement only, and the copied pointer keeps the registry available after it.
        auto registry = (*state_.supervisor->try_lock())->mcp_registry;
        std::vector<std::string> ids;
        auto guard = oauth_test::rt().block_on(registry->lock());
        // Other built-in servers are registered too, so just the three tied to the Google account
        // are picked out.
        for (const auto& c : guard->configs())
            if (c.id == "gmail-builtin" || c.id == "calendar-builtin" || c.id == "drive-builtin")
                ids.push_back(c.id);
        return ids;
    }

    oauth_test::TempDir dir_;
    FakeHttpServer google_;
    app::AppState state_;
    std::vector<std::thread> browsers_;
    std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
    // The replies of a sign-in that works; tests about failures overwrite one of them.
    FakeReply token_reply_ =
        FakeReply::json(200, R"({"access_token":"at","refresh_token":"rt","expires_in":3600})");
    FakeReply userinfo_reply_ = FakeReply::json(200, R"({"email":"me@example.com"})");
};

TEST_F(OAuthCommandsTest, ProvidersAndStatus) {
    EXPECT_EQ(reply(oauth_list_providers(state_.supervisor)),
              R"([{"displayName":"Google","id":"google"}])");
    // A known provider without a sign-in is a normal status, an unknown one an error.
    EXPECT_EQ(reply(oauth_status(state_.supervisor, "google")), R"({"status":"disconnected"})");
    EXPECT_EQ(reply(oauth_status(state_.supervisor, "github")),
              "error: 프로바이더를 찾을 수 없음: github");
}

TEST_F(OAuthCommandsTest, ConnectEmitsAndStartsTheGoogleServersDisconnectRemovesThem) {
    // The browser thread supplies the code, the fake server the tokens and the address, so the
    // whole sign-in runs within this call.
    EXPECT_EQ(reply(oauth_connect(state_.supervisor, emitter_, browser(), "google")), "null");
    // The three Google servers start, in order.
    EXPECT_EQ(emitter_->take(),
              (std::vector<std::string>{
                  R"(oauth:connected {"email":"me@example.com","provider":"google"})",
                  R"(mcp:server_started {"serverId":"gmail-builtin"})",
                  R"(mcp:server_started {"serverId":"calendar-builtin"})",
                  R"(mcp:server_started {"serverId":"drive-builtin"})"}));
    auto warnings =
        LogCapture::select(LogCapture::instance().take(), "WARN", "nuvrel_app_lib::commands");
    EXPECT_TRUE(warnings.empty());
    // Connecting again: each failing start is logged and skipped (they run already).
    EXPECT_EQ(reply(oauth_connect(state_.supervisor, emitter_, browser(), "google")), "null");
    // Only oauth:connected. The three failed starts show up in the log and not as events, and the
    // connect still succeeds.
    EXPECT_EQ(emitter_->take().size(), 1u);
    warnings =
        LogCapture::select(LogCapture::instance().take(), "WARN", "nuvrel_app_lib::commands");
    // One warning for each server, in the order in which they are started.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_NE(warnings[0].find("Gmail MCP 서버 시작 실패: "), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("Calendar MCP 서버 시작 실패: "), std::string::npos) << warnings[1];
    EXPECT_NE(warnings[2].find("Drive MCP 서버 시작 실패: "), std::string::npos) << warnings[2];
    // The registry lists its configurations by id.
    EXPECT_EQ(registered_google_servers(),
              (std::vector<std::string>{"calendar-builtin", "drive-builtin", "gmail-builtin"}));
    auto status = json::parse(reply(oauth_status(state_.supervisor, "google")));
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["email"].string_or_empty(), "me@example.com");

    EXPECT_EQ(reply(oauth_disconnect(state_.supervisor, emitter_, "google")), "null");
    // A single event, although three servers go away with the account.
    EXPECT_EQ(emitter_->take(),
              (std::vector<std::string>{R"(oauth:disconnected {"provider":"google"})"}));
    // The servers are taken out of the registry altogether and not just stopped.
    EXPECT_TRUE(registered_google_servers().empty());
    EXPECT_EQ(reply(oauth_status(state_.supervisor, "google")), R"({"status":"disconnected"})");
    // Nothing stored any more: still a success.
    EXPECT_EQ(reply(oauth_disconnect(state_.supervisor, emitter_, "google")), "null");
}

// Serve mode: the address goes to the page as an event, and the tab the page opens with it
// completes the sign-in.
TEST_F(OAuthCommandsTest, ServeModeHandsTheSignInAddressToThePage) {
    // Filled by the callback during the connect and checked after it.
    std::string opened;
    // Set before the connect, since the address is emitted in the middle of it. The connect can
    // finish only because this callback sends the browser back.
    emitter_->on_emit = [&](std::string_view event, std::string_view payload) {
        if (event != "oauth:authorization_url") return;
        auto v = json::parse(payload);
        ASSERT_TRUE(v);
        EXPECT_EQ((*v)["provider"].string_or_empty(), "google");
        opened = (*v)["url"].string_or_empty();
        // Uses the opener from the other tests as the tab; an empty optional means no error.
        EXPECT_FALSE(browser()(opened));
    };
    EXPECT_EQ(reply(oauth_connect(state_.supervisor, emitter_, page_url_opener(emitter_, "google"),
                                  "google")),
              "null");
    // The check ends at redirect_uri= because the value after it contains the port of the local
    // listener.
    EXPECT_TRUE(opened.starts_with(google_.url("/auth?client_id=cid.apps&redirect_uri=")))
        << opened;
    auto events = emitter_->take();
    // Guards the two index accesses below. Further events may follow, as the Google servers start
    // after the connect.
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(events[0].starts_with("oauth:authorization_url ")) << events[0];
    EXPECT_EQ(events[1], R"(oauth:connected {"email":"me@example.com","provider":"google"})");
}

TEST_F(OAuthCommandsTest, FailedConnectEmitsTheErrorAndStartsNothing) {
    // The browser part still works, so the failure comes from exchanging the code. The body "bad"
    // ends up in the message, and its prefix is expected twice.
    token_reply_ = FakeReply::json(400, "bad");
    EXPECT_EQ(reply(oauth_connect(state_.supervisor, emitter_, browser(), "google")),
              "error: 토큰 교환 실패: 토큰 교환 실패: bad");
    EXPECT_EQ(
        emitter_->take(),
        (std::vector<std::string>{
            R"(oauth:error {"error":"토큰 교환 실패: 토큰 교환 실패: bad","provider":"google"})"}));

    // An unknown provider is reported like any failed connect, with an event that carries the name
    // it was given.
    EXPECT_EQ(reply(oauth_connect(state_.supervisor, emitter_, browser(), "github")),
              "error: 프로바이더를 찾을 수 없음: github");
    EXPECT_EQ(
        emitter_->take(),
        (std::vector<std::string>{
            R"(oauth:error {"error":"프로바이더를 찾을 수 없음: github","provider":"github"})"}));
    // A failed disconnect returns its error but emits no event, unlike a failed connect.
    EXPECT_EQ(reply(oauth_disconnect(state_.supervisor, emitter_, "github")),
              "error: 프로바이더를 찾을 수 없음: github");
    EXPECT_TRUE(emitter_->take().empty());
    // An unknown provider never touches the Google servers.
    EXPECT_EQ(registered_google_servers().size(), 3u);
}

TEST_F(OAuthCommandsTest, AccountWithoutEmailConnectsWithAnEmptyAddress) {
    // Only the lookup of the address fails; the tokens were already received, so the connection
    // counts as made.
    userinfo_reply_ = FakeReply::json(500, "{}");
    EXPECT_EQ(reply(oauth_connect(state_.supervisor, emitter_, browser(), "google")), "null");
    auto events = emitter_->take();
    ASSERT_FALSE(events.empty());
    // The page gets an empty address, while the log line has "(unknown)" in its place.
    EXPECT_EQ(events[0], R"(oauth:connected {"email":"","provider":"google"})");
    // The line may be anywhere among the captured ones, so one match is enough.
    bool logged = false;
    for (const auto& line : LogCapture::instance().take())
        logged |= line.find("OAuth 연결 완료: Google (unknown)") != std::string::npos;
    EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace nuvrel_app_lib
