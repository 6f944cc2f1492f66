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

#include "private_display.hpp"
#include "program_on_display.hpp"

using namespace desktop_test;

namespace {

// A point of the title bar's free middle: right of the command palette, left of the window
// buttons (3 x 46 px at the right end); the bar is 35 px high.
constexpr int kFromRightEdge = 300, kTitleY = 17;
constexpr int kMoveX = 150, kMoveY = 100;

using WindowProbe = std::function<std::optional<TopLevel>()>;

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

// Press on the title area, move by (kMoveX, kMoveY) in steps, let go: the window follows. On a
// busy machine a window manager may take the move over a few motions late and then follows only
// the motions after: under one, the pointer nudges a pixel off and back until the window is
// there, and the button goes up only then, as a user lets go once they see it there. (Without
// one, GTK moves the window itself, from every motion.)
enum class Manager { None, Running };
void expect_a_press_that_moves_to_move_it(Screen& screen, const WindowProbe& main_window,
                                          Manager manager) {
    const TopLevel before = *main_window();
    const int x = before.rect.x + before.rect.width - kFromRightEdge, y = before.rect.y + kTitleY;
    const auto at_the_pointer = [&] {
        const auto now = main_window();
        return now && now->rect.x == before.rect.x + kMoveX &&
               now->rect.y == before.rect.y + kMoveY;
    };
    screen.move(x, y);
    Screen::pause(100);
    screen.press();
    for (int step = 1; step <= 10; ++step) {
        Screen::pause(30);
        screen.move(x + kMoveX * step / 10, y + kMoveY * step / 10);
    }
    if (manager == Manager::Running) {
        wait_until(
            [&] {
                if (at_the_pointer()) return true;
                screen.move(x + kMoveX + 1, y + kMoveY);
                screen.move(x + kMoveX, y + kMoveY);
                return false;
            },
            milliseconds(10000));
    } else {
        Screen::pause(100);
    }
    screen.release();
    EXPECT_TRUE(wait_until(at_the_pointer, milliseconds(10000)))
        << "from " << before.rect.x << "," << before.rect.y << " to " << main_window()->rect.x
        << "," << main_window()->rect.y;
}

// The program's main window once the page is drawn (its sessions panel shows).
std::optional<TopLevel> drawn(Screen& screen, const WindowProbe& probe) {
    return wait_for<TopLevel>(
        [&]() -> std::optional<TopLevel> {
            auto w = probe();
            if (!w || w->rect.width != 1200) return std::nullopt;
            if (share_drawn(screen.grab(offset({200, 44, 50, 18}, *w))) < 0.02) return std::nullopt;
            return w;
        },
        milliseconds(60000), milliseconds(200));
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

TEST(TitleBarWindow, WithoutAWindowManagerADoubleClickAsksToMaximize) {
    PrivateDisplay display("1600x1000");
    ASSERT_TRUE(display.ok());
    Screen screen;
    ASSERT_TRUE(screen.ok()) << "the X server offers XTEST";
    const fs::path home = fresh_home("nuvrel-title-bar-bare");
    std::optional<Program> program(std::in_place, home);
    const pid_t pid = program->pid();
    ASSERT_GT(pid, 0);
    const WindowProbe main_window = [&]() -> std::optional<TopLevel> {
        auto list = screen.windows_of(pid);
        if (list.size() != 1) return std::nullopt;
        return list[0];
    };
    auto shown = drawn(screen, main_window);
    ASSERT_TRUE(shown) << describe(screen.windows_of(pid));

    // GTK asks the (absent) manager with a _NET_WM_STATE message: add both maximized states.
    screen.listen_to_root();
    click_title(screen, *shown, 2);
    const std::uint32_t vert = screen.atom_of("_NET_WM_STATE_MAXIMIZED_VERT");
    const std::uint32_t horz = screen.atom_of("_NET_WM_STATE_MAXIMIZED_HORZ");
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& m : screen.root_messages("_NET_WM_STATE"))
                if (m.window == shown->id && m.data[0] == 1 && m.data[1] == vert &&
                    m.data[2] == horz)
                    return true;
            return false;
        },
        milliseconds(10000)))
        << "the maximize request";

    expect_a_press_that_moves_to_move_it(screen, main_window, Manager::None);
    EXPECT_TRUE(program->stop_and_check_nothing_is_left());
    program.reset();
    fs::remove_all(home);
}

TEST(TitleBarWindow, UnderAWindowManagerADoubleClickMaximizesAndAnotherRestores) {
    PrivateDisplay display("1600x1000");
    ASSERT_TRUE(display.ok());
    Screen screen;
    ASSERT_TRUE(screen.ok()) << "the X server offers XTEST";
    const fs::path home = fresh_home("nuvrel-title-bar");
    fs::create_directories(home / "wm");
    pid_t wm = start_window_manager(home / "wm");
    ASSERT_GT(wm, 0);
    ASSERT_TRUE(wait_until([&] { return screen.managed(); }, milliseconds(20000)))
        << "openbox runs";

    std::optional<Program> program(std::in_place, home);
    const pid_t pid = program->pid();
    ASSERT_GT(pid, 0);
    // The manager puts a frame around the window: it is found among the manager's clients.
    const WindowProbe main_window = [&]() -> std::optional<TopLevel> {
        auto list = screen.clients_of(pid);
        if (list.size() != 1) return std::nullopt;
        return list[0];
    };
    auto shown = drawn(screen, main_window);
    ASSERT_TRUE(shown);
    auto maximized = [&] {
        return screen.has_state(shown->id, "_NET_WM_STATE_MAXIMIZED_VERT") &&
               screen.has_state(shown->id, "_NET_WM_STATE_MAXIMIZED_HORZ");
    };

    ASSERT_FALSE(maximized());
    click_title(screen, *main_window(), 2);
    ASSERT_TRUE(wait_until(maximized, milliseconds(10000))) << "maximized";
    ASSERT_TRUE(wait_until([&] { return main_window()->rect.width == 1600; }, milliseconds(10000)));
    keep(screen.grab({0, 0, 1600, 1000}), "title-bar-maximized.png");
    click_title(screen, *main_window(), 2);
    ASSERT_TRUE(wait_until([&] { return !maximized(); }, milliseconds(10000))) << "restored";
    ASSERT_TRUE(wait_until([&] { return main_window()->rect.width == 1200; }, milliseconds(10000)));

    expect_a_press_that_moves_to_move_it(screen, main_window, Manager::Running);
    EXPECT_TRUE(program->stop_and_check_nothing_is_left());
    program.reset();
    stop(wm);
    fs::remove_all(home);
}
