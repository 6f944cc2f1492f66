/*
 * Checks the clipboard, browser and screenshot commands through the application's command table.
 * The fixture puts a launcher in the application that notes addresses in a shared log, so a test
 * can see what would have been opened and can make the launch fail by setting the log's failure
 * text. Capturing the screen needs a display; the refusals and the clipboard answers are checked
 * without one.
 */
#include "commands/desktop_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "../../../core/tests/test_services.hpp"
#include "window_test_support.hpp"

namespace nuvrel_app_lib {
namespace {

using testing::CommandFixture;

// Records every address handed to the system instead of opening it.
struct LaunchLog {
    // open_in_browser runs as a task, so the launcher may write on another thread than the test
    // that reads.
    std::mutex mutex;
    std::vector<std::string> urls;
    // When set, the launcher returns this as its error text; empty means the launch succeeded.
    std::optional<std::string> failure;
};

class DesktopCommandsTest : public CommandFixture {
protected:
    void prepare(Builder& builder) override {
        // The launcher captures this copy of the pointer and not the fixture, so the log lives as
        // long as the launcher does.
        auto log = log_;
        builder.manage(
            std::make_shared<BrowserLauncher>(BrowserLauncher{[log](const std::string& url) {
                std::lock_guard lock(log->mutex);
                log->urls.push_back(url);
                return log->failure;
            }}));
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::string> launched() {
        std::lock_guard lock(log_->mutex);
        return log_->urls;
    }
    // Made by the member initialiser, so the log already exists when prepare hands it to the
    // launcher.
    std::shared_ptr<LaunchLog> log_ = std::make_shared<LaunchLog>();
};

TEST_F(DesktopCommandsTest, TheClipboardIsReadDirectlyTheOthersRunAsTasks) {
    EXPECT_EQ(application_commands().run_mode("capture_screenshot"), CommandTable::RunMode::task);
    EXPECT_EQ(application_commands().run_mode("open_in_browser"), CommandTable::RunMode::task);
    for (const char* command : {"get_clipboard_files", "get_clipboard_text"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(application_commands().run_mode(command), CommandTable::RunMode::direct);
        // Answered before the dispatcher returns. This process has no GTK display, so the
        // answer is the platform's failure text.
        std::optional<Reply> reply;
        PageCall call;
        call.command = command;
        call.window_label = "main";
        // The responder writes to a local variable by reference, which works because a direct
        // command answers inside handle_page_call; the assertion right after it fails if the
        // answer is not there yet.
        call.reply = Responder([&reply](Reply r) { reply = std::move(r); });
        app_->handle_page_call(std::move(call));
        ASSERT_TRUE(reply);
        ASSERT_FALSE(reply->ok());
        EXPECT_EQ(reply->error(), "클립보드 읽기 실패: OSError(6): No such device or address");
    }
}

TEST_F(DesktopCommandsTest, OpensOnlyHttpAndHttpsAddresses) {
    // The scheme is matched without regard to case, and the address is passed on as written, not
    // normalised.
    for (const char* url : {"http://127.0.0.1:5173/", "HTTPS://example.com/path?q=1#top"}) {
        auto r = call("open_in_browser", std::string(R"({"url":")") + url + R"("})");
        ASSERT_TRUE(r.ok) << url << ": " << r.error;
        EXPECT_TRUE(r.value.is_null());
    }
    EXPECT_EQ(launched(), (std::vector<std::string>{"http://127.0.0.1:5173/",
                                                    "HTTPS://example.com/path?q=1#top"}));

    // Other schemes, plain paths, web addresses without a host and a host with a space. The four
    // backslashes are two in the JSON text and one in the decoded address.
    for (const char* url :
         {"file:///etc/passwd", "javascript:alert(1)", "JavaScript://%0aalert(1)", "/etc/passwd",
          "C:\\\\Windows\\\\notepad.exe", "not a url", "", "http:/", "https://",
          "http://exa mple.com/", "ftp://example.com/", "ms-settings:display"}) {
        auto r = call("open_in_browser", std::string(R"({"url":")") + url + R"("})");
        EXPECT_FALSE(r.ok) << url;
        EXPECT_EQ(r.error.rfind("브라우저 열기 실패: ", 0), 0u) << url << " -> " << r.error;
    }
    EXPECT_EQ(launched().size(), 2u);  // none of those reached the system

    // A missing argument fails while the arguments are decoded, so its text lacks the prefix of
    // the browser errors.
    auto missing = call("open_in_browser", "{}");
    EXPECT_EQ(missing.error,
              "invalid args `url` for command `open_in_browser`: command open_in_browser missing "
              "required key url");
}

TEST_F(DesktopCommandsTest, LauncherFailureIsReported) {
    // Set without the lock because no launch is under way before the call below.
    log_->failure = "no application for http";
    auto r = call("open_in_browser", R"({"url":"https://example.com/"})");
    EXPECT_EQ(r.error, "브라우저 열기 실패: no application for http");
}

// Needs no display, as an unknown mode is refused before any capture; the error repeats the mode
// untrimmed.
TEST_F(DesktopCommandsTest, ScreenshotModesAreMatchedExactly) {
    for (const char* mode : {"Fullscreen", "active-window", "", " fullscreen", "ACTIVE_WINDOW"}) {
        auto r = call("capture_screenshot", std::string(R"({"mode":")") + mode + R"("})");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, std::string("지원하지 않는 캡처 모드: ") + mode);
    }
}

TEST_F(DesktopCommandsTest, FullscreenCaptureAnswersPngBytes) {
    NUVREL_NEED_DISPLAY();
    auto r = call("capture_screenshot", R"({"mode":"fullscreen"})");
    ASSERT_TRUE(r.ok) << r.error;
    const auto* bytes = r.value.as_array();
    ASSERT_TRUE(bytes);
    // More than eight elements, so the loop below stays inside the array.
    ASSERT_GT(bytes->size(), 8u);
    // The eight bytes that open every PNG file; the answer carries the image as an array of
    // numbers, one per byte.
    const std::uint64_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ((*bytes)[i].as_u64(), signature[i]) << i;
}

}  // namespace
}  // namespace nuvrel_app_lib
