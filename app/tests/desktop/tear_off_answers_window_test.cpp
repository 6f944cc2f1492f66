// The real program on a display of the test's own, driven by real keys and pointer (XTEST): a
// shell's program asks the terminal's queries (device attributes, a colour, the cursor, a
// mode, the status report) while its tab is torn off into a mini window and the main page
// keeps a hidden view of it. The program gets one answer to each, and nothing that looks typed.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "program_on_display.hpp"

using namespace desktop_test;

namespace {

constexpr std::uint32_t kReturn = 0xff0d;
// The tab bar of the 1200 x 800 main window, whose first tab starts at x 280; the band holds the
// tabs and stays clear of the toasts at the right.
constexpr int kFirstTabX = 316, kTabY = 54, kTabBarBottom = 72;
constexpr ScreenRect kTabBand{272, 38, 728, 34};
// A point inside the main window's terminal.
constexpr int kTerminalX = 700, kTerminalY = 400;
// The mini page's title bar is 32 px high; minimize, maximize and close are 36 px each at its
// right end, and the merge button sits just left of them.
constexpr int kMiniBar = 32, kMiniButtons = 3 * 36, kMergeFromButtons = 24;

// The queries, then a block of four reversed rows at the top of a cleared screen: a view that
// shows the block has parsed the queries (and sent its answers, if it answers).
constexpr const char* kAsker = R"(stty -icanon -echo min 1 time 0
block=$(printf '%60s' '')
(while :; do
  if [ -e "$HOME/ask" ]; then
    rm -f "$HOME/ask"
    printf '\033[c\033[>c\033]11;?\007\033[6n\033[?2004$p\033[5n\033[2J\033[H\033[7m'
    printf '%s\n%s\n%s\n%s' "$block" "$block" "$block" "$block"
    printf '\033[0m\n'
  fi
  sleep 0.05
done) &
exec cat > "$HOME/typed"
)";
constexpr const char* kDeviceAttributes = "\x1b[?1;2c";
constexpr const char* kStatusReport = "\x1b[0n";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// What is left of the bytes once the terminal's answers (control sequences, OSC strings) are
// taken out: what a user would have seen typed.
std::string without_answers(const std::string& bytes) {
    static const std::regex osc("\x1b\\][^\x07\x1b]*(\x07|\x1b\\\\)");
    static const std::regex csi("\x1b\\[[0-?]*[ -/]*[@-~]");
    return std::regex_replace(std::regex_replace(bytes, osc, ""), csi, "");
}

bool type(Screen& screen, const std::string& text) {
    for (char c : text)
        if (!screen.keys({static_cast<std::uint32_t>(static_cast<unsigned char>(c))})) return false;
    return true;
}

// The block of reversed rows covers most of the terminal's first rows, which showed little
// more than the background before.
bool shows_block(Screen& screen, const ScreenRect& rows, const RgbaImage& before) {
    return share_differing(screen.grab(rows), before) > 0.5;
}

}  // namespace

using TearOffAnswers = ProgramWindowTest;

TEST_F(TearOffAnswers, ATornOffSessionAnswersEachQueryOnceAndTypesNothing) {
    std::ofstream(home() / "asker.sh") << kAsker;
    ASSERT_NO_FATAL_FAILURE(start());
    Screen& screen = this->screen();
    const pid_t pid = this->pid();
    const TopLevel main = main_window();
    const fs::path typed = home() / "typed";

    // The first terminal runs the asker; a second one keeps a tab in the bar once the first
    // is torn off.
    ASSERT_TRUE(open_terminal()) << "the shell's prompt shows";
    screen.click(main.rect.x + kTerminalX, main.rect.y + kTerminalY);
    ASSERT_TRUE(type(screen, "sh asker.sh"));
    ASSERT_TRUE(screen.keys({kReturn}));
    ASSERT_TRUE(eventually([&] { return fs::exists(typed); }, milliseconds(20000), kLook))
        << "the asker runs";
    const RgbaImage one_tab = screen.grab(offset(kTabBand, main));
    screen.click(main.rect.x + kNewTerminalX, main.rect.y + kNewTerminalY);
    ASSERT_TRUE(settled_from(screen, offset(kTabBand, main), one_tab)) << "the second tab shows";

    // Tear the first tab off: pressed, dragged well below the tab bar, let go.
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
    auto mini_window = eventually_value(
        [&]() -> std::optional<TopLevel> {
            // Mapped first, then placed: looked for until it has its 800 x 500 place.
            for (const auto& w : screen.windows_of(pid))
                if (w.id != main.id && w.rect.width == 800 && w.rect.height == 500) return w;
            return std::nullopt;
        },
        milliseconds(20000), kLook);
    ASSERT_TRUE(mini_window) << describe(screen.windows_of(pid));
    const TopLevel mini = *mini_window;
    const ScreenRect merge_button{mini.rect.width - kMiniButtons - 40, 8, 40, 16};
    ASSERT_TRUE(
        eventually([&] { return share_drawn(screen.grab(offset(merge_button, mini))) > 0.05; },
                   milliseconds(20000), kLook))
        << "the mini page shows the tab";

    // The user works in the mini window: it asks, its view answers.
    screen.click(mini.rect.x + mini.rect.width / 2, mini.rect.y + mini.rect.height / 2);
    const ScreenRect mini_rows = offset({0, kMiniBar + 6, 300, 30}, mini);
    const RgbaImage mini_before = screen.grab(mini_rows);
    const ScreenRect main_rows = offset({272, 80, 300, 30}, main);
    const RgbaImage main_before = screen.grab(main_rows);
    const std::size_t start = read_file(typed).size();
    std::ofstream(home() / "ask");
    if (!eventually([&] { return shows_block(screen, mini_rows, mini_before); },
                    milliseconds(20000), kLook)) {
        keep(screen.grab(mini.rect), "tear-off-answers-mini-failed.png");
        keep(mini_before, "tear-off-answers-mini-before.png");
        FAIL() << "the mini window drew the round; the program got "
               << testing::PrintToString(read_file(typed).substr(start)) << ", ask left "
               << fs::exists(home() / "ask");
    }
    ASSERT_TRUE(eventually([&] { return count(read_file(typed).substr(start), kStatusReport) > 0; },
                           milliseconds(20000), kLook))
        << "an answer came";
    // A letter typed there reaches the program after its page's answers.
    ASSERT_TRUE(type(screen, "a"));
    ASSERT_TRUE(eventually(
        [&] {
            return without_answers(read_file(typed).substr(start)).find('a') != std::string::npos;
        },
        milliseconds(20000), kLook));

    // Merged back, the main page's view, hidden until now, shows it parsed the round; a letter
    // typed there comes after whatever that view answered.
    screen.move(mini.rect.x + mini.rect.width - kMiniButtons - kMergeFromButtons,
                mini.rect.y + kMiniBar / 2);
    Screen::pause(150);
    screen.press();
    Screen::pause(60);
    screen.release();
    ASSERT_TRUE(
        eventually([&] { return screen.windows_of(pid).size() == 1; }, milliseconds(20000), kLook))
        << describe(screen.windows_of(pid));
    ASSERT_TRUE(eventually([&] { return shows_block(screen, main_rows, main_before); },
                           milliseconds(20000), kLook))
        << "the merged tab shows the round";
    keep(screen.grab(main.rect), "tear-off-answers-merged.png");
    screen.click(main.rect.x + kTerminalX, main.rect.y + kTerminalY);
    ASSERT_TRUE(type(screen, "b"));
    ASSERT_TRUE(eventually(
        [&] {
            return without_answers(read_file(typed).substr(start)).find('b') != std::string::npos;
        },
        milliseconds(20000), kLook));

    const std::string got = read_file(typed).substr(start);
    EXPECT_EQ(count(got, kDeviceAttributes), 1u) << testing::PrintToString(got);
    EXPECT_EQ(count(got, kStatusReport), 1u) << testing::PrintToString(got);
    EXPECT_EQ(without_answers(got), "ab") << testing::PrintToString(got);
}
