// The real program on a display of the test's own, driven by real pointer input (XTEST): a
// terminal tab dragged out of the tab bar opens a second top-level window "Nuvrel" with the
// mini page, and that window's merge button closes it and brings the tab back.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "program_on_display.hpp"

using namespace desktop_test;

namespace {

// The tab bar of the 1200 x 800 main window, whose first tab starts at x 280. The band compared
// holds the tabs and stays clear of the toasts at the right.
constexpr int kFirstTabX = 316, kTabY = 54;
constexpr int kTabBarBottom = 72;
constexpr ScreenRect kTabBand{272, 38, 728, 34};
// The mini page's title bar is 32 px high; minimize, maximize and close are 36 px each at its
// right end, and the merge button sits just left of them.
constexpr int kMiniBar = 32, kMiniButtons = 3 * 36, kMergeFromButtons = 24;

// Open descriptors of `pid`, leaving out the kernel's status files: WebKit's memory-pressure
// watch opens /proc/meminfo, the cgroup's memory files and the like once, whenever it first
// looks, and keeps them for the program's life, so they say nothing of what a window left.
std::size_t open_descriptors(pid_t pid) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code link_ec;
        const std::string target = fs::read_symlink(it->path(), link_ec).string();
        if (target.starts_with("/proc/") || target.starts_with("/sys/")) continue;
        ++n;
    }
    return n;
}

// What each open descriptor of `pid` names, one per line, for a failure's message.
std::string describe_descriptors(pid_t pid) {
    std::error_code ec;
    std::string out;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code link_ec;
        const auto target = fs::read_symlink(it->path(), link_ec);
        out += it->path().filename().string() + " -> " + target.string() + "\n";
    }
    return out;
}

// The picture of `rect` once it has stayed the same over a few looks in a row: what was drawn
// last has settled (a tab's label and its active mark, the terminals' re-fits).
RgbaImage steady(Screen& screen, const ScreenRect& rect) {
    RgbaImage last = screen.grab(rect);
    int same = 0;
    eventually(
        [&] {
            RgbaImage now = screen.grab(rect);
            same = same_picture(now, last) ? same + 1 : 0;
            last = std::move(now);
            return same >= 3;
        },
        milliseconds(20000), milliseconds(150));
    return last;
}

}  // namespace

using TearOffWindow = ProgramWindowTest;

TEST_F(TearOffWindow, ATornOffTabOpensASecondWindowAndMergingClosesIt) {
    ASSERT_NO_FATAL_FAILURE(start({kInspectable}));
    Screen& screen = this->screen();
    const pid_t pid = this->pid();
    auto windows = [&] { return screen.windows_of(pid); };
    const TopLevel main = main_window();
    EXPECT_EQ(main.title, "Nuvrel");
    auto band = [&] { return screen.grab(offset(kTabBand, main)); };

    // Two local terminals; the first one is torn off later, so the bar keeps a tab.
    RgbaImage shown = band();
    for (int i = 0; i < 2; ++i) {
        screen.click(main.rect.x + kNewTerminalX, main.rect.y + kNewTerminalY);
        // The new tab shows and settles (its label, the active mark) before the next one.
        auto settled = settled_from(screen, offset(kTabBand, main), shown);
        ASSERT_TRUE(settled) << "terminal tab " << i + 1 << " shows";
        shown = *settled;
    }
    ASSERT_TRUE(
        eventually([&] { return share_drawn(screen.grab(offset(kTerminalTop, main))) > 0.002; },
                   milliseconds(20000), kLook))
        << "the shell's prompt shows";
    // Start-up re-fits of the terminal views settle, and the tab band is what two tabs look like.
    const RgbaImage two_tabs = steady(screen, offset(kTabBand, main));
    const std::size_t pages_before = web_processes(home()).size();
    keep(screen.grab(main.rect), "tear-off-main-window.png");
    // Two rounds: the first one's pictures are kept, and the second one must not leave more
    // descriptors open than the first (the first web view of a second window sets up what
    // later ones share). Without a window manager the focus follows the pointer, so in the
    // first round the main window gains the focus when the mini window goes and pulls the tab
    // at once; in the second no window has the focus and the page's periodic pull brings it.
    std::size_t descriptors_after_first = 0;
    std::string descriptors_first_seen;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));

        // Press on the first tab and drag it well over 40 px below the tab bar, then let go.
        const int x = main.rect.x + kFirstTabX;
        screen.move(x, main.rect.y + kTabY);
        Screen::pause(100);
        screen.press();
        for (int y :
             {kTabY + 6, kTabY + 16, kTabBarBottom + 20, kTabBarBottom + 60, kTabBarBottom + 70}) {
            Screen::pause(50);
            screen.move(x, main.rect.y + y);
        }
        Screen::pause(100);
        screen.release();
        const int release_y = main.rect.y + kTabBarBottom + 70;

        auto mini_window = eventually_value(
            [&]() -> std::optional<TopLevel> {
                for (const auto& w : windows())
                    if (w.id != main.id) return w;
                return std::nullopt;
            },
            milliseconds(20000), kLook);
        ASSERT_TRUE(mini_window) << describe(windows());
        const TopLevel mini = *mini_window;
        EXPECT_EQ(mini.title, "Nuvrel");
        // 800 x 500, its corner 100 px left of and 20 px above the release point.
        EXPECT_EQ(mini.rect.width, 800);
        EXPECT_EQ(mini.rect.height, 500);
        EXPECT_EQ(mini.rect.x, x - 100);
        EXPECT_EQ(mini.rect.y, release_y - 20);
        EXPECT_EQ(windows().size(), 2u);

        // The mini page shows the tab: its merge button is offered once the tab has arrived, and
        // the terminal below the title bar shows the torn-off screen, not the bare background.
        const ScreenRect merge_button{mini.rect.width - kMiniButtons - 40, 8, 40, 16};
        const ScreenRect mini_terminal{0, kMiniBar + 2, 300, 40};
        EXPECT_TRUE(eventually(
            [&] {
                return share_drawn(screen.grab(offset(merge_button, mini))) > 0.05 &&
                       share_drawn(screen.grab(offset(mini_terminal, mini))) > 0.005;
            },
            milliseconds(20000), kLook))
            << "the mini page drew its merge button and the terminal";
        if (round == 1) keep(screen.grab(mini.rect), "tear-off-mini-window.png");
        // The main window lost the tab.
        EXPECT_FALSE(same_picture(band(), two_tabs));

        // Merge: the mini window goes, and the tab band shows both tabs again.
        if (round == 2) screen.focus_nothing();
        screen.move(mini.rect.x + mini.rect.width - kMiniButtons - kMergeFromButtons,
                    mini.rect.y + kMiniBar / 2);
        Screen::pause(150);
        screen.press();
        Screen::pause(60);
        screen.release();
        const auto merged_at = Clock::now();
        std::optional<Clock::time_point> window_gone, tab_back;
        eventually(
            [&] {
                if (!window_gone && windows().size() == 1) window_gone = Clock::now();
                if (!tab_back && same_picture(band(), two_tabs)) tab_back = Clock::now();
                return window_gone && tab_back;
            },
            milliseconds(10000), milliseconds(10));
        ASSERT_TRUE(window_gone) << describe(windows());
        ASSERT_TRUE(tab_back) << "the merged tab is in the main window's tab bar";
        const auto ms = [&](Clock::time_point t) {
            return std::chrono::duration_cast<milliseconds>(t - merged_at).count();
        };
        // A figure to report; the page's pull period is 500 ms, which a loaded machine may miss.
        std::printf(
            "merge round %d: mini window gone after %lld ms, tab back in the main window after "
            "%lld ms\n",
            round, static_cast<long long>(ms(*window_gone)), static_cast<long long>(ms(*tab_back)));
        const std::string suffix = "_round" + std::to_string(round);
        RecordProperty("merge_window_gone_ms" + suffix, std::to_string(ms(*window_gone)));
        RecordProperty("merge_tab_back_ms" + suffix, std::to_string(ms(*tab_back)));
        if (round == 1) keep(screen.grab(main.rect), "tear-off-after-merge.png");

        // The mini window's web view and everything it opened went with it. Counted once the
        // mini window's web process has ended: on a busy machine that can take seconds.
        EXPECT_TRUE(eventually([&] { return web_processes(home()).size() <= pages_before; },
                               milliseconds(20000), kLook))
            << "the mini window's web process ended";
        if (round == 1) {
            // What the program held for it has been let go: the count stays the same over a
            // few looks.
            std::size_t same = 0;
            eventually(
                [&] {
                    const std::size_t now = open_descriptors(pid);
                    same = now == descriptors_after_first ? same + 1 : 0;
                    descriptors_after_first = now;
                    descriptors_first_seen = describe_descriptors(pid);
                    return same >= 3;
                },
                milliseconds(10000), milliseconds(100));
        } else {
            EXPECT_TRUE(eventually([&] { return open_descriptors(pid) <= descriptors_after_first; },
                                   milliseconds(20000), kLook))
                << "descriptors after the first round " << descriptors_after_first
                << ", after the second " << open_descriptors(pid) << ":\n"
                << describe_descriptors(pid) << "after the first:\n"
                << descriptors_first_seen;
        }
    }
}
