#pragma once
// The interface between the framework and a windowing system. Two implementations: the
// GTK/WebKitGTK desktop backend and the headless backend of serve mode (virtual windows).
//
// Threading: every operation may be called from any thread. A backend carries the work over
// to its event loop and returns the result; a call made on the event-loop thread itself runs
// inline. Page calls reach the framework through WindowHost::handle_page_call on the
// event-loop thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_context.hpp"
#include "framework/asset_table.hpp"
#include "framework/page_call.hpp"
#include "json/result.hpp"
#include "platform/clipboard_files.hpp"
#include "platform/clipboard_text.hpp"

namespace nuvrel_app_lib {

class OutputFlow;

template <class T>
using WindowResult = json::Result<T, std::string>;  // error: the framework's text

struct PhysicalPosition {
    std::int32_t x = 0, y = 0;
};
struct PhysicalSize {
    std::uint32_t width = 0, height = 0;
};

enum class ResizeDirection {
    east,
    north,
    north_east,
    north_west,
    south,
    south_east,
    south_west,
    west
};

// What a backend needs from the framework.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    // A page called a command; the call's window_label is the calling window's label as the
    // backend knows it (never taken from the page). Runs on the event-loop thread.
    virtual void handle_page_call(PageCall call) = 0;
    // The embedded file for a request path (fallbacks applied) and, for pages, the
    // Content-Security-Policy header value to send with it.
    virtual std::optional<ServedAsset> serve_asset(std::string_view path,
                                                   std::string* csp) const = 0;
    // A window is gone (destroyed or closed); the event loop ends after the last one.
    virtual void on_window_destroyed(const std::string& label) { (void)label; }
    virtual const AppContext& context() const = 0;
    // The terminal output window the pages reopen by reporting what their emulators took.
    virtual OutputFlow& output_flow() = 0;
};

// A message box asked for by a page; the answer is the label of the button pressed.
struct MessageDialogRequest {
    std::string message;
    std::optional<std::string> title;
    std::string kind = "info";  // info, warning, error
    std::string ok_label = "Ok";
    std::optional<std::string> cancel_label;  // absent: one button
};

struct FileDialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct OpenDialogRequest {
    std::optional<std::string> title;
    bool multiple = false;
    bool directory = false;
    std::vector<FileDialogFilter> filters;
};

class WindowBackend {
public:
    virtual ~WindowBackend() = default;

    // Called once by the framework before run().
    virtual void attach(WindowHost& host) = 0;

    // Runs the event loop on the calling (main) thread: creates every configured window whose
    // `create` is true, then calls on_started, then delivers events until the last window has
    // closed or quit() is called. Returns the process exit code.
    virtual int run(const std::vector<WindowConfig>& windows, std::function<void()> on_started) = 0;
    virtual void quit(int exit_code) = 0;

    // Window operations; the label names the window. Errors are the framework's texts.
    virtual WindowResult<void> create_window(const WindowConfig& config) = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual std::vector<std::string> window_labels() = 0;
    virtual WindowResult<void> destroy_window(std::string_view label) = 0;  // no close request
    virtual WindowResult<void> close_window(
        std::string_view label) = 0;  // close request to the page

    virtual WindowResult<PhysicalPosition> outer_position(std::string_view label) = 0;
    virtual WindowResult<PhysicalSize> outer_size(std::string_view label) = 0;
    virtual WindowResult<PhysicalPosition> inner_position(std::string_view label) = 0;
    virtual WindowResult<PhysicalSize> inner_size(std::string_view label) = 0;
    virtual WindowResult<double> scale_factor(std::string_view label) = 0;
    virtual WindowResult<bool> is_minimized(std::string_view label) = 0;
    virtual WindowResult<bool> is_maximized(std::string_view label) = 0;
    virtual WindowResult<bool> is_visible(std::string_view label) = 0;
    virtual WindowResult<bool> is_focused(std::string_view label) = 0;
    virtual WindowResult<std::string> title(std::string_view label) = 0;

    virtual WindowResult<void> minimize(std::string_view label) = 0;
    virtual WindowResult<void> toggle_maximize(std::string_view label) = 0;
    virtual WindowResult<void> start_dragging(std::string_view label) = 0;
    virtual WindowResult<void> start_resize_dragging(std::string_view label,
                                                     ResizeDirection direction) = 0;

    // Delivers an event to every page of every window; payload_json is one JSON value.
    virtual WindowResult<void> emit_to_all_pages(std::string_view event,
                                                 std::string_view payload_json) = 0;
    // Delivers an event to the pages of one window only (the framework's own window events).
    virtual WindowResult<void> emit_to_window_pages(std::string_view label, std::string_view event,
                                                    std::string_view payload_json) {
        (void)label, (void)event, (void)payload_json;
        return json::unexpected(
            std::string("events to one window are not supported by this backend"));
    }

    // Native dialogs over the window `label`; `done` runs once, on any thread. Without a screen
    // (serve mode) a message box answers its ok label and an open dialog counts as cancelled.
    virtual void show_message_dialog(std::string_view label, MessageDialogRequest request,
                                     std::function<void(std::string)> done) {
        (void)label;
        done(request.ok_label);
    }
    virtual void show_open_dialog(
        std::string_view label, OpenDialogRequest request,
        std::function<void(std::optional<std::vector<std::string>>)> done) {
        (void)label, (void)request;
        done(std::nullopt);
    }

    // The file list on the desktop clipboard; called on the event-loop thread. Without a
    // display (serve mode) there is none to read: the system's "no such device" failure.
    virtual platform::ClipboardFilesOutcome clipboard_files();
    // The text on the desktop clipboard, the same way.
    virtual platform::ClipboardTextOutcome clipboard_text();

    // The per-application data directory: $XDG_DATA_HOME (default ~/.local/share) joined with
    // the identifier.
    virtual WindowResult<std::filesystem::path> data_directory(std::string_view identifier);
};

// The per-application data directory rule shared by both backends.
WindowResult<std::filesystem::path> app_data_directory(std::string_view identifier);

// The largest window side and the farthest coordinate from the origin, in logical pixels. The
// window system keeps both as 16-bit numbers of physical pixels; this leaves room for a scale
// factor of 2.
inline constexpr double kMaxWindowExtent = 16384;
// Refuses a size or position that the window system cannot take: a number that is not finite,
// a side below 1 or above kMaxWindowExtent, a coordinate beyond +/-kMaxWindowExtent. Every
// backend checks a window's settings with it before converting them to whole pixels.
WindowResult<void> check_window_geometry(const WindowConfig& config);

// The desktop (GTK/WebKitGTK) backend lives in app/src/desktop, built into a module that
// start-up loads only for a window (framework/desktop_module.hpp).

}  // namespace nuvrel_app_lib
