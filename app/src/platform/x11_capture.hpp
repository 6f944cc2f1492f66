#pragma once
// The X server side of screenshots, over xcb so that protocol errors come back as values
// instead of going through Xlib's process-wide error handler (which GTK owns).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/png_encoder.hpp"

struct xcb_connection_t;

namespace nuvrel_app_lib::platform {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// One connection to the X display named by DISPLAY, closed on destruction.
class X11Connection {
public:
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // Empty when connected; otherwise why not.
    const std::string& error() const { return error_; }

    // Monitors in the server's order; the X screen itself when RandR is missing.
    bool list_monitors(std::vector<ScreenRect>& out, std::string& error);

    // Top-level windows of other processes that are mapped and have a class, top-most first.
    bool list_capturable_windows(std::vector<std::uint32_t>& out, std::string& error);

    // The first listed window that is not minimized and has a non-empty frame, in root coordinates.
    std::optional<std::pair<std::uint32_t, ScreenRect>> find_capturable_window(
        const std::vector<std::uint32_t>& windows);

    bool capture_root(const ScreenRect& rect, RgbaImage& out, std::string& error);
    bool capture_window(std::uint32_t window, const ScreenRect& rect, RgbaImage& out,
                        std::string& error);

private:
    std::uint32_t atom(const char* name);
    std::optional<std::vector<std::uint32_t>> cardinal_list(std::uint32_t window,
                                                            std::uint32_t property,
                                                            std::uint32_t type);
    bool has_class(std::uint32_t window);
    bool get_image(std::uint32_t drawable, int x, int y, int width, int height, RgbaImage& out,
                   std::string& error);

    xcb_connection_t* conn_ = nullptr;
    std::uint32_t root_ = 0;
    int screen_width_ = 0;
    int screen_height_ = 0;
    std::uint32_t red_mask_ = 0xff0000, green_mask_ = 0x00ff00, blue_mask_ = 0x0000ff;
    std::string error_;
};

}  // namespace nuvrel_app_lib::platform
