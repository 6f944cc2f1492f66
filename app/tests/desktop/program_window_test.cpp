// The real program on a display of the test's own: its main window opens undecorated at
// 1200 x 800 with the page drawn, and screenshots see it.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "decoded_png.hpp"
#include "platform/screenshot.hpp"
#include "platform/x11_capture.hpp"
#include "program_on_display.hpp"

using namespace desktop_test;

namespace {

// The dark page background; the workbench draws its bars over it.
bool drawn_beyond_background(const DecodedPng& shot) {
    for (int x = 0; x < shot.width; x += 7) {
        for (int y = 0; y < 40; y += 3) {
            if (shot.at(x, y) != std::array<int, 3>{11, 18, 32}) return true;
        }
    }
    return false;
}

// A property of 32-bit items of a window, empty when it is not set.
std::vector<std::uint32_t> cardinals(xcb_connection_t* conn, std::uint32_t window,
                                     const char* name) {
    auto* atom_reply =
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 1, std::strlen(name), name), nullptr);
    if (!atom_reply) return {};
    const xcb_atom_t atom = atom_reply->atom;
    std::free(atom_reply);
    auto* reply = xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, window, atom, XCB_ATOM_CARDINAL, 0, 1 << 16), nullptr);
    if (!reply) return {};
    std::vector<std::uint32_t> out;
    if (reply->format == 32) {
        auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        out.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
}

// The icon (width, height, ARGB pixels) of the first capturable window that has one.
std::vector<std::uint32_t> program_window_icon() {
    X11Connection x11;
    std::vector<std::uint32_t> windows;
    std::string error;
    if (!x11.list_capturable_windows(windows, error)) return {};
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    std::vector<std::uint32_t> icon;
    for (std::uint32_t w : windows) {
        icon = cardinals(conn, w, "_NET_WM_ICON");
        if (!icon.empty()) break;
    }
    xcb_disconnect(conn);
    return icon;
}

}  // namespace

TEST(ProgramWindow, OpensUndecoratedAt1200By800WithThePageDrawn) {
    PrivateDisplay display("1600x1000");
    ASSERT_TRUE(display.ok());
    const fs::path home = fresh_home("nuvrel-program");
    Program program(home);
    ASSERT_GT(program.pid(), 0);

    // The program is another process, so its window is what "active_window" captures.
    // The page has been drawn once its top rows show more than the dark page background.
    ScreenshotOutcome window;
    DecodedPng shot;
    eventually(
        [&] {
            window = capture_screenshot("active_window");
            if (!window.ok()) return false;
            shot = decode_png(window.png);
            return shot.width == 1200 && shot.height == 800 && drawn_beyond_background(shot);
        },
        milliseconds(60000), milliseconds(200));
    ASSERT_TRUE(window.ok()) << window.error;
    EXPECT_EQ(shot.width, 1200);
    EXPECT_EQ(shot.height, 800);
    EXPECT_TRUE(drawn_beyond_background(shot)) << "the workbench was drawn";

    // The window carries the application icon: the packaged 32 x 32 image, accent blue.
    const std::vector<std::uint32_t> icon = program_window_icon();
    ASSERT_GE(icon.size(), 2u + 32 * 32);
    EXPECT_EQ(icon[0], 32u);
    EXPECT_EQ(icon[1], 32u);
    EXPECT_EQ(icon[2 + 16 * 32 + 16], 0xff3b82f6u) << "the middle pixel, as ARGB";

    ScreenshotOutcome full = capture_screenshot("fullscreen");
    ASSERT_TRUE(full.ok()) << full.error;
    DecodedPng screen = decode_png(full.png);
    EXPECT_EQ(screen.width, 1600);
    EXPECT_EQ(screen.height, 1000);

    const fs::path artifacts = fs::path(NUVREL_BINARY_DIR) / "artifacts";
    fs::create_directories(artifacts);
    std::ofstream(artifacts / "main-window.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(window.png.data()),
               static_cast<std::streamsize>(window.png.size()));
    std::ofstream(artifacts / "screen.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(full.png.data()),
               static_cast<std::streamsize>(full.png.size()));
    fs::remove_all(home);
}

namespace {

// The page extension's folders in a runtime directory.
std::size_t page_extension_folders(const fs::path& run) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(run, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        n += it->path().filename().string().starts_with("nuvrel-page-");
    return n;
}

}  // namespace

// Ended by a signal (`kill`'s SIGTERM, Ctrl+C's SIGINT, a closed terminal's SIGHUP), the program
// still takes the page extension it wrote for its web processes with it, and ends by that signal.
TEST(ProgramWindow, ASignalThatEndsTheProgramLeavesNoPageExtensionBehind) {
    PrivateDisplay display("1600x1000");
    ASSERT_TRUE(display.ok());
    Screen screen;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        const fs::path home = fresh_home("nuvrel-signal");
        const fs::path run = home / "run";
        {
            Program program(home);
            ASSERT_GT(program.pid(), 0);
            // The extension is written before the first window is made.
            ASSERT_TRUE(eventually([&] { return !screen.windows_of(program.pid()).empty(); },
                                   milliseconds(60000), kLook));
            ASSERT_EQ(page_extension_folders(run), 1u);
            const int status = program.end_with(sig);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
            EXPECT_EQ(page_extension_folders(run), 0u);
        }
        fs::remove_all(home);
    }
}
