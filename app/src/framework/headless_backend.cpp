/*
 * Implements the window operations as reads and writes of records in one map, guarded by one
 * mutex. Attach the host first, since it is read without the lock; run then creates the configured
 * windows, calls on_started and blocks until a quit code is set or the map is empty. Callbacks and
 * the host are called after the mutex is released, so they can call back into the backend.
 */
#include "framework/headless_backend.hpp"

#include <cmath>

namespace nuvrel_app_lib {

namespace {
std::string no_window(std::string_view label) {
    return "window not found: " + std::string(label);
}
}  // namespace

void HeadlessBackend::set_announcer(Announcer announcer) {
    // Senders copy the callback under this lock and call the copy later, so a call already under
    // way can still use the old one after this returns. The two sink setters work the same way.
    std::lock_guard lock(mutex_);
    announcer_ = std::move(announcer);
}

void HeadlessBackend::set_event_sink(EventSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void HeadlessBackend::set_window_event_sink(WindowEventSink sink) {
    std::lock_guard lock(mutex_);
    window_sink_ = std::move(sink);
}

std::optional<HeadlessBackend::VirtualWindow> HeadlessBackend::window(
    std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    // A copy, so the caller can read it without the lock while the window changes or goes away.
    return it->second;
}

int HeadlessBackend::run(const std::vector<WindowConfig>& windows,
                         std::function<void()> on_started) {
    for (const auto& w : windows) {
        if (!w.create) continue;
        // One failed window ends the run with 101 before on_started is called; windows created
        // earlier in the loop stay in the map.
        if (auto r = create_window(w); !r) return 101;
    }
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    if (on_started) on_started();
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first wait, so a quit from on_started or earlier is not
    // missed. With no windows at all, run returns 0 right after on_started.
    changed_.wait(lock, [&] { return quit_code_.has_value() || windows_.empty(); });
    running_ = false;
    return quit_code_.value_or(0);
}

void HeadlessBackend::quit(int exit_code) {
    std::lock_guard lock(mutex_);
    // The first code wins: quit(3) followed by quit(0) makes run return 3.
    if (!quit_code_) quit_code_ = exit_code;
    changed_.notify_all();
}

WindowResult<void> HeadlessBackend::create_window(const WindowConfig& config) {
    // Geometry is checked before the lock is taken, and a bad one leaves the map and the focus
    // untouched.
    if (auto geometry = check_window_geometry(config); !geometry) return geometry;
    Announcer announcer;
    {
        std::lock_guard lock(mutex_);
        // A duplicate label is refused before any focus moves; the existing window stays as it
        // was.
        if (windows_.count(config.label)) {
            return json::unexpected("a window with the label `" + config.label +
                                    "` already exists");
        }
        VirtualWindow w;
        w.config = config;
        // The config holds logical units and the record physical pixels: at scale 1.5 an x of 101
        // becomes 151.5 and rounds to 152. An absent x or y counts as 0.
        w.position = {static_cast<std::int32_t>(std::lround(config.x.value_or(0) * scale_)),
                      static_cast<std::int32_t>(std::lround(config.y.value_or(0) * scale_))};
        w.size = {static_cast<std::uint32_t>(std::lround(config.width * scale_)),
                  static_cast<std::uint32_t>(std::lround(config.height * scale_))};
        w.visible = config.visible;
        w.maximized = config.maximized;
        // A hidden window does not take the focus even when its config asks for it.
        w.focused = config.focus && config.visible;
        if (w.focused) {
            // Clearing the others keeps at most one window focused.
            for (auto& [label, other] : windows_)
                other.focused = false;
        }
        windows_.emplace(config.label, std::move(w));
        announcer = announcer_;
    }
    // The announcer runs unlocked and after the insert, so it can already query the new window.
    if (announcer) announcer(config);
    return {};
}

bool HeadlessBackend::has_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    return windows_.find(label) != windows_.end();
}

std::vector<std::string> HeadlessBackend::window_labels() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_)
        out.push_back(label);
    return out;
}

// Removes the record, tells the host, then wakes run, which ends once no window is left.
WindowResult<void> HeadlessBackend::destroy_window(std::string_view label) {
    std::string name(label);
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return json::unexpected(no_window(label));
        // The erase comes before the host is told, so the host no longer finds this label in the
        // map.
        windows_.erase(it);
    }
    if (host_) host_->on_window_destroyed(name);
    std::lock_guard lock(mutex_);
    // Waking run only now lets the host create another window or call quit first, and run's
    // predicate then sees that state.
    changed_.notify_all();
    return {};
}

WindowResult<void> HeadlessBackend::close_window(std::string_view label) {
    // There is no separate close request: the host hears only of the destruction.
    return destroy_window(label);
}

// Looks the label up and runs f on the record with the mutex held, so f must not call a method
// that locks again. The return type is f's own, which has to be a WindowResult so that the
// unknown-label error converts to it.
template <class F>
auto HeadlessBackend::with_window(std::string_view label, F f)
    -> decltype(f(std::declval<VirtualWindow&>())) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return json::unexpected(no_window(label));
    return f(it->second);
}

WindowResult<PhysicalPosition> HeadlessBackend::outer_position(std::string_view label) {
    return with_window(
        label, [](VirtualWindow& w) -> WindowResult<PhysicalPosition> { return w.position; });
}
WindowResult<PhysicalSize> HeadlessBackend::outer_size(std::string_view label) {
    return with_window(label,
                       [](VirtualWindow& w) -> WindowResult<PhysicalSize> { return w.size; });
}
WindowResult<PhysicalPosition> HeadlessBackend::inner_position(std::string_view label) {
    // A virtual window has no frame, so inner and outer geometry are the same.
    return outer_position(label);
}
WindowResult<PhysicalSize> HeadlessBackend::inner_size(std::string_view label) {
    return outer_size(label);
}
WindowResult<double> HeadlessBackend::scale_factor(std::string_view label) {
    // The scale is shared by the windows, but an unknown label still gives an error.
    return with_window(label, [this](VirtualWindow&) -> WindowResult<double> { return scale_; });
}
WindowResult<bool> HeadlessBackend::is_minimized(std::string_view label) {
    return with_window(label, [](VirtualWindow& w) -> WindowResult<bool> { return w.minimized; });
}
WindowResult<bool> HeadlessBackend::is_maximized(std::string_view label) {
    return with_window(label, [](VirtualWindow& w) -> WindowResult<bool> { return w.maximized; });
}
WindowResult<bool> HeadlessBackend::is_visible(std::string_view label) {
    return with_window(label, [](VirtualWindow& w) -> WindowResult<bool> { return w.visible; });
}
WindowResult<bool> HeadlessBackend::is_focused(std::string_view label) {
    return with_window(label, [](VirtualWindow& w) -> WindowResult<bool> { return w.focused; });
}
WindowResult<std::string> HeadlessBackend::title(std::string_view label) {
    return with_window(
        label, [](VirtualWindow& w) -> WindowResult<std::string> { return w.config.title; });
}
WindowResult<void> HeadlessBackend::minimize(std::string_view label) {
    return with_window(label, [](VirtualWindow& w) -> WindowResult<void> {
        w.minimized = true;
        // The focus is dropped and not passed on, so no window may be focused afterwards.
        w.focused = false;
        return {};
    });
}
WindowResult<void> HeadlessBackend::toggle_maximize(std::string_view label) {
    return with_window(label, [](VirtualWindow& w) -> WindowResult<void> {
        // Only the flag flips; the recorded position and size stay as created.
        w.maximized = !w.maximized;
        return {};
    });
}
WindowResult<void> HeadlessBackend::start_dragging(std::string_view label) {
    // Nothing moves: the call succeeds for a known label and fails for an unknown one.
    return with_window(label, [](VirtualWindow&) -> WindowResult<void> { return {}; });
}
WindowResult<void> HeadlessBackend::start_resize_dragging(std::string_view label, ResizeDirection) {
    return with_window(label, [](VirtualWindow&) -> WindowResult<void> { return {}; });
}

WindowResult<void> HeadlessBackend::emit_to_all_pages(std::string_view event,
                                                      std::string_view payload_json) {
    EventSink sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    // Without a sink the event is dropped and the call still succeeds.
    if (sink) sink(event, payload_json);
    return {};
}

WindowResult<void> HeadlessBackend::emit_to_window_pages(std::string_view label,
                                                         std::string_view event,
                                                         std::string_view payload_json) {
    WindowEventSink sink;
    {
        std::lock_guard lock(mutex_);
        // An unknown label is an error even when no sink is set, whereas a known one without a
        // sink succeeds silently.
        if (windows_.find(label) == windows_.end()) return json::unexpected(no_window(label));
        sink = window_sink_;
    }
    if (sink) sink(std::string(label), event, payload_json);
    return {};
}

}  // namespace nuvrel_app_lib
