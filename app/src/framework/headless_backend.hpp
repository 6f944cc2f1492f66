/*
 * Keeps one record per window label behind a mutex, and a condition variable on which run sleeps
 * until the last window goes or quit is called. The callbacks, the records and the quit code share
 * that mutex. The host pointer and the scale do not, so the host is to be attached before other
 * threads use the backend.
 */
#pragma once
// Virtual windows for serve mode and tests: every window operation is recorded and can be
// queried; nothing is drawn. Pages attach through a transport (the serve server), which
// sets the event sink and the announcer.
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "framework/window_backend.hpp"

namespace nuvrel_app_lib {

class HeadlessBackend final : public WindowBackend {
public:
    // The state of one window, handed out by window() as a copy.
    struct VirtualWindow {
        // The config as requested, in logical units; later changes go to the fields below and not
        // back into it.
        WindowConfig config;
        // Physical pixels, computed once from the config and the scale when the window is created.
        PhysicalPosition position;
        PhysicalSize size;
        bool minimized = false;
        bool maximized = false;
        bool visible = true;
        // True for at most one window at a time.
        bool focused = false;
    };
    using Announcer = std::function<void(const WindowConfig&)>;
    using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;
    // Events for the pages of one window.
    using WindowEventSink = std::function<void(const std::string& label, std::string_view event,
                                               std::string_view payload_json)>;

    // The scale turns logical sizes into physical ones: at 2.0 a width of 800 is recorded as 1600.
    explicit HeadlessBackend(double scale_factor = 1.0) : scale_(scale_factor) {}

    void set_announcer(Announcer announcer);
    void set_event_sink(EventSink sink);
    void set_window_event_sink(WindowEventSink sink);
    std::optional<VirtualWindow> window(std::string_view label) const;
    // Null until attach is called.
    WindowHost* host() const { return host_; }

    void attach(WindowHost& host) override { host_ = &host; }
    int run(const std::vector<WindowConfig>& windows, std::function<void()> on_started) override;
    void quit(int exit_code) override;

    WindowResult<void> create_window(const WindowConfig& config) override;
    bool has_window(std::string_view label) override;
    std::vector<std::string> window_labels() override;
    WindowResult<void> destroy_window(std::string_view label) override;
    WindowResult<void> close_window(std::string_view label) override;

    WindowResult<PhysicalPosition> outer_position(std::string_view label) override;
    WindowResult<PhysicalSize> outer_size(std::string_view label) override;
    WindowResult<PhysicalPosition> inner_position(std::string_view label) override;
    WindowResult<PhysicalSize> inner_size(std::string_view label) override;
    WindowResult<double> scale_factor(std::string_view label) override;
    WindowResult<bool> is_minimized(std::string_view label) override;
    WindowResult<bool> is_maximized(std::string_view label) override;
    WindowResult<bool> is_visible(std::string_view label) override;
    WindowResult<bool> is_focused(std::string_view label) override;
    WindowResult<std::string> title(std::string_view label) override;

    WindowResult<void> minimize(std::string_view label) override;
    WindowResult<void> toggle_maximize(std::string_view label) override;
    WindowResult<void> start_dragging(std::string_view label) override;
    WindowResult<void> start_resize_dragging(std::string_view label,
                                             ResizeDirection direction) override;

    WindowResult<void> emit_to_all_pages(std::string_view event,
                                         std::string_view payload_json) override;
    WindowResult<void> emit_to_window_pages(std::string_view label, std::string_view event,
                                            std::string_view payload_json) override;

private:
    // Runs f on the labelled record under the lock, or returns the unknown-label error.
    template <class F>
    auto with_window(std::string_view label, F f) -> decltype(f(std::declval<VirtualWindow&>()));

    // Set only by the constructor, so it can be read without the mutex.
    double scale_;
    WindowHost* host_ = nullptr;
    // Mutable so that the const window() can lock it.
    mutable std::mutex mutex_;
    // Signalled by quit and after a window is destroyed; run waits on it.
    std::condition_variable changed_;
    // The transparent comparison finds a string_view label without building a string; iteration
    // gives the labels in sorted order.
    std::map<std::string, VirtualWindow, std::less<>> windows_;
    Announcer announcer_;
    EventSink sink_;
    WindowEventSink window_sink_;
    bool running_ = false;
    // Empty until the first quit and not reset afterwards, so a later run would return as soon as
    // it has started.
    std::optional<int> quit_code_;
};

}  // namespace nuvrel_app_lib
