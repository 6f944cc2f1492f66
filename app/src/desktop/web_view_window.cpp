/*
 * Runs the desktop windows and the web context they share. `WebViewHost` owns the windows by
 * label, and `serve_scheme` answers their page requests through the `resource` hook. A page's call
 * enters at `Signals::script_message`, goes to the `invoke` hook, and its reply is posted back to
 * the GTK thread. Output travels the other way through `deliver_output`, as a message to the
 * page's extension or as a script call. A window normally ends with GTK's "destroy" signal: the
 * handler clears the widget pointers and calls `WebViewHost::forget`, which deletes the
 * `WebViewWindow`, so nothing may touch the object after that.
 */
#include "desktop/web_view_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "desktop/gtk_thread.hpp"
#include "desktop/output_script.hpp"
#include "desktop/software_gl.hpp"

namespace nuvrel_app_lib::desktop {
namespace {

constexpr const char* kScheme = "nuvrel";
// No slash at the end: `build` adds one where the page path lacks it, and the CORS header in
// `serve_scheme` needs an origin without a path.
constexpr const char* kOrigin = "nuvrel://localhost";
// A page whose web process keeps ending is not loaded again and again.
constexpr std::chrono::seconds kReloadAfterLossGap{10};

// `data` is the host given at registration. Each request is finished before this returns, with an
// error or with a response whose body WebKit reads later.
void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* host = static_cast<WebViewHost*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<PageResource> resource;
    // Our files exist under our own origin only.
    bool own = is_own_page_uri(webkit_uri_scheme_request_get_uri(request));
    // The path comes without its query, so "/src/mini-window.html?label=a" is looked up as
    // "/src/mini-window.html". A null or empty path is asked for as "/".
    if (own && host->hooks().resource)
        resource = host->hooks().resource(path && *path ? path : "/");
    if (!resource) {
        // WebKit copies the error, so ours is freed here. The page sees a failed load, not a
        // response with a status.
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // `g_bytes_new` copies the data, which matters because `resource` is gone when WebKit reads
    // the stream. The stream holds its own reference to the bytes, so ours can go at once.
    GBytes* body = g_bytes_new(resource->bytes.data(), resource->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(resource->bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, resource->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", resource->content_type.c_str());
    if (!resource->content_security_policy.empty()) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    resource->content_security_policy.c_str());
    }
    // The value is fixed, whoever asks, so CORS lets only pages of this origin read the answer to
    // a cross-origin request.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
    // The response takes ownership of `headers`, so they are not released here. `response` and
    // `stream` are still ours and are released once the request has its own references.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The end of one of a view's asynchronous calls whose user data is `held(done)`: the result is
// dropped and `done` runs, whether the call succeeded or not.
template <typename Result, Result* (*finish)(WebKitWebView*, GAsyncResult*, GError**)>
void run_done(GObject* view, GAsyncResult* result, gpointer data) {
    // Takes back the function that `held` allocated, so it is freed when this returns.
    std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
    GError* error = nullptr;
    // The finish call has to be made to collect the outcome; it gives either a value or an error,
    // and both would leak if not released here.
    if (Result* value = finish(WEBKIT_WEB_VIEW(view), result, &error)) g_object_unref(value);
    if (error) g_error_free(error);
    (*done)();
}

// A C callback carries only a pointer, so the function moves to the heap. One `run_done` must
// receive it: call this only in the argument list of the asynchronous call, after the early
// returns, or it leaks.
gpointer held(std::function<void()> done) {
    return new std::function<void()>(std::move(done));
}

// Failure is not fatal: without the extension no page announces itself, `takes_output_bytes_`
// stays false and `deliver_output` keeps to text.
std::optional<PageExtensionDirectory> written_page_extension() {
    std::string error;
    auto directory = PageExtensionDirectory::create(error);
    if (!directory)
        std::fprintf(stderr, "%s; terminal output goes to the windows as text\n", error.c_str());
    return directory;
}

// Text without a valid scheme gives null and so false. "HTTPS" in capitals passes because the
// peeked scheme is lower-cased; "file" and "mailto" do not, so `decide_policy` drops such
// addresses.
bool is_web_address(const char* uri) {
    if (!uri) return false;
    const char* scheme = g_uri_peek_scheme(uri);  // lower-case and interned
    return scheme && (g_str_equal(scheme, "http") || g_str_equal(scheme, "https"));
}

// Returned as an ordinary reply value, so the page's promise resolves with JSON text holding an
// "error" member, in the same shape as the answer given when there is no command handler.
constexpr const char* kForeignCaller =
    R"({"error":"commands may be called only from nuvrel://localhost/ pages"})";

GdkWindowEdge gdk_edge(ResizeEdge edge) {
    switch (edge) {
        case ResizeEdge::North:
            return GDK_WINDOW_EDGE_NORTH;
        case ResizeEdge::South:
            return GDK_WINDOW_EDGE_SOUTH;
        case ResizeEdge::West:
            return GDK_WINDOW_EDGE_WEST;
        case ResizeEdge::East:
            return GDK_WINDOW_EDGE_EAST;
        case ResizeEdge::NorthWest:
            return GDK_WINDOW_EDGE_NORTH_WEST;
        case ResizeEdge::NorthEast:
            return GDK_WINDOW_EDGE_NORTH_EAST;
        case ResizeEdge::SouthWest:
            return GDK_WINDOW_EDGE_SOUTH_WEST;
        case ResizeEdge::SouthEast:
            return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
    // Reached only by a value outside the enumerators, such as a cast integer; without it the
    // function would end with no return value, which is undefined. The switch has no default, so
    // compilers can warn when a new edge is not handled.
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// Where the pointer is now, for drags started from a page message rather than a GDK event.
bool pointer_root_position(GtkWidget* widget, int& x, int& y) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // `x` and `y` keep their old values here, so callers must check the result before using them.
    if (!pointer) return false;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return true;
}

}  // namespace

// Parses the address instead of comparing its start with `kOrigin`: a host "localhost.other", or a
// user part "localhost" before another host, would also start that way. Scheme and host match in
// any letter case. Requests, page calls and navigation all depend on this one test.
bool is_own_page_uri(const char* uri) {
    if (!uri) return false;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    bool own = scheme && g_ascii_strcasecmp(scheme, kScheme) == 0 && host &&
               g_ascii_strcasecmp(host, "localhost") == 0 && g_uri_get_port(parsed) == -1 &&
               g_uri_get_userinfo(parsed) == nullptr;
    // `scheme` and `host` point into `parsed`, so the answer is worked out before it is released.
    g_uri_unref(parsed);
    return own;
}

// Both arguments are pasted in as they are, so they must already be JSON: a name `"ready"` with
// its quotes and a payload `{"n":1}` end in `("ready",{"n":1});`. If the page has not defined the
// function yet, the script does nothing and the event is not kept.
std::string event_dispatch_script(const std::string& name_json, const std::string& payload_json) {
    return "window.__nuvrelEvent&&window.__nuvrelEvent(" + name_json + "," + payload_json + ");";
}

WebViewHost::WebViewHost(const std::string& data_dir, const std::string& cache_dir,
                         WebViewHooks hooks)
    : hooks_(std::move(hooks)), page_extension_(written_page_extension()) {
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    // The context keeps its own reference to the data manager, so ours is dropped next.
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Must be set before the first view exists, because a web process takes its extension
    // directory when it starts.
    if (page_extension_)
        webkit_web_context_set_web_extensions_directory(context_, page_extension_->path().c_str());
    // The context keeps a bare `this` for the handler, so the host must stay at one address and
    // outlive the context's requests.
    webkit_web_context_register_uri_scheme(context_, kScheme, serve_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    // Lets pages make CORS requests to this scheme; `serve_scheme` adds the header that answers
    // them.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

WebViewHost::~WebViewHost() {
    // Cleared first, so that emptying the map below does not report a last closed window while the
    // host is being torn down. The `destroyed` hook still runs for each window.
    last_closed_ = nullptr;
    // Each `destroy` ends in `forget`, which erases the entry, so the loop starts from `begin()`
    // every time; a kept iterator would be invalid.
    while (!windows_.empty())
        windows_.begin()->second->destroy();
    // Released in the body, hence before the members: the extension's directory is removed only
    // after this reference is gone.
    if (context_) g_object_unref(context_);
}

WebViewWindow* WebViewHost::create_window(const WindowSpec& spec, std::string& error) {
    // The label is the window's identity in hooks and lookups, so a duplicate is refused before
    // any widget is made.
    if (windows_.count(spec.label)) {
        error = "a window labelled `" + spec.label + "` already exists";
        return nullptr;
    }
    // The constructor is private and open to `WebViewHost` as a friend, which `std::make_unique`
    // could not use.
    std::unique_ptr<WebViewWindow> window(new WebViewWindow(*this, spec.label));
    if (!window->build(spec, error)) return nullptr;
    // Taken before ownership moves into the map. The pointer is borrowed and stays valid until
    // `forget` erases the entry.
    WebViewWindow* raw = window.get();
    windows_.emplace(spec.label, std::move(window));
    return raw;
}

// Null for an unknown label. The pointer must not be kept past the window's closing.
WebViewWindow* WebViewHost::find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

// Copies, in the map's sorted order, so a caller can close windows while going through them.
std::vector<std::string> WebViewHost::labels() const {
    std::vector<std::string> out;
    for (const auto& [label, window] : windows_)
        out.push_back(label);
    return out;
}

// `label` is usually the window's own `label_`, so it must not be read after `gone.reset()`. The
// entry is erased before the hook runs, so the hook no longer finds the window and may reuse its
// label. A second call for the same label does nothing.
void WebViewHost::forget(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    std::unique_ptr<WebViewWindow> gone = std::move(it->second);
    windows_.erase(it);
    if (hooks_.destroyed) hooks_.destroyed(label);
    gone.reset();
    // Checked after the hook: if that opened a new window, the map is not empty and the callback
    // does not run.
    if (windows_.empty() && last_closed_) last_closed_();
}

WebViewWindow::WebViewWindow(WebViewHost& host, std::string label)
    : host_(host), label_(std::move(label)) {}

WebViewWindow::~WebViewWindow() {
    // After the usual route through `Signals::destroyed`, `window_` is already null and there is
    // nothing left to destroy.
    if (window_ && !destroying_) {
        destroying_ = true;
        gtk_widget_destroy(window_);
    }
}

// GTK signal handlers; `data` is the WebViewWindow.
struct WebViewWindow::Signals {
    static gboolean script_message(WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer data) {
        auto* self = static_cast<WebViewWindow*>(data);
        // Navigation never leaves our pages; should a page from elsewhere be shown anyway,
        // it calls nothing.
        if (!self->view_ || !is_own_page_uri(webkit_web_view_get_uri(self->view_))) {
            JSCValue* refusal =
                jsc_value_new_string(jsc_value_get_context(message), kForeignCaller);
            webkit_script_message_reply_return_value(reply, refusal);
            g_object_unref(refusal);
            return TRUE;
        }
        gchar* json = jsc_value_to_json(message, 0);
        // A value with no JSON form, such as `undefined`, gives null here; the hook then still
        // gets valid JSON text.
        std::string text = json ? json : "null";
        g_free(json);
        JSCContext* context = jsc_value_get_context(message);
        // These two references are given back in the task that `answer` posts, which is why the
        // reply must come exactly once: a second would release them twice, none would leak them
        // and leave the page waiting.
        g_object_ref(context);
        webkit_script_message_reply_ref(reply);
        // The reply may come from any thread, after the window is gone; the reply object
        // keeps what it needs alive.
        auto answer = [reply, context](std::string reply_json) {
            // The value is made and returned inside the posted task, so the script context is used
            // on the GTK thread only, whichever thread replies.
            post_to_gtk([reply, context, reply_json = std::move(reply_json)] {
                JSCValue* value = jsc_value_new_string(context, reply_json.c_str());
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
            });
        };
        const WebViewHooks& hooks = self->host_.hooks();
        if (hooks.invoke) {
            hooks.invoke(self->label_, std::move(text), std::move(answer));
        } else {
            // Without a handler the page still needs an answer, or its promise would stay pending.
            answer(R"({"error":"no command handler"})");
        }
        return TRUE;
    }

    // Every frame stays on our pages. A web address is handed to the browser instead; new
    // windows are never opened by the view.
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
        // FALSE leaves responses to WebKit's default. They also have to leave here because the
        // cast below fits only navigation and new-window decisions.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* self = static_cast<WebViewWindow*>(data);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        // An own page asked for in a new window fails the type test and is ignored as well; its
        // scheme is not a web address, so the browser does not get it either. A null address also
        // ends in the refusal.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page_uri(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        const auto& hooks = self->host_.hooks();
        if (is_web_address(uri) && hooks.open_external) hooks.open_external(uri);
        return TRUE;
    }

    static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<WebViewWindow*>(data);
        const auto& hooks = self->host_.hooks();
        // TRUE stops GTK's default, which destroys the window. Without a hook the window closes.
        return hooks.close_requested && hooks.close_requested(self->label_) ? TRUE : FALSE;
    }

    static void destroyed(GtkWidget*, gpointer data) {
        auto* self = static_cast<WebViewWindow*>(data);
        // Set before `forget`, because that deletes `self`, and the destructor would destroy the
        // widget again if `window_` still pointed to it.
        self->destroying_ = true;
        self->window_ = nullptr;
        self->view_ = nullptr;
        // `self` is gone after this call.
        self->host_.forget(self->label_);
    }

    static gboolean focus_in(GtkWidget*, GdkEvent*, gpointer data) { return focus(data, true); }
    static gboolean focus_out(GtkWidget*, GdkEvent*, gpointer data) { return focus(data, false); }

    static gboolean focus(gpointer data, bool focused) {
        auto* self = static_cast<WebViewWindow*>(data);
        if (self->host_.hooks().focus_changed)
            self->host_.hooks().focus_changed(self->label_, focused);
        // FALSE lets GTK go on with its own focus handling for the window.
        return FALSE;
    }

    // The page's extension says it takes output as bytes, once per load of one of our pages.
    static gboolean user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
        if (std::strcmp(webkit_user_message_get_name(message), "nuvrel-output-bytes") != 0)
            return FALSE;
        // From here on `deliver_output` sends bytes instead of text.
        static_cast<WebViewWindow*>(data)->takes_output_bytes_ = true;
        return TRUE;
    }
    // A new web process has no extension until its page says so again. A web process that
    // ended by itself (a crash, the system's memory limit) took the page with it: the page is
    // loaded again, as a reload would, unless it ended the same way moments ago.
    static void process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                             gpointer data) {
        auto* self = static_cast<WebViewWindow*>(data);
        // Reset before the early returns, so that output falls back to text even when the page is
        // not loaded again.
        self->takes_output_bytes_ = false;
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->destroying_) return;
        const auto now = std::chrono::steady_clock::now();
        // After a reload at 0 s, a loss at 4 s is left alone, while one at 12 s reloads and starts
        // a new gap from there. The steady clock keeps changes of the system time out of this.
        if (self->reloaded_after_loss_ && now - *self->reloaded_after_loss_ < kReloadAfterLossGap)
            return;
        self->reloaded_after_loss_ = now;
        webkit_web_view_reload(view);
    }
    static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<WebViewWindow*>(data);
        // The later stages of a load are ignored, so the hook runs once as a load begins, before
        // the new page's scripts.
        if (event == WEBKIT_LOAD_STARTED && self->host_.hooks().page_loading) {
            self->host_.hooks().page_loading(self->label_);
        }
    }

    static gboolean configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* self = static_cast<WebViewWindow*>(data);
        if (self->host_.hooks().resized) {
            // GDK reports logical pixels and the hook gets device pixels: 800x600 at scale 2
            // becomes 1600x1200. GTK also sends this event for moves, so the same size may be
            // reported again.
            const int scale = gtk_widget_get_scale_factor(self->window_);
            self->host_.hooks().resized(self->label_, event->width * scale, event->height * scale);
        }
        // Returning TRUE would keep the event from GTK's own handler, which the window's layout
        // depends on.
        return FALSE;
    }
};

namespace {

// Whole pixels for GTK. The backend has refused out-of-range settings already; the clamp keeps
// the conversion defined whatever reaches here.
int whole_pixels(double v) {
    // `std::clamp` would let NaN through to `std::lround`, whose result is then unspecified.
    // Otherwise halves round away from zero: 800.5 gives 801, and 1e9 is cut to 32767.
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::lround(std::clamp(v, -32768.0, 32767.0)));
}

}  // namespace

bool WebViewWindow::build(const WindowSpec& spec, std::string& error) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message can arrive unheard. The detail
    // after "::" must be the registered name, "ipc".
    g_signal_connect(content, "script-message-with-reply-received::ipc",
                     G_CALLBACK(Signals::script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc",
                                                                                nullptr)) {
        g_object_unref(content);
        error = "the page message handler could not be registered";
        return false;
    }
    // Both properties can be set only at construction, so the view is made with `g_object_new`. It
    // keeps its own reference to `content`.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_.context(),
                                         "user-content-manager", content, nullptr));
    g_object_unref(content);
    if (!view_) {
        error = "the web view could not be created";
        return false;
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // Decided before the page loads. The probe behind this answer runs only once, so later windows
    // reuse it.
    if (gl_is_drawn_in_software()) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_webgl(settings, FALSE);
    }

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, whole_pixels(spec.width), whole_pixels(spec.height));
    gtk_window_set_decorated(window, spec.decorated);
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    // A position counts only when both coordinates are given; with just one, `center` decides, and
    // failing that the window manager places the window.
    if (spec.x && spec.y) {
        gtk_window_move(window, whole_pixels(*spec.x), whole_pixels(*spec.y));
    } else if (spec.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    // The container takes over the view's floating reference, so the view ends with the window,
    // and `destroyed` clears both pointers together.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    // Connected before the load below, so the first navigation already passes `decide_policy`. The
    // handlers hold a bare `this`, which stays put because the host keeps the object by pointer.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::load_changed), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(Signals::user_message), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Signals::process_gone), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::delete_event), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(Signals::destroyed), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(Signals::focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(Signals::focus_out), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(Signals::configure), this);
    move_.watch(window_, GTK_WIDGET(view_));

    // An empty page gives the origin plus "/", "a.html" gets a slash in front, and "/a.html?x=1"
    // is appended as it is.
    const std::string uri =
        std::string(kOrigin) + (spec.page.empty() || spec.page[0] != '/' ? "/" : "") + spec.page;
    webkit_web_view_load_uri(view_, uri.c_str());
    // The page loads either way; a window that is not visible is just not shown yet.
    if (spec.visible) gtk_widget_show_all(window_);
    return true;
}

// Without a callback, neither the script's result nor its error is reported.
void WebViewWindow::evaluate_script(const std::string& script) {
    if (!view_ || destroying_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool WebViewWindow::evaluate_script(const std::string& script, std::function<void()> done) {
    // Comes before `held` allocates, so `done` is simply dropped unrun.
    if (!view_ || destroying_) return false;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        run_done<JSCValue, webkit_web_view_evaluate_javascript_finish>, held(std::move(done)));
    return true;
}

bool WebViewWindow::call_function(const char* body, GVariant* arguments,
                                  std::function<void()> done) {
    if (!view_ || destroying_) {
        // The floating `arguments` are consumed on this path too, so the caller never releases
        // them.
        g_variant_unref(g_variant_ref_sink(arguments));
        return false;
    }
    // The length -1 says that `body` ends at its NUL.
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, arguments, nullptr, nullptr, nullptr,
        run_done<JSCValue, webkit_web_view_call_async_javascript_function_finish>,
        held(std::move(done)));
    return true;
}

bool WebViewWindow::deliver_output(std::string_view session_id, std::span<const std::uint8_t> bytes,
                                   bool replay, std::function<void()> done) {
    if (!takes_output_bytes_)
        return call_function(kOutputDeliveryBody,
                             output_delivery_arguments(session_id, bytes, replay), std::move(done));
    // Checked before any variant is built, so nothing needs releasing on this path; the text route
    // has the same check inside `call_function`.
    if (!view_ || destroying_) return false;
    // Copies the bytes, so the caller's span may end once this returns. The last argument is the
    // size of one element.
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
    // A string view need not end in NUL, which the "s" format requires.
    const std::string id(session_id);
    // Each floating object is taken by the next: `data` by the tuple ("@ay" accepts a ready-made
    // array), the tuple by the message, and the message by the send call, so none is released
    // here.
    WebKitUserMessage* message = webkit_user_message_new(
        "nuvrel-output", g_variant_new("(s@ayb)", id.c_str(), data, replay ? TRUE : FALSE));
    webkit_web_view_send_message_to_page(
        view_, message, nullptr,
        run_done<WebKitUserMessage, webkit_web_view_send_message_to_page_finish>,
        held(std::move(done)));
    return true;
}

// On either path `forget` deletes this object if the host still holds it, so a caller must not use
// its pointer afterwards.
void WebViewWindow::destroy() {
    if (!window_ || destroying_) {
        host_.forget(label_);
        return;
    }
    gtk_widget_destroy(window_);  // the destroy handler forgets this object
}

bool WebViewWindow::outer_position(int& x, int& y) const {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    // There is no GDK window before the widget is realized; `x` and `y` are then left untouched.
    if (!gdk) return false;
    GdkRectangle frame;
    // The frame includes the window manager's decorations. It comes in logical pixels, so a left
    // edge at 100 with scale 2 is reported as 200.
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = gtk_widget_get_scale_factor(window_);
    x = frame.x * scale;
    y = frame.y * scale;
    return true;
}

bool WebViewWindow::outer_size(unsigned& width, unsigned& height) const {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    if (!gdk) return false;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    const int scale = gtk_widget_get_scale_factor(window_);
    width = static_cast<unsigned>(frame.width * scale);
    height = static_cast<unsigned>(frame.height * scale);
    return true;
}

double WebViewWindow::scale_factor() const {
    return window_ ? gtk_widget_get_scale_factor(window_) : 1.0;
}

bool WebViewWindow::is_minimized() const {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    // The iconified flag is kept in the GDK window's state, so a window not yet realized counts as
    // not minimized.
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

bool WebViewWindow::is_visible() const {
    // Tells whether the widget is shown, so a minimized window still counts as visible.
    return window_ && gtk_widget_get_visible(window_);
}

bool WebViewWindow::is_focused() const {
    return window_ && gtk_window_is_active(GTK_WINDOW(window_));
}

bool WebViewWindow::is_maximized() const {
    return window_ && gtk_window_is_maximized(GTK_WINDOW(window_));
}

void WebViewWindow::minimize() {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}

// Only asks the window manager; `is_maximized` changes once the new window state has been reported
// back.
void WebViewWindow::toggle_maximize() {
    if (!window_) return;
    if (is_maximized()) {
        gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
        gtk_window_maximize(GTK_WINDOW(window_));
    }
}

void WebViewWindow::focus() {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
}

void WebViewWindow::start_dragging() {
    if (window_) move_.arm();
}

void WebViewWindow::start_resize_dragging(ResizeEdge edge) {
    int x = 0, y = 0;
    if (window_ && pointer_root_position(window_, x, y)) {
        // Button 1 is the one whose release ends the drag. The request began as a page message, so
        // there is no event time to pass on.
        gtk_window_begin_resize_drag(GTK_WINDOW(window_), gdk_edge(edge), 1, x, y,
                                     GDK_CURRENT_TIME);
    }
}

}  // namespace nuvrel_app_lib::desktop
