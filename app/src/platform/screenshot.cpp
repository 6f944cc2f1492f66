#include "platform/screenshot.hpp"

#include "platform/x11_capture.hpp"

namespace nuvrel_app_lib::platform {
namespace {

ScreenshotOutcome failure(std::string text) {
    ScreenshotOutcome outcome;
    outcome.error = std::move(text);
    return outcome;
}

ScreenshotOutcome encoded(const RgbaImage& image) {
    PngOutcome png = encode_png(image);
    if (!png.ok()) return failure("PNG 인코딩 실패: " + png.error);
    ScreenshotOutcome outcome;
    outcome.png = std::move(png.bytes);
    return outcome;
}

ScreenshotOutcome capture_first_monitor() {
    X11Connection x;
    std::vector<ScreenRect> monitors;
    std::string error;
    if (!x.list_monitors(monitors, error)) return failure("모니터 목록 조회 실패: " + error);
    if (monitors.empty()) return failure("모니터를 찾을 수 없습니다");
    RgbaImage image;
    if (!x.capture_root(monitors.front(), image, error))
        return failure("스크린샷 캡처 실패: " + error);
    return encoded(image);
}

ScreenshotOutcome capture_top_window() {
    X11Connection x;
    std::vector<std::uint32_t> windows;
    std::string error;
    if (!x.list_capturable_windows(windows, error))
        return failure("윈도우 목록 조회 실패: " + error);
    auto found = x.find_capturable_window(windows);
    if (!found) return failure("활성 윈도우를 찾을 수 없습니다");
    RgbaImage image;
    if (!x.capture_window(found->first, found->second, image, error))
        return failure("윈도우 캡처 실패: " + error);
    return encoded(image);
}

}  // namespace

ScreenshotOutcome capture_screenshot(std::string_view mode) {
    if (mode == "fullscreen") return capture_first_monitor();
    if (mode == "active_window") return capture_top_window();
    return failure("지원하지 않는 캡처 모드: " + std::string(mode));
}

}  // namespace nuvrel_app_lib::platform
