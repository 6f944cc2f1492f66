#include "platform/x11_capture.hpp"

#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace nuvrel_app_lib::platform {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> take(T* reply) {
    return Reply<T>(reply, &std::free);
}

std::string x_error_text(const xcb_generic_error_t* error) {
    if (!error) return "no reply from the X server";
    return "X error " + std::to_string(error->error_code);
}

// Spreads a channel of `mask` bits to 0..255.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0) return 0;
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask);
    std::uint32_t value = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    return static_cast<std::uint8_t>((value * 255) / ((1u << bits) - 1));
}

}  // namespace

X11Connection::X11Connection() {
    int screen_number = 0;
    conn_ = xcb_connect(nullptr, &screen_number);
    if (!conn_ || xcb_connection_has_error(conn_)) {
        error_ = "cannot connect to the X display";
        return;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screen_number && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        error_ = "the X display has no screen";
        return;
    }
    xcb_screen_t* screen = it.data;
    root_ = screen->root;
    screen_width_ = screen->width_in_pixels;
    screen_height_ = screen->height_in_pixels;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem;
         xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual) {
                red_mask_ = visuals.data->red_mask;
                green_mask_ = visuals.data->green_mask;
                blue_mask_ = visuals.data->blue_mask;
            }
        }
    }
}

X11Connection::~X11Connection() {
    if (conn_) xcb_disconnect(conn_);
}

std::uint32_t X11Connection::atom(const char* name) {
    auto reply = take(xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

std::optional<std::vector<std::uint32_t>> X11Connection::cardinal_list(std::uint32_t window,
                                                                       std::uint32_t property,
                                                                       std::uint32_t type) {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    auto reply = take(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, property, type, 0, 1 << 20), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) return std::nullopt;
    auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<std::uint32_t>(data, data + count);
}

bool X11Connection::has_class(std::uint32_t window) {
    auto reply = take(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
        nullptr));
    return reply && xcb_get_property_value_length(reply.get()) > 0;
}

bool X11Connection::list_monitors(std::vector<ScreenRect>& out, std::string& error) {
    out.clear();
    if (!error_.empty()) {
        error = error_;
        return false;
    }
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(conn_, &xcb_randr_id);
    if (!randr || !randr->present) {
        out.push_back({0, 0, screen_width_, screen_height_});
        return true;
    }
    xcb_generic_error_t* x_error = nullptr;
    auto reply = take(
        xcb_randr_get_monitors_reply(conn_, xcb_randr_get_monitors(conn_, root_, 1), &x_error));
    if (!reply) {
        error = x_error_text(x_error);
        std::free(x_error);
        return false;
    }
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        out.push_back({it.data->x, it.data->y, it.data->width, it.data->height});
    }
    return true;
}

bool X11Connection::list_capturable_windows(std::vector<std::uint32_t>& out, std::string& error) {
    out.clear();
    if (!error_.empty()) {
        error = error_;
        return false;
    }
    // The window manager's stacking list when there is one, else the root's children;
    // both run bottom to top.
    std::vector<std::uint32_t> stacking;
    if (auto listed = cardinal_list(root_, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW)) {
        stacking = *listed;
    } else {
        xcb_generic_error_t* x_error = nullptr;
        auto tree = take(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), &x_error));
        if (!tree) {
            error = x_error_text(x_error);
            std::free(x_error);
            return false;
        }
        auto* children = xcb_query_tree_children(tree.get());
        stacking.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
    const std::uint32_t pid_atom = atom("_NET_WM_PID");
    const std::uint32_t type_atom = atom("_NET_WM_WINDOW_TYPE");
    const std::uint32_t desktop_type = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    const auto own_pid = static_cast<std::uint32_t>(getpid());
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        const std::uint32_t window = *it;
        auto attributes = take(xcb_get_window_attributes_reply(
            conn_, xcb_get_window_attributes(conn_, window), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->override_redirect)
            continue;
        if (!has_class(window)) continue;
        if (auto pid = cardinal_list(window, pid_atom, XCB_ATOM_CARDINAL);
            pid && !pid->empty() && (*pid)[0] == own_pid) {
            continue;
        }
        if (auto types = cardinal_list(window, type_atom, XCB_ATOM_ATOM);
            types && std::find(types->begin(), types->end(), desktop_type) != types->end()) {
            continue;
        }
        out.push_back(window);
    }
    return true;
}

std::optional<std::pair<std::uint32_t, ScreenRect>> X11Connection::find_capturable_window(
    const std::vector<std::uint32_t>& windows) {
    const std::uint32_t state_atom = atom("_NET_WM_STATE");
    const std::uint32_t hidden_atom = atom("_NET_WM_STATE_HIDDEN");
    const std::uint32_t wm_state_atom = atom("WM_STATE");
    constexpr std::uint32_t iconic_state = 3;
    for (std::uint32_t window : windows) {
        if (auto states = cardinal_list(window, state_atom, XCB_ATOM_ATOM);
            states && std::find(states->begin(), states->end(), hidden_atom) != states->end()) {
            continue;
        }
        if (auto wm_state = cardinal_list(window, wm_state_atom, wm_state_atom);
            wm_state && !wm_state->empty() && (*wm_state)[0] == iconic_state) {
            continue;
        }
        auto geometry =
            take(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr));
        if (!geometry || geometry->width == 0 || geometry->height == 0) continue;
        auto origin = take(xcb_translate_coordinates_reply(
            conn_, xcb_translate_coordinates(conn_, window, root_, 0, 0), nullptr));
        if (!origin) continue;
        return std::make_pair(
            window, ScreenRect{origin->dst_x, origin->dst_y, geometry->width, geometry->height});
    }
    return std::nullopt;
}

bool X11Connection::get_image(std::uint32_t drawable, int x, int y, int width, int height,
                              RgbaImage& out, std::string& error) {
    xcb_generic_error_t* x_error = nullptr;
    auto reply = take(xcb_get_image_reply(
        conn_,
        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        &x_error));
    if (!reply) {
        error = x_error_text(x_error);
        std::free(x_error);
        return false;
    }
    const std::size_t pixel_count = static_cast<std::size_t>(width) * height;
    const int length = xcb_get_image_data_length(reply.get());
    if (reply->depth < 24 || static_cast<std::size_t>(length) < pixel_count * 4) {
        error = "unsupported pixel format (depth " + std::to_string(reply->depth) + ")";
        return false;
    }
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    out.width = width;
    out.height = height;
    out.pixels.resize(pixel_count * 4);
    for (std::size_t i = 0; i < pixel_count; ++i) {
        std::uint32_t pixel;
        std::memcpy(&pixel, data + i * 4, 4);
        out.pixels[i * 4 + 0] = channel(pixel, red_mask_);
        out.pixels[i * 4 + 1] = channel(pixel, green_mask_);
        out.pixels[i * 4 + 2] = channel(pixel, blue_mask_);
        out.pixels[i * 4 + 3] = 255;
    }
    return true;
}

bool X11Connection::capture_root(const ScreenRect& rect, RgbaImage& out, std::string& error) {
    return get_image(root_, rect.x, rect.y, rect.width, rect.height, out, error);
}

bool X11Connection::capture_window(std::uint32_t window, const ScreenRect& rect, RgbaImage& out,
                                   std::string& error) {
    if (get_image(window, 0, 0, rect.width, rect.height, out, error)) return true;
    // A window whose drawable cannot be read (another depth, unmapped parts) is taken
    // from the screen instead, clipped to it.
    ScreenRect clipped = rect;
    clipped.x = std::max(0, rect.x);
    clipped.y = std::max(0, rect.y);
    clipped.width = std::min(rect.x + rect.width, screen_width_) - clipped.x;
    clipped.height = std::min(rect.y + rect.height, screen_height_) - clipped.y;
    if (clipped.width <= 0 || clipped.height <= 0) return false;
    return capture_root(clipped, out, error);
}

}  // namespace nuvrel_app_lib::platform
