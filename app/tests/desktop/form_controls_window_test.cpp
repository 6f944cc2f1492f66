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

}  // namespace

using FormControlsWindow = ProgramWindowTest;

TEST_F(FormControlsWindow, DropDownsAreDrawnInTheDarkTheme) {
    // One gateway, so the connect dialog offers its drop-down.
    fs::create_directories(home() / ".nuvrel");
    std::ofstream(home() / ".nuvrel" / "gateways.json")
        << R"([{"id":"g1","name":"Jump","host":"127.0.0.1","port":22,"username":null,)"
           R"("auth_type":"password","key_path":null,"connection_type":"proxy_jump",)"
           R"("credential_stored":false,"created_at":1700000000}])";
    ASSERT_NO_FATAL_FAILURE(start());
    Screen& screen = this->screen();
    const ScreenRect window = main_window().rect;
    // The keyboard goes to the page: a click on the empty content area.
    screen.click(window.x + 700, window.y + 400);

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
        // Each step opens its page or dialog whether it was open or not, so keys that came
        // before the page took the keyboard are given again until it shows.
        std::optional<RgbaImage> shown;
        ASSERT_TRUE(eventually(
            [&] {
                if (!screen.keys(step.keys)) return false;
                shown = settled_from(screen, window, before);
                return shown.has_value();
            },
            milliseconds(60000), kLook))
            << "the keys opened it";
        keep(*shown, step.picture);
        auto block = light_block(*shown);
        EXPECT_FALSE(block) << "a light box at " << block->first << "," << block->second;
        if (step.close_with_escape) {
            ASSERT_TRUE(screen.keys({kEscape}));
            ASSERT_TRUE(settled_from(screen, window, *shown)) << "Escape closed it";
        }
    }
}
