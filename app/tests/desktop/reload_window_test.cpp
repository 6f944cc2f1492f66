// The real program's window on a display of the test's own: when the page's web process ends
// (here killed, as a crash or the system's memory limit would), the window loads the page
// again, and vim, open in a local shell, looks as it did before, with nothing typed.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "program_on_display.hpp"

using namespace desktop_test;

namespace {

constexpr std::uint32_t kReturn = 0xff0d;
// The terminal's top rows in the 1200 x 800 main window: vim's text, above its message line.
constexpr ScreenRect kTerminalText{272, 74, 800, 480};
// Rows near the bottom of that text, empty while only the prompt shows.
constexpr ScreenRect kTerminalLowRows{272, 514, 800, 30};

// The same text: what may differ is about a cursor cell (it blinks).
constexpr double kSameText = 0.002;
bool same_text(const RgbaImage& a, const RgbaImage& b) {
    return share_differing(a, b) < kSameText;
}

}  // namespace

using ReloadWindow = ProgramWindowTest;

TEST_F(ReloadWindow, APageLoadedAgainShowsVimAsBefore) {
    {
        std::ofstream nums(home() / "nums");
        for (int i = 1; i <= 400; ++i)
            nums << i << " the quick brown fox jumps over the lazy dog\n";
    }
    ASSERT_NO_FATAL_FAILURE(start());
    Screen& screen = this->screen();
    const TopLevel window = main_window();
    const ScreenRect text = offset(kTerminalText, window);
    ASSERT_TRUE(open_terminal()) << "the shell's prompt shows";
    const RgbaImage prompt = screen.grab(text);
    screen.click(window.rect.x + 700, window.rect.y + 400);
    for (char c : std::string("vim nums"))
        ASSERT_TRUE(screen.keys({static_cast<std::uint32_t>(c)}));
    ASSERT_TRUE(screen.keys({kReturn}));
    // vim's text reaches the low rows: the typed command alone never does.
    ASSERT_TRUE(eventually(
        [&] { return share_drawn(screen.grab(offset(kTerminalLowRows, window))) > 0.01; },
        milliseconds(20000), kLook))
        << "vim shows the file";
    auto vim = settled_from(screen, text, prompt, kSameText);
    ASSERT_TRUE(vim) << "vim shows the file";

    const std::vector<pid_t> pages = web_processes(home());
    ASSERT_FALSE(pages.empty());
    for (pid_t p : pages)
        kill(p, SIGKILL);
    // The page is gone (the view is blank), then drawn again with vim as before.
    ASSERT_TRUE(eventually([&] { return !same_text(screen.grab(text), *vim); }, milliseconds(20000),
                           milliseconds(20)))
        << "the page went with its web process";
    EXPECT_TRUE(eventually([&] { return same_text(screen.grab(text), *vim); }, milliseconds(30000),
                           milliseconds(100)))
        << "vim as before, " << share_differing(screen.grab(text), *vim) << " of it differs";
    keep(screen.grab(window.rect), "vim-after-reload-desktop.png");
}
