// The real program's window in the dark theme, driven by keyboard input (XTEST): the settings
// page with its font drop-down, the connect dialog with its gateway drop-down and the
// port-forward dialog with its two drop-downs are drawn in the theme's colours, with no light
// box of the web view's own controls anywhere. The pictures are kept for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "private_display.hpp"
#include "program_on_display.hpp"

using namespace desktop_test;

namespace {

constexpr std::uint32_t kControl = 0xffe3, kShift = 0xffe1, kEscape = 0xff1b;

// A light block at least this large: what a native control draws in a dark page. Text, icons
// and the switches' knobs are all smaller.
constexpr int kBlockWidth = 40, kBlockHeight = 12;

bool light(const RgbaImage& image, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return image.pixels[i] >= 190 && image.pixels[i + 1] >= 190 && image.pixels[i + 2] >= 190;
}

// The top left corner of the first all-light block, if any (a summed-area table).
std::optional<std::pair<int, int>> light_block(const RgbaImage& image) {
    const int w = image.width, h = image.height;
    std::vector<int> sum(static_cast<std::size_t>(w + 1) * (h + 1), 0);
    auto at = [&](int x, int y) -> int& { return sum[static_cast<std::size_t>(y) * (w + 1) + x]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            at(x + 1, y + 1) =
                (light(image, x, y) ? 1 : 0) + at(x, y + 1) + at(x + 1, y) - at(x, y);
    for (int y = 0; y + kBlockHeight <= h; ++y)
        for (int x = 0; x + kBlockWidth <= w; ++x) {
            const int n = at(x + kBlockWidth, y + kBlockHeight) - at(x, y + kBlockHeight) -
                          at(x + kBlockWidth, y) + at(x, y);
            if (n == kBlockWidth * kBlockHeight) return std::pair{x, y};
        }
    return std::nullopt;
}

// The window once a change has shown and two pictures in a row agree.
RgbaImage settled(Screen& screen, const ScreenRect& rect, const RgbaImage& before) {
    RgbaImage last;
    wait_until(
        [&] {
            RgbaImage now = screen.grab(rect);
            const bool done =
                !same_picture(now, before) && !last.pixels.empty() && same_picture(now, last);
            last = std::move(now);
            return done;
        },
        milliseconds(20000), milliseconds(150));
    return last;
}

}  // namespace

TEST(FormControlsWindow, DropDownsAreDrawnInTheDarkTheme) {
    PrivateDisplay display("1600x1000");
    ASSERT_TRUE(display.ok());
    Screen screen;
    ASSERT_TRUE(screen.ok()) << "the X server offers XTEST";
    const fs::path home = fresh_home("nuvrel-form-controls");
    // One gateway, so the connect dialog offers its drop-down.
    fs::create_directories(home / ".nuvrel");
    std::ofstream(home / ".nuvrel" / "gateways.json")
        << R"([{"id":"g1","name":"Jump","host":"127.0.0.1","port":22,"username":null,)"
           R"("auth_type":"password","key_path":null,"connection_type":"proxy_jump",)"
           R"("credential_stored":false,"created_at":1700000000}])";
    std::optional<Program> program(std::in_place, home);
    ASSERT_GT(program->pid(), 0);

    auto main_window = drawn_main_window(screen, program->pid());
    ASSERT_TRUE(main_window) << describe(screen.windows_of(program->pid()));
    const ScreenRect window = main_window->rect;
    // The keyboard goes to the page: a click on the empty content area.
    screen.click(window.x + 700, window.y + 400);
    Screen::pause(200);

    struct Step {
        const char* picture;
        std::vector<std::uint32_t> keys;  // what opens it
        bool close_with_escape;
    };
    const Step steps[] = {
        {"select-settings-dark.png", {kControl, ','}, false},
        {"select-connect-dark.png", {kControl, kShift, 'n'}, true},
        {"select-port-forward-dark.png", {kControl, kShift, 'f'}, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.picture);
        const RgbaImage before = screen.grab(window);
        ASSERT_TRUE(screen.keys(step.keys));
        const RgbaImage shown = settled(screen, window, before);
        ASSERT_FALSE(same_picture(shown, before)) << "the keys opened it";
        keep(shown, step.picture);
        auto block = light_block(shown);
        EXPECT_FALSE(block) << "a light box at " << block->first << "," << block->second;
        if (step.close_with_escape) {
            ASSERT_TRUE(screen.keys({kEscape}));
            settled(screen, window, shown);
        }
    }
    EXPECT_TRUE(program->stop_and_check_nothing_is_left());
    program.reset();
    fs::remove_all(home);
}
