#pragma once
// Desktop windows: a GTK window holding one WebKit web view that shows an embedded page
// from the "nuvrel://localhost/" scheme. All members are called on the GTK thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/output_page.hpp"
#include "desktop/page_extension_directory.hpp"
#include "desktop/window_move.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GVariant GVariant;

namespace nuvrel_app_lib::desktop {

struct PageResource {
    std::string bytes;
    std::string content_type;
    std::string content_security_policy;  // empty: no header
};

// What the windows need from the rest of the program.
struct WebViewHooks {
    // Answers a request for an embedded path ("/", "/assets/x.js"); nothing gives a 404.
    std::function<std::optional<PageResource>(const std::string& path)> resource;
    // A call from the page of window `label`; `message` is the JSON text of {cmd, args}.
    // `reply` takes the reply JSON text, exactly once, from any thread. Only a window showing
    // one of our own pages (nuvrel://localhost/) gets here; other calls are refused.
    std::function<void(const std::string& label, std::string message,
                       std::function<void(std::string)> reply)>
        invoke;
    // The user or the window manager asks to close `label`; true keeps it open (its page decides).
    std::function<bool(const std::string& label)> close_requested;
    // A web address (http or https) a page tried to navigate to or open in a new window. The
    // view never leaves our pages; this hands the address to the user's browser.
    std::function<void(const std::string& url)> open_external;
    std::function<void(const std::string& label, bool focused)> focus_changed;
    std::function<void(const std::string& label, int width, int height)> resized;
    // A page starts loading (first load or reload): what the old page set up is gone.
    std::function<void(const std::string& label)> page_loading;
    std::function<void(const std::string& label)> destroyed;
};

struct WindowSpec {
    std::string label;
    std::string page = "/";  // path with query, e.g. "/src/mini-window.html?label=mini-..."
    std::string title = "Nuvrel";
    double width = 800;  // logical pixels
    double height = 600;
    std::optional<double> x;
    std::optional<double> y;
    bool decorated = true;
    bool resizable = true;
    bool skip_taskbar = false;
    bool visible = true;
    bool center = false;
};

enum class ResizeEdge { North, South, West, East, NorthWest, NorthEast, SouthWest, SouthEast };

class WebViewWindow;

// The shared web context (scheme handler, persistent storage) and every open window.
class WebViewHost {
public:
    WebViewHost(const std::string& data_dir, const std::string& cache_dir, WebViewHooks hooks);
    ~WebViewHost();
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    // Builds and shows a window; empty with `error` set when that fails.
    WebViewWindow* create_window(const WindowSpec& spec, std::string& error);
    WebViewWindow* find(const std::string& label) const;
    std::vector<std::string> labels() const;
    std::size_t window_count() const { return windows_.size(); }

    // Runs once the last window is gone.
    void on_last_window_closed(std::function<void()> callback) {
        last_closed_ = std::move(callback);
    }

    const WebViewHooks& hooks() const { return hooks_; }
    WebKitWebContext* context() const { return context_; }

private:
    friend class WebViewWindow;
    void forget(const std::string& label);

    WebViewHooks hooks_;
    std::optional<PageExtensionDirectory> page_extension_;  // outlives the context
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::unique_ptr<WebViewWindow>> windows_;
    std::function<void()> last_closed_;
};

class WebViewWindow final : public OutputPage {
public:
    ~WebViewWindow();
    const std::string& label() const { return label_; }

    void evaluate_script(const std::string& script);
    // `done` runs on the GTK thread once the page has run the script (or failed to); false, and
    // `done` never runs, when the window is going away.
    bool evaluate_script(const std::string& script, std::function<void()> done);
    // Calls a function of `body` in the page with `arguments` (a{sv}, floating: taken), as
    // evaluate_script with `done`.
    bool call_function(const char* body, GVariant* arguments, std::function<void()> done);
    // Hands one delivery of a session's output to the page, as evaluate_script with `done`:
    // as bytes once the page's extension has said it is there, else as base64 text through
    // the output function (output_script.hpp).
    bool deliver_output(std::string_view session_id, std::span<const std::uint8_t> bytes,
                        bool replay, std::function<void()> done) override;
    // The page's extension takes output as bytes (it said so since the page last loaded).
    bool takes_output_bytes() const { return takes_output_bytes_; }
    void destroy();  // at once, without a close request

    bool outer_position(int& x, int& y) const;  // physical pixels
    bool outer_size(unsigned& width, unsigned& height) const;
    double scale_factor() const;
    bool is_minimized() const;
    bool is_visible() const;
    bool is_focused() const;
    bool is_maximized() const;

    void minimize();
    void toggle_maximize();
    void focus();
    // After a press on the page's title area: the window moves once the pointer moves on.
    void start_dragging();
    void start_resize_dragging(ResizeEdge edge);

    WebKitWebView* web_view() const { return view_; }
    GtkWidget* widget() const { return window_; }

private:
    friend class WebViewHost;
    struct Signals;
    WebViewWindow(WebViewHost& host, std::string label);
    bool build(const WindowSpec& spec, std::string& error);

    WebViewHost& host_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool destroying_ = false;
    bool takes_output_bytes_ = false;
    // When the page was last loaded again after its web process ended.
    std::optional<std::chrono::steady_clock::time_point> reloaded_after_loss_;
    PendingMove move_;
};

// Whether `uri` names one of our own pages: scheme "nuvrel", host "localhost", no port or
// user part. Only these may be shown in a window and call commands.
bool is_own_page_uri(const char* uri);

// The script that hands one event to a page's listeners.
std::string event_dispatch_script(const std::string& name_json, const std::string& payload_json);

}  // namespace nuvrel_app_lib::desktop
