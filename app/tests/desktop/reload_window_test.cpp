// The real program's window on a display of the test's own: when the page's web process ends
// (here killed, as a crash or the system's memory limit would), the window loads the page
// again, and vim, open in a local shell, looks as it did before, with nothing typed.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "private_display.hpp"
#include "program_on_display.hpp"

using namespace desktop_test;

namespace {

constexpr std::uint32_t kReturn = 0xff0d;
constexpr int kNewTerminalX = 217, kNewTerminalY = 53;
// The terminal's top rows in the 1200 x 800 main window: vim's text, above its message line;
// the prompt's row.
constexpr ScreenRect kTerminalText{272, 74, 800, 480};
constexpr ScreenRect kTerminalTop{272, 74, 900, 30};
// Rows near the bottom of that text, empty while only the prompt shows.
constexpr ScreenRect kTerminalLowRows{272, 514, 800, 30};

// The same text: what may differ is about a cursor cell (it blinks).
bool same_text(const RgbaImage& a, const RgbaImage& b) {
    return share_differing(a, b) < 0.002;
}

// The picture once two grabs in a row agree and it differs from `from`.
std::optional<RgbaImage> settled_from(Screen& screen, const ScreenRect& rect,
                                      const RgbaImage& from) {
    RgbaImage last;
    const bool ok = wait_until(
        [&] {
            RgbaImage now = screen.grab(rect);
            const bool done = !same_text(now, from) && !last.pixels.empty() && same_text(now, last);
            last = std::move(now);
            return done;
        },
        milliseconds(20000), milliseconds(150));
    if (!ok) return std::nullopt;
    return last;
}

std::vector<pid_t> web_processes(const fs::path& home) {
    std::vector<pid_t> out;
    for (pid_t p : processes_with_home(home)) {
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("WebKitWebProces")) out.push_back(p);
    }
    return out;
}

}  // namespace

TEST(ReloadWindow, APageLoadedAgainShowsVimAsBefore) {
    PrivateDisplay display("1600x1000");
    ASSERT_TRUE(display.ok());
    Screen screen;
    ASSERT_TRUE(screen.ok()) << "the X server offers XTEST";
    const fs::path home = fresh_home("nuvrel-reload");
    fs::create_directories(home);
    {
        std::ofstream nums(home / "nums");
        for (int i = 1; i <= 400; ++i)
            nums << i << " the quick brown fox jumps over the lazy dog\n";
    }
    std::optional<Program> program(std::in_place, home);
    ASSERT_GT(program->pid(), 0);
    auto main_window = drawn_main_window(screen, program->pid());
    ASSERT_TRUE(main_window) << describe(screen.windows_of(program->pid()));
    const TopLevel window = *main_window;
    const ScreenRect text = offset(kTerminalText, window);

    screen.click(window.rect.x + kNewTerminalX, window.rect.y + kNewTerminalY);
    ASSERT_TRUE(
        wait_until([&] { return share_drawn(screen.grab(offset(kTerminalTop, window))) > 0.002; },
                   milliseconds(20000)))
        << "the shell's prompt shows";
    const RgbaImage prompt = screen.grab(text);
    screen.click(window.rect.x + 700, window.rect.y + 400);
    for (char c : std::string("vim nums"))
        ASSERT_TRUE(screen.keys({static_cast<std::uint32_t>(c)}));
    ASSERT_TRUE(screen.keys({kReturn}));
    // vim's text reaches the low rows: the typed command alone never does.
    ASSERT_TRUE(wait_until(
        [&] { return share_drawn(screen.grab(offset(kTerminalLowRows, window))) > 0.01; },
        milliseconds(20000)))
        << "vim shows the file";
    auto vim = settled_from(screen, text, prompt);
    ASSERT_TRUE(vim) << "vim shows the file";

    const std::vector<pid_t> pages = web_processes(home);
    ASSERT_FALSE(pages.empty());
    for (pid_t p : pages)
        kill(p, SIGKILL);
    // The page is gone (the view is blank), then drawn again with vim as before.
    ASSERT_TRUE(wait_until([&] { return !same_text(screen.grab(text), *vim); }, milliseconds(20000),
                           milliseconds(20)))
        << "the page went with its web process";
    EXPECT_TRUE(wait_until([&] { return same_text(screen.grab(text), *vim); }, milliseconds(30000),
                           milliseconds(100)))
        << "vim as before, " << share_differing(screen.grab(text), *vim) << " of it differs";
    keep(screen.grab(window.rect), "vim-after-reload-desktop.png");
    EXPECT_TRUE(program->stop_and_check_nothing_is_left());
    program.reset();
    fs::remove_all(home);
}
