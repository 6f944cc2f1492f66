/*
 * Sends window, shell, dialog and OS plugin commands through the app as a page would, and checks
 * both the reply and the effect. Each test gets its own app with one window from SetUp, and the
 * call helper blocks until the reply arrives. Effects are then read from the headless backend's
 * windows or from the list of URLs handed to the launcher.
 */
#include "framework/plugins.hpp"

#include <gtest/gtest.h>

#include "framework/embedded_assets.hpp"
#include "framework/headless_backend.hpp"
#include "platform/browser.hpp"
#include "test_support.hpp"

namespace nuvrel_app_lib {
namespace {

using testing::make_call;
using testing::ReplyBox;
using testing::Workers;

// The framework's plugins on virtual windows, with the URL launcher recorded.
class PluginsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto backend = std::make_unique<HeadlessBackend>();
        // Taken before the backend is moved into the builder; the raw pointer owns nothing and
        // only lets the tests look at the windows.
        headless = backend.get();
        Builder builder;
        builder.plugin(shell_plugin()).plugin(dialog_plugin()).plugin(os_plugin());
        builder.manage(
            std::make_shared<BrowserLauncher>(BrowserLauncher{[this](const std::string& url) {
                opened.push_back(url);
                // The empty optional reports no error, so an accepted address gets an ok reply.
                return std::optional<std::string>();
            }}));
        // Returns false for every call and answers none, so the replies checked below come from
        // the framework itself.
        builder.invoke_handler([](PageCall&) { return false; });
        builder.window_backend(std::move(backend)).executor(workers.executor());
        auto built = builder.build(build_app_context(embedded_assets()));
        ASSERT_TRUE(built) << built.error();
        app = std::move(*built);
        WindowConfig main;
        ASSERT_TRUE(headless->create_window(main));
    }

// g++ 12 reports a false maybe-uninitialized when the JsonValue is moved into the call's
// arguments (as in framework/command_table.cpp); the value is always initialized here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    Reply call(std::string name, JsonValue args = JsonValue::object()) {
        ReplyBox box;
        app->handle_page_call(make_call(std::move(name), std::move(args), box));
        auto reply = box.wait();
        EXPECT_TRUE(reply) << "no reply";
        return reply ? *reply : Reply::failure("timeout");
    }
#pragma GCC diagnostic pop

    // Declared before the app, so it is destroyed after it: the app was built with this executor.
    Workers workers;
    HeadlessBackend* headless = nullptr;
    std::unique_ptr<App> app;
    std::vector<std::string> opened;
};

TEST_F(PluginsTest, WindowOperationsActOnTheCallingWindow) {
    EXPECT_TRUE(call("plugin:window|minimize").ok());
    EXPECT_TRUE(headless->window("main")->minimized);
    EXPECT_TRUE(call("plugin:window|toggle_maximize").ok());
    EXPECT_EQ(call("plugin:window|is_maximized").value(), JsonValue(true));
    EXPECT_TRUE(
        call("plugin:window|start_resize_dragging", JsonValue::object({{"direction", "SouthEast"}}))
            .ok());
    EXPECT_FALSE(
        call("plugin:window|start_resize_dragging", JsonValue::object({{"direction", "Up"}})).ok());
    // Comes last because it removes the window that the earlier calls act on.
    EXPECT_TRUE(call("plugin:window|destroy").ok());
    EXPECT_FALSE(headless->has_window("main"));
}

TEST_F(PluginsTest, ShellOpensOnlyWebAddresses) {
    EXPECT_TRUE(
        call("plugin:shell|open", JsonValue::object({{"path", "https://example.com/docs"}})).ok());
    for (const char* refused :
         {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "xterm"}) {
        EXPECT_FALSE(call("plugin:shell|open", JsonValue::object({{"path", refused}})).ok())
            << refused;
    }
    EXPECT_EQ(call("plugin:shell|open").error(),
              "invalid args `path` for command `open`: missing field `path`");
    EXPECT_EQ(call("plugin:shell|open", JsonValue::object({{"path", true}})).error(),
              "invalid args `path` for command `open`: invalid type: boolean `true`, expected a "
              "string");
    // Of the seven calls, four had refused addresses and two a missing or mistyped path; the
    // single entry shows that none of those six reached the launcher.
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/docs"});
}

TEST_F(PluginsTest, OsAndHeadlessDialogsAnswer) {
    EXPECT_EQ(call("plugin:os|platform").value(), JsonValue("linux"));
    EXPECT_EQ(call("plugin:os|family").value(), JsonValue("unix"));
    auto box = call("plugin:dialog|message", JsonValue::object({{"message", "종료할까요?"},
                                                                {"okLabel", "종료"},
                                                                {"cancelLabel", "취소"}}));
    // The reply is the text of the OK label, not a boolean.
    EXPECT_EQ(box.value(), JsonValue("종료"));
    EXPECT_TRUE(
        call("plugin:dialog|open", JsonValue::object({{"multiple", true}})).value().is_null());
}

}  // namespace
}  // namespace nuvrel_app_lib
