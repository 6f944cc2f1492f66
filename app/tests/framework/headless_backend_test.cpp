/*
 * Checks the window backend that works without a display: how long its event loop lives, how it
 * scales and records window state, and where it places application data. Windows are addressed by
 * their label, which must be unique.
 */
#include "framework/headless_backend.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace nuvrel_app_lib {
namespace {

using namespace std::chrono_literals;

// Width and height are logical units, which the backend multiplies by its scale factor.
WindowConfig window(std::string label, double w = 800, double h = 600) {
    WindowConfig c;
    c.label = std::move(label);
    c.width = w;
    c.height = h;
    return c;
}

TEST(HeadlessBackendTest, EventLoopEndsWithTheLastWindowNotWithTheMainOne) {
    HeadlessBackend backend;
    std::promise<void> started;
    // run blocks until the loop ends, so it gets a thread of its own. The callback reports that
    // the loop is up, and the test touches windows only after that.
    auto loop = std::async(std::launch::async, [&] {
        return backend.run({window("main", 1200, 800)}, [&] { started.set_value(); });
    });
    started.get_future().wait();
    ASSERT_TRUE(backend.create_window(window("mini-1")));
    ASSERT_TRUE(backend.destroy_window("main"));
    // A timeout is the good outcome here, since the mini window must keep the loop alive.
    EXPECT_EQ(loop.wait_for(50ms), std::future_status::timeout)
        << "loop ended with a mini window open";
    ASSERT_TRUE(backend.destroy_window("mini-1"));
    ASSERT_EQ(loop.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(loop.get(), 0);
}

TEST(HeadlessBackendTest, RecordsWindowStateInPhysicalPixels) {
    // With a factor of 1.5, position 300, 200 is reported as 450, 300 and size 800 by 500 as 1200
    // by 750.
    HeadlessBackend backend(1.5);
    WindowConfig w = window("mini-1", 800, 500);
    w.x = 300;
    w.y = 200;
    ASSERT_TRUE(backend.create_window(w));
    EXPECT_FALSE(backend.create_window(w)) << "duplicate label";
    auto pos = backend.outer_position("mini-1");
    auto size = backend.outer_size("mini-1");
    ASSERT_TRUE(pos && size);
    EXPECT_EQ(pos->x, 450);
    EXPECT_EQ(pos->y, 300);
    EXPECT_EQ(size->width, 1200u);
    EXPECT_EQ(size->height, 750u);
    EXPECT_EQ(*backend.scale_factor("mini-1"), 1.5);
    ASSERT_TRUE(backend.minimize("mini-1"));
    EXPECT_TRUE(*backend.is_minimized("mini-1"));
    ASSERT_TRUE(backend.toggle_maximize("mini-1"));
    EXPECT_TRUE(*backend.is_maximized("mini-1"));
    EXPECT_FALSE(backend.outer_size("nope"));
    EXPECT_FALSE(backend.destroy_window("nope"));
    EXPECT_EQ(backend.window_labels(), std::vector<std::string>{"mini-1"});
}

TEST(HeadlessBackendTest, DataDirectoryFollowsXdgDataHome) {
    HeadlessBackend backend;
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer from getenv.
    std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    EXPECT_EQ(*backend.data_directory("com.kolvane.nuvrel"),
              std::filesystem::path("/tmp/xdg-data/com.kolvane.nuvrel"));
    setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored
    auto dir = backend.data_directory("com.kolvane.nuvrel");
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->string().ends_with(".local/share/com.kolvane.nuvrel")) << dir->string();
    // An unset variable is removed again and not left behind as an empty one.
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace nuvrel_app_lib
