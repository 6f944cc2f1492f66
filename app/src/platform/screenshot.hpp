#pragma once
// Screenshots for the page: the first monitor, or the top-most window of another program,
// captured through the X server and encoded as PNG.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel_app_lib::platform {

// PNG bytes, or the command's whole error text in `error`.
struct ScreenshotOutcome {
    std::vector<std::uint8_t> png;
    std::string error;
    bool ok() const { return error.empty(); }
};

// `mode` is "fullscreen" or "active_window", matched exactly.
ScreenshotOutcome capture_screenshot(std::string_view mode);

}  // namespace nuvrel_app_lib::platform
