// The updater plugin end to end on loopback: a release manifest and a signed file served by a
// small HTTP server on 127.0.0.1 (a build whose endpoint is such an address may fetch over
// plain http from loopback, and from nowhere else), the key pair made here, the install aimed
// at a file of the test instead of the running program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "framework/embedded_assets.hpp"
#include "framework/headless_backend.hpp"
#include "framework/plugins.hpp"
#include "framework/update/program_file.hpp"
#include "framework/update/release_manifest.hpp"
#include "json/reader.hpp"
#include "test_support.hpp"
#include "update_signer.hpp"

namespace nuvrel_app_lib {
namespace {

using testing::make_call;
using testing::ReplyBox;
using testing::Workers;

// Serves fixed bodies (or redirects) by path on 127.0.0.1 until stopped; requests for another
// Host get 421.
class LoopbackFiles {
public:
    // Port 0 in the address lets the kernel choose a free port, which getsockname reads back, so
    // url() is usable as soon as the constructor returns. The thread starts last because serve()
    // reads both the socket and the port.
    LoopbackFiles() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: shutting down the listening socket wakes the thread blocked in accept4,
    // whose failure ends serve(). Without that wake-up the join would wait forever.
    ~LoopbackFiles() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    // A second put for the same path replaces the first body, which is how tests change an offer
    // while the server runs. A path that has both a file and a redirect answers with the file.
    void put(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(body);
    }
    void redirect(const std::string& path, std::string location) {
        std::lock_guard lock(mutex_);
        redirects_[path] = std::move(location);
    }
    // Counts accepted connections, including those answered with 404 or 421, so an unchanged count
    // shows that nobody connected.
    int requests() const { return requests_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    // Handles one connection at a time and closes it after a single reply, so a client following a
    // redirect connects again and is counted again.
    void serve() {
        while (!stop_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            // A client that connects and sends nothing is dropped after five seconds instead of
            // holding up the others and the destructor's join.
            timeval tv{5, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ++requests_;
            std::string head;
            char buf[4096];
            // Reads up to the blank line that ends the headers, as one recv may return only part
            // of them. The size limit ends the loop for a client that never sends that line.
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            // Skips the four characters of "GET " and takes everything up to the next space: "GET
            // /nuvrel/latest.json HTTP/1.1" gives "/nuvrel/latest.json".
            auto path = head.substr(4, head.find(' ', 4) - 4);
            // The port is part of the match, and the line breaks on both sides keep a longer value
            // from passing.
            bool own_host = head.find("\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n") !=
                            std::string::npos;
            std::string body, location;
            int status = 404;
            {
                // The lock covers only the lookup and the copies, so a slow client cannot block a
                // test that calls put.
                std::lock_guard lock(mutex_);
                if (!own_host) {
                    status = 421;
                } else if (auto it = files_.find(path); it != files_.end()) {
                    status = 200;
                    body = it->second;
                } else if (auto to = redirects_.find(path); to != redirects_.end()) {
                    status = 302;
                    location = "Location: " + to->second + "\r\n";
                    body = "moved";
                }
            }
            std::string reply =
                "HTTP/1.1 " + std::to_string(status) + " X\r\n" + location +
                "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body;
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    // Atomic because the test's thread and the server's thread both touch it, as with the request
    // count.
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> redirects_;
};

// A version one patch above this program's.
std::string newer_version() {
    // Derived from the program's own version so that the offer stays newer after each release:
    // 0.2.13 gives 0.2.14.
    SemVer v = *parse_semver(kAppVersion);
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
           std::to_string(v.patch + 1);
}

// Runs a whole app with the updater plugin against the loopback server. A test publishes a release
// with offer(), sends the page's check command, then install(), and compares program_text() with
// the old or the new content. Settings are read when the app is built, so a test that needs
// another key or endpoint resets the app and calls build_app again.
class UpdaterPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("nuvrel-updater-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        program = dir / "nuvrel";
        // Refused installs are recognised by this text still being in the file.
        std::ofstream(program) << "old program";

        build_app(signer.public_key_file());
    }

    void build_app(const std::string& pubkey, std::optional<std::string> endpoint = std::nullopt) {
        auto backend = std::make_unique<HeadlessBackend>();
        backend->set_event_sink([this](std::string_view event, std::string_view payload) {
            // The sink may be called from another thread than the test's, so the list is guarded
            // here and wherever a test reads it.
            std::lock_guard lock(events_mutex);
            if (event == "nuvrel://updater-progress") events.emplace_back(payload);
        });
        Builder builder;
        builder.plugin(updater_plugin());
        builder.manage(std::make_shared<UpdateInstallTarget>(UpdateInstallTarget{program}));
        builder.invoke_handler([](PageCall&) { return false; });
        builder.window_backend(std::move(backend)).executor(workers.executor());
        auto ctx = build_app_context(embedded_assets());
        // Replaces the plugin settings as a whole, so the app sees this endpoint and key whatever
        // the built-in context holds.
        ctx.plugins = JsonValue::object(
            {{"updater", JsonValue::object({
                             {"endpoints", JsonValue::array({JsonValue(endpoint.value_or(
                                               server.url("/nuvrel/latest.json")))})},
                             {"pubkey", pubkey},
                         })}});
        auto built = builder.build(std::move(ctx));
        // A fatal assertion leaves only this function; the caller goes on unless it looks for the
        // failure itself.
        ASSERT_TRUE(built) << built.error();
        app = std::move(*built);
    }

    void TearDown() override { std::filesystem::remove_all(dir); }

    // Turns the asynchronous page call into a blocking one. After 20 seconds without a reply the
    // test is marked failed and a failure reply is returned, so callers can go on reading the
    // result. A reply that comes later is harmless, because the responder shares ownership of the
    // box's state.
    Reply call(std::string name, JsonValue args = JsonValue::object()) {
        ReplyBox box;
        app->handle_page_call(make_call(std::move(name), std::move(args), box));
        auto reply = box.wait(std::chrono::seconds(20));
        EXPECT_TRUE(reply) << "no reply";
        return reply ? *reply : Reply::failure("timeout");
    }

    // The release `version` for this platform at `url` (default: its file on the server).
    void offer(const std::string& file, const std::string& signature,
               std::optional<std::string> url = std::nullopt) {
        // The file is stored under its usual path even when the manifest names another url, so a
        // redirect can still lead to it. Calling offer again overwrites both file and manifest.
        server.put(download_path, file);
        server.put(
            "/nuvrel/latest.json",
            R"({"version": ")" + version +
                R"(", "notes": "<b>fixes</b>", "pub_date": "2026-12-01T00:00:00Z", "platforms": {")" +
                std::string(update_platform()) + R"(": {"url": ")" +
                url.value_or(server.url(download_path)) + R"(", "signature": ")" + signature +
                R"("}}})");
    }

    // Needs a check before it, since only a version that a check has offered can be installed.
    Reply install() {
        return call("plugin:updater|download_and_install",
                    JsonValue::object({{"version", JsonValue(version)}}));
    }

    std::string program_text() const {
        std::stringstream s;
        s << std::ifstream(program).rdbuf();
        return s.str();
    }

    // These strings are built from one another in declaration order: the file name needs the
    // version, and the path and the trusted comment need the file name. Reordering them would read
    // strings not yet constructed.
    const std::string version = newer_version();
    const std::string file_name = release_file_name(version);
    const std::string download_path = "/nuvrel/" + file_name;
    const std::string file = "#!/bin/sh\necho nuvrel " + version + "\n";
    const std::string trusted = "timestamp:1765800000\tfile:" + file_name;
    testing::UpdateSigner signer;
    LoopbackFiles server;
    Workers workers;
    std::unique_ptr<App> app;
    std::filesystem::path dir, program;
    std::mutex events_mutex;
    std::vector<std::string> events;
};

TEST_F(UpdaterPluginTest, ChecksInstallsAVerifiedFileAndReportsProgress) {
    offer(file, signer.sign(file, trusted));
    auto checked = call("plugin:updater|check");
    ASSERT_TRUE(checked.ok()) << checked.error();
    EXPECT_EQ(checked.value()["version"], JsonValue(version));
    // The manifest's "notes" reach the page as "body", with the markup left as plain text.
    EXPECT_EQ(checked.value()["body"], JsonValue("<b>fixes</b>"));

    auto installed = install();
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(program_text(), file);
    std::lock_guard lock(events_mutex);
    // One Started, at least one event for received data and one Finished. How many pieces the data
    // arrives in is left open.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), R"({"data":{"contentLength":)" + std::to_string(file.size()) +
                                  R"(},"event":"Started"})");
    EXPECT_EQ(events.back(), R"({"event":"Finished"})");
}

TEST_F(UpdaterPluginTest, ATamperedOrMislabelledDownloadInstallsNothing) {
    std::string tampered = file + "rm -rf ~\n";
    // The signature belongs to the untampered file, so the check still offers the release and the
    // refusal comes once the downloaded bytes are verified.
    offer(tampered, signer.sign(file, trusted));
    ASSERT_TRUE(call("plugin:updater|check").ok());
    EXPECT_EQ(install().error(), "업데이트 서명 검증에 실패했습니다");
    EXPECT_EQ(program_text(), "old program");

    // Genuinely signed files that are not this platform's program of the offered version: an
    // older build, another platform's build and the release's notes.
    const std::string other_arch = file_name.ends_with("_amd64") ? "arm64" : "amd64";
    const std::string wrong_file =
        "업데이트 서명이 이 플랫폼의 파일 " + file_name + "을(를) 가리키지 않습니다";
    struct Case {
        std::string signed_as, error;
    } cases[] = {
        {"nuvrel_0.0.1_amd64", "업데이트 서명이 버전 " + version + "을(를) 가리키지 않습니다"},
        {"nuvrel_" + version + "_" + other_arch, wrong_file},
        {"CHANGELOG-since-" + version + ".md", wrong_file},
    };
    for (const auto& c : cases) {
        // File, signature and key all match here; only the signed comment names something else.
        offer(file, signer.sign(file, "timestamp:1765800000\tfile:" + c.signed_as));
        // The check succeeds for each of these offers, because the trusted comment is judged at
        // install time.
        ASSERT_TRUE(call("plugin:updater|check").ok());
        EXPECT_EQ(install().error(), c.error) << c.signed_as;
        EXPECT_EQ(program_text(), "old program");
    }

    // Only the version the check offered can be installed.
    EXPECT_EQ(call("plugin:updater|download_and_install", JsonValue::object({{"version", "9.9.9"}}))
                  .error(),
              "확인된 업데이트가 없습니다: 9.9.9");
}

TEST_F(UpdaterPluginTest, DownloadsComeOnlyFromAllowedAddressesOnEveryHop) {
    const std::string refused =
        "https가 아닌 주소에서는 업데이트를 받지 않습니다: http://192.0.2.1";
    const std::string elsewhere = "http://192.0.2.1" + download_path;
    // Offered at plain http off this machine, and redirected there from loopback.
    server.redirect("/nuvrel/moved", elsewhere);
    // The first address is refused before any request for the file. The second is allowed itself,
    // and its redirect target must be refused with the same message.
    for (const std::string& url : {elsewhere, server.url("/nuvrel/moved")}) {
        offer(file, signer.sign(file, trusted), url);
        ASSERT_TRUE(call("plugin:updater|check").ok());
        EXPECT_EQ(install().error(), refused) << url;
        EXPECT_EQ(program_text(), "old program");
    }
    {
        std::lock_guard lock(events_mutex);
        // Not even Started was sent, so the body of the redirect reply does not count as a
        // download.
        EXPECT_TRUE(events.empty()) << "nothing was downloaded";
    }

    // A redirect to an allowed address is followed.
    server.redirect("/nuvrel/moved-here", server.url(download_path));
    offer(file, signer.sign(file, trusted), server.url("/nuvrel/moved-here"));
    ASSERT_TRUE(call("plugin:updater|check").ok());
    auto installed = install();
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(program_text(), file);

    // A build whose endpoint is plain http off this machine asks nobody.
    app.reset();
    build_app(signer.public_key_file(), "http://192.0.2.1/nuvrel/latest.json");
    // Earlier steps have already used the server, so the count is compared with its value here and
    // not with zero.
    int before = server.requests();
    EXPECT_EQ(call("plugin:updater|check").error(), refused);
    EXPECT_EQ(server.requests(), before);
}

TEST_F(UpdaterPluginTest, WithoutAUsableKeyTheCheckAsksNobody) {
    // The path exists, so a check that did go out would reach the server and show in the request
    // count.
    server.put("/nuvrel/latest.json", "");
    app.reset();
    build_app("UPDATER-PUBLIC-KEY-NOT-SET");
    EXPECT_EQ(call("plugin:updater|check").error(), "업데이트 공개 키가 설정되지 않았습니다");
    // Zero also covers the app made in SetUp: building an app sends no request by itself.
    EXPECT_EQ(server.requests(), 0);
}

TEST_F(UpdaterPluginTest, NoNewerReleaseAndUnreachableServerOfferNothing) {
    // The running version with no platforms at all: the answer is null and not a missing-platform
    // error, so the version is compared before the platform is looked up.
    server.put("/nuvrel/latest.json",
               R"({"version": ")" + std::string(kAppVersion) + R"(", "platforms": {}})");
    auto none = call("plugin:updater|check");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().is_null());
    // An empty body is no manifest, which must be reported as a failure and not as "no update".
    server.put("/nuvrel/latest.json", "");
    EXPECT_FALSE(call("plugin:updater|check").ok());
}

}  // namespace
}  // namespace nuvrel_app_lib
