/*
 * Runs the application's windows on GTK and connects their pages to the host. Calls from the host
 * reach a window by label, through work run or posted on the GTK thread; messages from a page come
 * back through the hooks, where output reports go to the output flow and commands to the host. A
 * window's close request takes a detour through its page when that page listens for it. The host
 * must be attached before the loop starts, and the windows exist only from the start of the loop's
 * setup until its teardown.
 */
#include "desktop/desktop_backend.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop/clipboard_reader.hpp"
#include "desktop/close_listeners.hpp"
#include "desktop/dialogs.hpp"
#include "desktop/gtk_thread.hpp"
#include "desktop/output_delivery.hpp"
#include "desktop/web_view_window.hpp"
#include "desktop/window_icon.hpp"
#include "framework/call_lanes.hpp"
#include "framework/output_flow.hpp"
#include "framework/page_message.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "platform/browser.hpp"

namespace nuvrel_app_lib {
namespace {

using desktop::WebViewWindow;
using nuvrel_core::json::unexpected;

constexpr const char* kDesktopBackendLog = "nuvrel_app_lib::desktop::desktop_backend";
constexpr std::string_view kFocusChangedEvent = "nuvrel://focus-changed";
constexpr std::string_view kResizedEvent = "nuvrel://resized";

// Builds the text a page receives for its call: {"ok":value} on success, {"error":"text"} on
// failure. The error goes through the JSON writer, so quotes in it cannot break the object.
std::string reply_text(const Reply& reply) {
    std::string out;
    if (reply.ok()) {
        out = "{\"ok\":";
        reply.write_value(out);
    } else {
        out = "{\"error\":";
        json::write_string(out, reply.error());
    }
    out += '}';
    return out;
}

std::string json_string(std::string_view text) {
    std::string out;
    json::write_string(out, text);
    return out;
}

// The embedded page of a window, with the label the page reads back for windows other than main.
std::string page_of(const WindowConfig& config) {
    std::string page = config.url;
    // Leading slashes are removed and one is put back, so both "a.html" and "//a.html" give
    // "/a.html". For a window labelled mini-7, "src/mini-window.html" becomes
    // "/src/mini-window.html?label=mini-7"; a URL that already has a query gets "&label=" instead.
    while (!page.empty() && page.front() == '/')
        page.erase(0, 1);
    page.insert(0, "/");
    if (config.label != "main")
        page += (page.find('?') == std::string::npos ? "?label=" : "&label=") + config.label;
    return page;
}

desktop::ResizeEdge edge_of(ResizeDirection direction) {
    switch (direction) {
        case ResizeDirection::north:
            return desktop::ResizeEdge::North;
        case ResizeDirection::south:
            return desktop::ResizeEdge::South;
        case ResizeDirection::west:
            return desktop::ResizeEdge::West;
        case ResizeDirection::east:
            return desktop::ResizeEdge::East;
        case ResizeDirection::north_west:
            return desktop::ResizeEdge::NorthWest;
        case ResizeDirection::north_east:
            return desktop::ResizeEdge::NorthEast;
        case ResizeDirection::south_west:
            return desktop::ResizeEdge::SouthWest;
        case ResizeDirection::south_east:
            return desktop::ResizeEdge::SouthEast;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new direction is left out.
    return desktop::ResizeEdge::SouthEast;
}

std::string not_found(std::string_view label) {
    return "window not found: " + std::string(label);
}

// A window's page as the output window knows it.
std::string flow_page(const std::string& label) {
    // The watch, consumed and page_gone calls must all build the key here, or the flow would not
    // recognise them as the same page.
    return "desktop:" + label;
}

// The window pointer is read and changed only in work that runs on the GTK thread. Methods that
// need an answer wait for that work through on_gtk; events, dialogs and quitting are posted and
// return at once.
class DesktopBackend final : public WindowBackend {
public:
    ~DesktopBackend() override {
        // Reset here rather than by member destruction: the hooks of a closing window use the
        // listeners, the delivery and the lanes, which are declared later and so would already be
        // gone. After a full run the pointer is null and no hop to the GTK thread is needed.
        if (windows_) desktop::run_on_gtk([this] { windows_.reset(); });
    }

    void attach(WindowHost& host) override { host_ = &host; }

    // Blocks until the loop ends and returns the code given to quit, or 101 when the display, the
    // data directory or a window cannot be had.
    int run(const std::vector<WindowConfig>& configs, std::function<void()> on_started) override {
        // The window class the desktop entry's StartupWMClass names.
        g_set_prgname("nuvrel");
        // Unlike gtk_init, this returns on failure instead of ending the process, so the message
        // and exit code stay ours.
        if (!gtk_init_check(nullptr, nullptr)) {
            std::fprintf(stderr, "cannot open a display for the windows (is DISPLAY set?)\n");
            return 101;
        }
        desktop::mark_gtk_thread();
        // While this thread owns the main context, work that other threads post waits for it;
        // an unowned context would run that work on the posting thread, beside the windows'
        // creation or teardown here.
        desktop::MainContextOwnership ownership;
        desktop::set_default_window_icon(host_->context().default_window_icon);
        auto data_dir = app_data_directory(host_->context().identifier);
        if (!data_dir) {
            std::fprintf(stderr, "%s\n", data_dir.error().c_str());
            return 101;
        }
        // The web views get their data and cache directories here, before the first window is
        // made.
        windows_ = std::make_unique<desktop::WebViewHost>(
            (*data_dir / "webview").string(), (*data_dir / "webview-cache").string(), hooks());
        // Closing the last window ends gtk_main, and with it run(), with the exit code left as it
        // is.
        windows_->on_last_window_closed([] { gtk_main_quit(); });
        for (const WindowConfig& config : configs) {
            if (!config.create) continue;
            if (auto created = create_window(config); !created) {
                std::fprintf(stderr, "%s\n", created.error().c_str());
                // Windows made before the failing one are not torn down here; the destructor does
                // that.
                return 101;
            }
        }
        // Runs on this thread after the configured windows exist but before the loop starts, so a
        // callback that blocks keeps them from being drawn.
        if (on_started) on_started();
        // With no window left, the last-window callback could not fire again and gtk_main would
        // wait without end.
        if (windows_->window_count() > 0) gtk_main();
        // Torn down while this thread still owns the main context, and while the host that the
        // destroyed hook calls is still in use.
        windows_.reset();
        return exit_code_;
    }

    void quit(int exit_code) override {
        // Stored before the quit is posted, so run() finds the new code once the loop has ended.
        // Atomic because the caller may be on another thread.
        exit_code_ = exit_code;
        desktop::post_to_gtk([] { gtk_main_quit(); });
    }

    // Checks the geometry first, on the calling thread, so bad sizes never reach GTK. The work
    // then reports through the captured error text, where empty means success.
    WindowResult<void> create_window(const WindowConfig& config) override {
        if (auto geometry = check_window_geometry(config); !geometry) return geometry;
        std::string error;
        on_gtk([&] {
            desktop::WindowSpec spec;
            spec.label = config.label;
            spec.page = page_of(config);
            spec.title = config.title;
            spec.width = config.width;
            spec.height = config.height;
            spec.x = config.x;
            spec.y = config.y;
            spec.center = config.center;
            spec.decorated = config.decorations;
            spec.resizable = config.resizable;
            spec.skip_taskbar = config.skip_taskbar;
            spec.visible = config.visible;
            if (!windows_) {
                error = "the window event loop is not running";
            } else if (!windows_->create_window(spec, error) && error.empty()) {
                // A failure without a reason needs some text, since an empty error is read as
                // success below.
                error = "the window could not be created";
            }
        });
        if (!error.empty()) return unexpected(error);
        return {};
    }

    bool has_window(std::string_view label) override {
        bool found = false;
        // Before the loop's setup and after its teardown there are no windows, so the answer is
        // false rather than an error.
        on_gtk([&] { found = windows_ && windows_->find(std::string(label)); });
        return found;
    }

    std::vector<std::string> window_labels() override {
        std::vector<std::string> labels;
        on_gtk([&] {
            if (windows_) labels = windows_->labels();
        });
        return labels;
    }

    // Does not consult the page, unlike close_window; use it when the window has to go.
    WindowResult<void> destroy_window(std::string_view label) override {
        return with_window(label, [](WebViewWindow& w) -> WindowResult<void> {
            w.destroy();
            return {};
        });
    }

    WindowResult<void> close_window(std::string_view label) override {
        return with_window(label, [this](WebViewWindow& w) -> WindowResult<void> {
            // A listening page is only sent the event and the window stays; the result is success
            // either way, so success does not mean the window is gone.
            if (!ask_page_to_close(w.label())) w.destroy();
            return {};
        });
    }

    WindowResult<PhysicalPosition> outer_position(std::string_view label) override {
        return with_window(label, [](WebViewWindow& w) -> WindowResult<PhysicalPosition> {
            int x = 0, y = 0;
            if (!w.outer_position(x, y))
                return unexpected(std::string("the window is not realized"));
            return PhysicalPosition{x, y};
        });
    }

    WindowResult<PhysicalSize> outer_size(std::string_view label) override {
        return with_window(label, [](WebViewWindow& w) -> WindowResult<PhysicalSize> {
            unsigned width = 0, height = 0;
            if (!w.outer_size(width, height))
                return unexpected(std::string("the window is not realized"));
            return PhysicalSize{width, height};
        });
    }

    // Undecorated windows have no frame, so inner and outer geometry coincide; decorated
    // ones differ by the window manager's frame, which the page never needs.
    WindowResult<PhysicalPosition> inner_position(std::string_view label) override {
        return outer_position(label);
    }
    WindowResult<PhysicalSize> inner_size(std::string_view label) override {
        return outer_size(label);
    }

    WindowResult<double> scale_factor(std::string_view label) override {
        return with_window(
            label, [](WebViewWindow& w) -> WindowResult<double> { return w.scale_factor(); });
    }
    WindowResult<bool> is_minimized(std::string_view label) override {
        return with_window(label,
                           [](WebViewWindow& w) -> WindowResult<bool> { return w.is_minimized(); });
    }
    WindowResult<bool> is_maximized(std::string_view label) override {
        return with_window(label,
                           [](WebViewWindow& w) -> WindowResult<bool> { return w.is_maximized(); });
    }
    WindowResult<bool> is_visible(std::string_view label) override {
        return with_window(label,
                           [](WebViewWindow& w) -> WindowResult<bool> { return w.is_visible(); });
    }
    WindowResult<bool> is_focused(std::string_view label) override {
        return with_window(label,
                           [](WebViewWindow& w) -> WindowResult<bool> { return w.is_focused(); });
    }
    WindowResult<std::string> title(std::string_view label) override {
        return with_window(label, [](WebViewWindow& w) -> WindowResult<std::string> {
            // The text belongs to GTK and is null when no title was set, so it is copied while
            // still on the GTK thread.
            const char* title = gtk_window_get_title(GTK_WINDOW(w.widget()));
            return std::string(title ? title : "");
        });
    }

    WindowResult<void> minimize(std::string_view label) override {
        return act(label, [](WebViewWindow& w) { w.minimize(); });
    }
    WindowResult<void> toggle_maximize(std::string_view label) override {
        return act(label, [](WebViewWindow& w) { w.toggle_maximize(); });
    }
    WindowResult<void> start_dragging(std::string_view label) override {
        return act(label, [](WebViewWindow& w) { w.start_dragging(); });
    }
    WindowResult<void> start_resize_dragging(std::string_view label,
                                             ResizeDirection direction) override {
        return act(label,
                   [direction](WebViewWindow& w) { w.start_resize_dragging(edge_of(direction)); });
    }

    WindowResult<void> emit_to_all_pages(std::string_view event,
                                         std::string_view payload_json) override {
        // The batch is closed on the calling thread before the event is posted, and the posted
        // work then passes through in_order. Both emitters follow these steps; keep them alike so
        // events and session output stay in sequence.
        delivery_.close_batch();
        // The event name is turned into a JSON string here, but the payload goes into the script
        // as it is and must already be valid JSON. An empty payload becomes null.
        std::string script = desktop::event_dispatch_script(
            json_string(event),
            payload_json.empty() ? std::string("null") : std::string(payload_json));
        // Queued, not awaited: the GTK loop keeps the order in which events were posted.
        desktop::post_to_gtk([this, script = std::move(script)] {
            // The script is captured by value so that the inner work does not depend on the posted
            // closure.
            delivery_.in_order([this, script] {
                if (!windows_) return;
                for (const std::string& label : windows_->labels()) {
                    if (WebViewWindow* w = windows_->find(label)) w->evaluate_script(script);
                }
            });
        });
        return {};
    }

    WindowResult<void> emit_to_window_pages(std::string_view label, std::string_view event,
                                            std::string_view payload_json) override {
        delivery_.close_batch();
        desktop::post_to_gtk(
            [this, label = std::string(label), event = std::string(event),
             payload = payload_json.empty() ? std::string("null") : std::string(payload_json)] {
                delivery_.in_order(
                    [this, label, event, payload] { emit_to_window(label, event, payload); });
            });
        // Success means queued. A label without a window is no error here: emit_to_window finds
        // nothing and the event is dropped.
        return {};
    }

    void show_message_dialog(std::string_view label, MessageDialogRequest request,
                             std::function<void(std::string)> done) override {
        desktop::post_to_gtk([this, label = std::string(label), request = std::move(request),
                              done = std::move(done)]() mutable {
            // The fields are filled by position and several are texts, so two swapped ones would
            // still compile.
            desktop::MessageBoxSpec spec{request.message, request.title, request.kind,
                                         request.ok_label, request.cancel_label};
            // The parent is looked up when the posted work runs, not when the dialog was asked
            // for; a window closed in between gives a dialog without a parent.
            desktop::show_message_box(parent_of(label), spec, std::move(done));
        });
    }

    void show_open_dialog(
        std::string_view label, OpenDialogRequest request,
        std::function<void(std::optional<std::vector<std::string>>)> done) override {
        desktop::post_to_gtk([this, label = std::string(label), request = std::move(request),
                              done = std::move(done)]() mutable {
            desktop::OpenDialogSpec spec;
            spec.title = request.title;
            spec.multiple = request.multiple;
            spec.directory = request.directory;
            for (auto& f : request.filters)
                spec.filters.push_back({f.name, f.extensions});
            desktop::show_open_dialog(parent_of(label), spec, std::move(done));
        });
    }

    platform::ClipboardTextOutcome clipboard_text() override {
        // This and the file read below make no hop of their own, so the caller must already be on
        // the GTK thread.
        return desktop::read_clipboard_text();
    }
    platform::ClipboardFilesOutcome clipboard_files() override {
        return desktop::read_clipboard_files();
    }

private:
    // `none` lets the message go on as an ordinary command; the other two end it, with an ok or an
    // error reply.
    enum class FlowReport { none, taken, malformed };

    // What a page's emulators have taken of a session's output (the serve protocol's form).
    FlowReport take_flow_report(const std::string& label, const JsonValue& message) {
        // The "output" member alone marks a report. Once it is present, a wrong type or a missing
        // session makes the message malformed instead of letting it pass as a command.
        const JsonValue* kind = message.get("output");
        if (!kind) return FlowReport::none;
        const JsonValue* session = message.get("session_id");
        if (!kind->is_string() || !session || !session->is_string()) return FlowReport::malformed;
        OutputFlow& flow = host_->output_flow();
        const std::string& what = *kind->as_string();
        if (what == "watch") {
            // A flag that is missing or not a boolean counts as false.
            const auto flag = [&](const char* name) {
                const JsonValue* value = message.get(name);
                return value && value->as_bool().value_or(false);
            };
            flow.watch(flow_page(label), *session->as_string(), delivery_.target_for(label),
                       flag("replay"), flag("handed"));
        } else if (what == "handover") {
            flow.hand_over(flow_page(label), *session->as_string());
        } else if (what == "unwatch") {
            flow.unwatch(flow_page(label), *session->as_string());
        } else if (const JsonValue* bytes = message.get("bytes");
                   what == "consumed" && bytes && bytes->is_u64()) {
            // The byte count is required and must be an unsigned integer, but the rate is
            // optional: {"output":"consumed","session_id":"s","bytes":4096} is taken with no rate,
            // and a rate of the wrong type is treated the same way.
            const JsonValue* rate = message.get("rate");
            flow.consumed(flow_page(label), *session->as_string(), *bytes->as_u64(),
                          rate && rate->is_u64() ? std::optional(*rate->as_u64()) : std::nullopt);
        } else {
            return FlowReport::malformed;
        }
        return FlowReport::taken;
    }

    // GTK thread only. Null, for a label without a window, is a valid parent for a GTK dialog.
    GtkWindow* parent_of(const std::string& label) const {
        WebViewWindow* w = windows_ ? windows_->find(label) : nullptr;
        return w ? GTK_WINDOW(w->widget()) : nullptr;
    }

    void on_gtk(const std::function<void()>& work) { desktop::run_on_gtk(work); }

    // Finds the window and runs `f` in a single visit to the GTK thread, so the window cannot be
    // closed by other GTK work between the two. `f` must return a WindowResult; that is why the
    // lambdas spell out their return type, as a bare bool would otherwise be deduced.
    template <class F>
    auto with_window(std::string_view label, F f) -> decltype(f(std::declval<WebViewWindow&>())) {
        using R = decltype(f(std::declval<WebViewWindow&>()));
        // Still empty after the hop only when no window had the label; a failure inside `f` is a
        // filled result and keeps its own message.
        std::optional<R> result;
        on_gtk([&] {
            WebViewWindow* w = windows_ ? windows_->find(std::string(label)) : nullptr;
            if (w) result.emplace(f(*w));
        });
        if (!result) return unexpected(not_found(label));
        return std::move(*result);
    }

    // For window actions that report nothing back: the only error left is an unknown label.
    template <class F>
    WindowResult<void> act(std::string_view label, F f) {
        return with_window(label, [&f](WebViewWindow& w) -> WindowResult<void> {
            f(w);
            return {};
        });
    }

    // Sends a window's own event to its page alone.
    void emit_to_window(const std::string& label, std::string_view event,
                        const std::string& payload_json) {
        if (WebViewWindow* w = windows_ ? windows_->find(label) : nullptr) {
            w->evaluate_script(desktop::event_dispatch_script(json_string(event), payload_json));
        }
    }

    // True when the page listens for close requests and has been asked; it then decides.
    bool ask_page_to_close(const std::string& label) {
        // False leaves the closing to the caller. Asking a page that does not listen would leave a
        // window that nobody closes.
        if (!close_listeners_.listening(label)) return false;
        emit_to_window(label, desktop::kCloseRequestedEvent, "null");
        return true;
    }

    // The callbacks capture this object, so it has to outlive the windows that hold them.
    desktop::WebViewHooks hooks() {
        desktop::WebViewHooks h;
        h.resource = [this](const std::string& path) -> std::optional<desktop::PageResource> {
            std::string csp;
            auto asset = host_->serve_asset(path, &csp);
            // A missing asset, or one without bytes, is passed on as no resource. The policy text
            // filled in by the host travels with the content.
            if (!asset || !asset->bytes) return std::nullopt;
            return desktop::PageResource{*asset->bytes, std::string(asset->content_type), csp};
        };
        h.invoke = [this](const std::string& label, std::string message,
                          std::function<void(std::string)> reply) {
            auto parsed = read_page_message(message, false);
            // A message that cannot be parsed leaves this null and ends in the `cmd` error below,
            // so the page still gets an answer.
            const JsonValue* members = parsed ? &parsed->members : nullptr;
            if (members && members->is_object()) {
                // Reports are looked for before `cmd` because they need none. They are answered on
                // the spot and never become page calls.
                if (auto report = take_flow_report(label, *members); report != FlowReport::none) {
                    reply(report == FlowReport::taken ? R"({"ok":null})"
                                                      : R"({"error":"invalid output report"})");
                    return;
                }
            }
            const JsonValue* cmd = members ? members->get("cmd") : nullptr;
            if (!cmd || !cmd->is_string()) {
                reply(R"({"error":"invalid message: `cmd` must be a string"})");
                return;
            }
            PageCall call;
            call.command = *cmd->as_string();
            // The command text was copied above and `cmd` points into the members, so moving the
            // arguments out leaves both intact.
            call.args = std::move(parsed->args);
            call.window_label = label;  // from the web view that sent it, never from the page
            call.lanes = page_lanes(label);
            // Has to come before the call is moved to the host. It also means a listener is on
            // record before the page hears that its listen call succeeded.
            close_listeners_.observe(label, call.command, call.args);
            call.reply = Responder([reply = std::move(reply)](Reply r) { reply(reply_text(r)); });
            host_->handle_page_call(std::move(call));
        };
        // True tells the window to stay open because its page has been asked.
        h.close_requested = [this](const std::string& label) { return ask_page_to_close(label); };
        h.open_external = [](const std::string& url) {
            if (auto failure = platform::open_in_browser(url, platform::default_url_launcher()))
                NUVREL_LOG_WARN(kDesktopBackendLog, "a web address was not opened",
                                nuvrel_core::log::error(*failure));
        };
        h.focus_changed = [this](const std::string& label, bool focused) {
            emit_to_window(label, kFocusChangedEvent, focused ? "true" : "false");
        };
        h.resized = [this](const std::string& label, int width, int height) {
            // A size of 800 by 600 is sent as {"height":600,"width":800}.
            emit_to_window(label, kResizedEvent,
                           "{\"height\":" + std::to_string(height) +
                               ",\"width\":" + std::to_string(width) + "}");
        };
        h.page_loading = [this](const std::string& label) {
            // The window stays but its old page is gone. A listener left on record would send the
            // close request to a new page that may not handle it, and the window would stay open.
            close_listeners_.forget(label);
            delivery_.forget(label);
            host_->output_flow().page_gone(flow_page(label));
            lanes_.erase(label);  // a new page is a new connection
        };
        h.destroyed = [this](const std::string& label) {
            // The same clearing as for a reload, so a later window with this label starts afresh.
            // The host is told last, when nothing of the old page remains here.
            close_listeners_.forget(label);
            delivery_.forget(label);
            host_->output_flow().page_gone(flow_page(label));
            lanes_.erase(label);
            host_->on_window_destroyed(label);
        };
        return h;
    }

    // The ordered lanes of the page a window shows now (GTK thread only).
    std::shared_ptr<CallLanes> page_lanes(const std::string& label) {
        // Indexing adds an empty pointer for a new label, which the next line fills. Calls hold
        // shared ownership, so those still running keep their lanes after a reload erases the
        // entry, while the new page gets its own.
        auto& lanes = lanes_[label];
        if (!lanes) lanes = CallLanes::create();
        return lanes;
    }

    // Not owned; run() and the hooks use it without a check, so attach must come first.
    WindowHost* host_ = nullptr;
    std::unique_ptr<desktop::WebViewHost> windows_;  // GTK thread only
    std::unordered_map<std::string, std::shared_ptr<CallLanes>> lanes_;
    desktop::CloseListeners close_listeners_;
    // Windows are looked up by label on each use, so the delivery holds no pointer to a window
    // that may since have been destroyed.
    desktop::OutputDelivery delivery_{[this](const std::string& label) -> WebViewWindow* {
        return windows_ ? windows_->find(label) : nullptr;
    }};
    // Stays 0 unless quit is called, so closing the last window is a normal exit.
    std::atomic<int> exit_code_{0};
};

}  // namespace

std::unique_ptr<WindowBackend> make_desktop_backend() {
    return std::make_unique<DesktopBackend>();
}

}  // namespace nuvrel_app_lib

// C linkage gives the symbol a plain name that can be looked up at run time. Ownership passes to
// the caller, who must delete the backend.
extern "C" nuvrel_app_lib::WindowBackend* nuvrel_desktop_backend() {
    return nuvrel_app_lib::make_desktop_backend().release();
}
