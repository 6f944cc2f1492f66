// The real program's window on a display of the test's own, driven by real keys and pointer
// (XTEST): text that another X client (xclip) holds on the clipboard is pasted into a local
// shell by Ctrl+V, by Shift+Insert and by the terminal's context menu ("붙여넣기"), and the
// shell runs what was pasted; keys and a paste typed at once after the new terminal button,
// before the terminal shows, reach its shell in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "program_on_display.hpp"

using namespace desktop_test;

namespace {

constexpr std::uint32_t kControl = 0xffe3, kShift = 0xffe1, kInsert = 0xff63, kReturn = 0xff0d;
// The terminal's rows (left of the toasts at the top right) and a point inside it, in the
// 1200 x 800 main window.
constexpr ScreenRect kTerminalLines{272, 74, 520, 200};
constexpr int kTerminalX = 700, kTerminalY = 400;
// The terminal's context menu opens at the pointer: 4 px of spacing, then items 28 px high;
// "붙여넣기" is the second.
constexpr int kPasteItemDx = 30, kPasteItemDy = 4 + 28 + 14;

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Another program owns the clipboard with `text`, as a user's copy in it would; false when it
// did not take the clipboard.
bool copy_elsewhere(PrivateDisplay& display, Screen& screen, const fs::path& dir,
                    const std::string& text) {
    const fs::path body = dir / "clipboard-body";
    std::ofstream(body) << text;
    const std::uint32_t before = screen.selection_owner("CLIPBOARD");
    display.spawn({"xclip", "-quiet", "-selection", "clipboard", "-i", body.c_str()});
    return eventually(
        [&] {
            const std::uint32_t owner = screen.selection_owner("CLIPBOARD");
            return owner != 0 && owner != before;
        },
        milliseconds(10000), kLook);
}

}  // namespace

using PasteWindow = ProgramWindowTest;

TEST_F(PasteWindow, TextAnotherProgramCopiedIsPastedByKeysAndByTheMenu) {
    ASSERT_NO_FATAL_FAILURE(start());
    Screen& screen = this->screen();
    const fs::path& home = this->home();
    const ScreenRect window = main_window().rect;
    ASSERT_TRUE(open_terminal()) << "the shell's prompt shows";
    const int x = window.x + kTerminalX, y = window.y + kTerminalY;
    const ScreenRect lines = offset(kTerminalLines, main_window());
    screen.click(x, y);

    struct Way {
        const char* name;
        std::function<void()> paste;
    };
    const Way ways[] = {
        {"ctrl-v",
         [&] {
             ASSERT_TRUE(screen.keys({kControl, 'v'}));
         }},
        {"shift-insert",
         [&] {
             ASSERT_TRUE(screen.keys({kShift, kInsert}));
         }},
        {"menu",
         [&] {
             const ScreenRect item{x + 4, y + kPasteItemDy - 8, 120, 16};
             const RgbaImage before = screen.grab(item);
             screen.click(x, y, 3);
             ASSERT_TRUE(eventually([&] { return !same_picture(screen.grab(item), before); },
                                    milliseconds(10000), kLook))
                 << "the menu is drawn";
             screen.click(x + kPasteItemDx, y + kPasteItemDy);
         }},
    };
    std::string expected;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(copy_elsewhere(display(), screen, home,
                                   std::string("echo $((6*7))-") + way.name + " >> ~/pasted"));
        // The prompt after the last command is drawn before the paste is looked for.
        RgbaImage before = screen.grab(lines);
        ASSERT_TRUE(eventually(
            [&] {
                RgbaImage now = screen.grab(lines);
                const bool still = same_picture(now, before);
                before = std::move(now);
                return still;
            },
            milliseconds(10000), milliseconds(150)));
        way.paste();
        // The menu's paste asks the program for the clipboard first: Enter goes once the pasted
        // line shows. What showed may on a busy machine have been drawn ahead of the paste (the
        // terminal fitted anew), so Enter goes again until the shell has run the line: at an
        // empty prompt it runs nothing, and a line runs once.
        ASSERT_TRUE(eventually([&] { return !same_picture(screen.grab(lines), before); },
                               milliseconds(10000), kLook))
            << "the pasted text shows";
        expected += std::string("42-") + way.name + "\n";
        EXPECT_TRUE(eventually(
            [&] {
                if (!screen.keys({kReturn})) return false;
                return eventually([&] { return read_file(home / "pasted") == expected; },
                                  milliseconds(2000), kLook);
            },
            milliseconds(20000), kLook))
            << "the shell ran: " << read_file(home / "pasted");
    }
    keep(screen.grab(window), "paste-window.png");
}

// The user asks for a terminal and types at once: nothing shows yet (the program starts the
// shell, the page lists it and makes its view), and the keyboard is on the button. What was
// typed, a paste among it, reaches the new shell in the order typed. The web view hands keys
// to the page apart from the pointer, so keys sent at once after the click could reach it ahead
// of the click: they go once the page has taken the click, which it shows by dropping the
// button's hover look when the pointer has left it, a move that comes to it after the click.
TEST_F(PasteWindow, KeysAndAPasteTypedBeforeANewTerminalShowsReachItsShell) {
    ASSERT_NO_FATAL_FAILURE(start());
    Screen& screen = this->screen();
    const fs::path& home = this->home();
    ASSERT_TRUE(copy_elsewhere(display(), screen, home, "$((6*7)) >> ~/typed"));
    const TopLevel& window = main_window();
    const int x = window.rect.x + kNewTerminalX, y = window.rect.y + kNewTerminalY;
    const ScreenRect button{x - 10, y - 10, 20, 20};
    const RgbaImage plain = screen.grab(button);
    screen.move(x, y);
    ASSERT_TRUE(eventually([&] { return !same_picture(screen.grab(button), plain); },
                           milliseconds(20000), kLook))
        << "the button shows the pointer over it";
    screen.press();
    screen.release();
    screen.move(x - 150, y + 300);
    ASSERT_TRUE(eventually([&] { return same_picture(screen.grab(button), plain); },
                           milliseconds(20000), kLook))
        << "the page took the click";
    for (char c : std::string("echo "))
        ASSERT_TRUE(screen.keys({static_cast<std::uint32_t>(c)}));
    ASSERT_TRUE(screen.keys({kControl, 'v'}));
    ASSERT_TRUE(screen.keys({kReturn}));
    EXPECT_TRUE(
        eventually([&] { return read_file(home / "typed") == "42\n"; }, milliseconds(30000), kLook))
        << "the shell ran: " << read_file(home / "typed");
}
