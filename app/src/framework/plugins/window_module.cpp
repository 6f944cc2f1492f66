// "plugin:window|..." over the window backend, always on the calling window.
#include "framework/plugins.hpp"
#include "framework/plugins/plugin_args.hpp"

namespace nuvrel_app_lib {
namespace {

// Turns a backend result into the page's reply: null on success, the backend's own error text as a
// rejection otherwise.
void answer(PageCall& call, const WindowResult<void>& result) {
    if (result) {
        call.reply.resolve(JsonValue());
    } else {
        call.reply.reject(result.error());
    }
}

// A command that acts on the caller's window and answers null.
template <class Op>
std::pair<std::string, FrameworkHandler> action(std::string name, Op op) {
    // The label comes from the call and not from its arguments, so a page cannot direct these
    // commands at another window. `op` is copied into the handler and run anew for each call.
    return {std::move(name),
            [op](PageCall call) { answer(call, op(call.app->windows(), call.window_label)); }};
}

// Names must match exactly, including case: "NorthWest" is found, "northwest" gives nothing.
std::optional<ResizeDirection> direction_named(std::string_view name) {
    static const std::pair<std::string_view, ResizeDirection> names[] = {
        {"North", ResizeDirection::north},
        {"South", ResizeDirection::south},
        {"West", ResizeDirection::west},
        {"East", ResizeDirection::east},
        {"NorthWest", ResizeDirection::north_west},
        {"NorthEast", ResizeDirection::north_east},
        {"SouthWest", ResizeDirection::south_west},
        {"SouthEast", ResizeDirection::south_east},
    };
    for (const auto& [text, direction] : names) {
        if (text == name) return direction;
    }
    return std::nullopt;
}

}  // namespace

// The simple commands go through action(). The two written out below differ from it: one reads an
// argument first, the other answers with a value instead of null.
Plugin window_module() {
    Plugin plugin{"window", {}, {}};
    plugin.commands.push_back(
        action("minimize", [](WindowBackend& w, const std::string& l) { return w.minimize(l); }));
    plugin.commands.push_back(action("toggle_maximize", [](WindowBackend& w, const std::string& l) {
        return w.toggle_maximize(l);
    }));
    plugin.commands.push_back(
        action("close", [](WindowBackend& w, const std::string& l) { return w.close_window(l); }));
    plugin.commands.push_back(action(
        "destroy", [](WindowBackend& w, const std::string& l) { return w.destroy_window(l); }));
    plugin.commands.push_back(action("start_dragging", [](WindowBackend& w, const std::string& l) {
        return w.start_dragging(l);
    }));
    plugin.commands.push_back(
        {"start_resize_dragging", [](PageCall call) {
             auto name = plugin_args::text(call.args, "direction");
             // A missing or non-text direction takes the same path as an unknown name, so the
             // backend is not called without a valid direction. "Up" is rejected with "unknown
             // resize direction: Up"; a missing one leaves the end of that text empty.
             auto direction = name ? direction_named(*name) : std::nullopt;
             if (!direction) {
                 call.reply.reject("unknown resize direction: " + name.value_or(""));
                 return;
             }
             answer(call, call.app->windows().start_resize_dragging(call.window_label, *direction));
         }});
    plugin.commands.push_back({"is_maximized", [](PageCall call) {
                                   auto maximized =
                                       call.app->windows().is_maximized(call.window_label);
                                   // This tests whether the query succeeded, not whether the
                                   // window is maximized: a result holding false still resolves,
                                   // with false.
                                   if (maximized) {
                                       call.reply.resolve(JsonValue(*maximized));
                                   } else {
                                       call.reply.reject(maximized.error());
                                   }
                               }});
    return plugin;
}

}  // namespace nuvrel_app_lib
