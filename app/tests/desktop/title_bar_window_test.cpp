// The real program's main window on a display of the test's own, driven by a real pointer
// (XTEST), without a window manager and under one (openbox): a double click on the page's
// title area maximizes the window (without a manager: asks for it) and another one restores
// it, and pressing there and moving moves the window with the pointer.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "program_on_display.hpp"

using namespace desktop_test;

namespace {

// A point of the title bar's free middle: right of the command palette, left of the window
// buttons (3 x 46 px at the right end); the bar is 35 px high.
constexpr int kFromRightEdge = 300, kTitleY = 17;
constexpr int kMoveX = 150, kMoveY = 100;

// Quick clicks: each button is up again before the page has heard of its press, as on a busy
// machine.
void click_title(Screen& screen, const TopLevel& w, int clicks) {
    screen.move(w.rect.x + w.rect.width - kFromRightEdge, w.rect.y + kTitleY);
    Screen::pause(100);
    for (int i = 0; i < clicks; ++i) {
        if (i > 0) Screen::pause(100);
        screen.press();
        screen.release();
    }
}

// Press on the title area, move by (kMoveX, kMoveY) at once, let go: the window follows and
// keeps the point the pointer took hold of. The page asks for the move only once it has heard of
// the press, which on a busy machine (and always here, the pointer being that quick) is after
// the pointer went on; the move then begins at the next motion, GTK's own or a window manager's,
// which may take it over a motion late. So the pointer nudges a pixel off and back until the
// window is there, and the button goes up only then, as a user lets go once they see it there.
// A move that began where the pointer was when the request came leaves the window short.
void expect_a_press_that_moves_to_move_it(Screen& screen, const WindowProbe& main_window) {
    const TopLevel before = *main_window();
    const int x = before.rect.x + before.rect.width - kFromRightEdge, y = before.rect.y + kTitleY;
    const auto at_the_pointer = [&] {
        const auto now = main_window();
        return now && now->rect.x == before.rect.x + kMoveX &&
               now->rect.y == before.rect.y + kMoveY;
    };
    screen.move(x, y);
    screen.press();
    for (int step = 1; step <= 10; ++step)
        screen.move(x + kMoveX * step / 10, y + kMoveY * step / 10);
    eventually(
        [&] {
            if (at_the_pointer()) return true;
            screen.move(x + kMoveX + 1, y + kMoveY);
            screen.move(x + kMoveX, y + kMoveY);
            return false;
        },
        milliseconds(10000), kLook);
    screen.release();
    EXPECT_TRUE(eventually(at_the_pointer, milliseconds(10000), kLook))
        << "from " << before.rect.x << "," << before.rect.y << " to " << main_window()->rect.x
        << "," << main_window()->rect.y;
}

// openbox with a home of its own, so it reads and writes nothing of the real one.
pid_t start_window_manager(const fs::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_")) env.emplace_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    return spawn({"openbox", "--sm-disable"}, env);
}

}  // namespace

using TitleBarWindow = ProgramWindowTest;

TEST_F(TitleBarWindow, WithoutAWindowManagerADoubleClickAsksToMaximize) {
    ASSERT_NO_FATAL_FAILURE(start());
    Screen& screen = this->screen();
    const TopLevel shown = main_window();

    // GTK asks the (absent) manager with a _NET_WM_STATE message: add both maximized states.
    screen.listen_to_root();
    click_title(screen, shown, 2);
    const std::uint32_t vert = screen.atom_of("_NET_WM_STATE_MAXIMIZED_VERT");
    const std::uint32_t horz = screen.atom_of("_NET_WM_STATE_MAXIMIZED_HORZ");
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& m : screen.root_messages("_NET_WM_STATE"))
                if (m.window == shown.id && m.data[0] == 1 && m.data[1] == vert &&
                    m.data[2] == horz)
                    return true;
            return false;
        },
        milliseconds(10000), kLook))
        << "the maximize request";

    expect_a_press_that_moves_to_move_it(screen, only_window_of(screen, pid()));
}

TEST_F(TitleBarWindow, UnderAWindowManagerADoubleClickMaximizesAndAnotherRestores) {
    Screen& screen = this->screen();
    fs::create_directories(home() / "wm");
    pid_t wm = start_window_manager(home() / "wm");
    ASSERT_GT(wm, 0);
    ASSERT_TRUE(eventually([&] { return screen.managed(); }, milliseconds(20000), kLook))
        << "openbox runs";

    // The manager puts a frame around the window: it is found among the manager's clients.
    const WindowProbe client = [&]() -> std::optional<TopLevel> {
        auto list = screen.clients_of(pid());
        if (list.size() != 1) return std::nullopt;
        return list[0];
    };
    ASSERT_NO_FATAL_FAILURE(start({}, client));
    const TopLevel shown = main_window();
    auto maximized = [&] {
        return screen.has_state(shown.id, "_NET_WM_STATE_MAXIMIZED_VERT") &&
               screen.has_state(shown.id, "_NET_WM_STATE_MAXIMIZED_HORZ");
    };

    ASSERT_FALSE(maximized());
    click_title(screen, *client(), 2);
    ASSERT_TRUE(eventually(maximized, milliseconds(10000), kLook)) << "maximized";
    ASSERT_TRUE(
        eventually([&] { return client()->rect.width == 1600; }, milliseconds(10000), kLook));
    keep(screen.grab({0, 0, 1600, 1000}), "title-bar-maximized.png");
    click_title(screen, *client(), 2);
    ASSERT_TRUE(eventually([&] { return !maximized(); }, milliseconds(10000), kLook)) << "restored";
    ASSERT_TRUE(
        eventually([&] { return client()->rect.width == 1200; }, milliseconds(10000), kLook));

    expect_a_press_that_moves_to_move_it(screen, client);
    EXPECT_TRUE(program().stop_and_check_nothing_is_left());
    stop(wm);
}
