// "plugin:dialog|message" and "plugin:dialog|open" over the window backend's dialogs.
#include "framework/plugins.hpp"
#include "framework/plugins/plugin_args.hpp"

namespace nuvrel_app_lib {
namespace {

// Reads leniently: a missing or non-array `filters` gives an empty list, a filter without a text
// name gets an empty one, and extensions that are not strings are dropped without losing the rest.
// Both loops end when get() returns null for an index past the last element.
std::vector<FileDialogFilter> filters_of(const PageArgs& args) {
    std::vector<FileDialogFilter> filters;
    const JsonValue* list = args.get("filters");
    if (!list || !list->is_array()) return filters;
    for (std::size_t i = 0; const JsonValue* item = list->get(i); ++i) {
        FileDialogFilter filter;
        filter.name = plugin_args::text(*item, "name").value_or("");
        if (const JsonValue* extensions = item->get("extensions");
            extensions && extensions->is_array()) {
            for (std::size_t j = 0; const JsonValue* e = extensions->get(j); ++j) {
                if (e->is_string()) filter.extensions.emplace_back(*e->as_string());
            }
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

void message(PageCall call) {
    MessageDialogRequest request;
    request.message = plugin_args::text(call.args, "message").value_or("");
    request.title = plugin_args::text(call.args, "title");
    request.kind = plugin_args::text(call.args, "kind").value_or("info");
    // Assigned only when the page sends a text, so otherwise the request keeps the label it was
    // constructed with.
    if (auto ok = plugin_args::text(call.args, "okLabel")) request.ok_label = *ok;
    request.cancel_label = plugin_args::text(call.args, "cancelLabel");
    // The responder moves into shared ownership so that the callback can be copied and the reply
    // stays alive until the user has pressed a button.
    auto reply = std::make_shared<Responder>(std::move(call.reply));
    call.app->windows().show_message_dialog(
        call.window_label, std::move(request),
        [reply](std::string pressed) { reply->resolve(JsonValue(pressed)); });
}

void open(PageCall call) {
    OpenDialogRequest request;
    request.title = plugin_args::text(call.args, "title");
    request.multiple = plugin_args::flag(call.args, "multiple");
    request.directory = plugin_args::flag(call.args, "directory");
    request.filters = filters_of(call.args);
    // Copied out before the request is moved into the backend call; the callback needs it to
    // choose the shape of the answer.
    const bool multiple = request.multiple;
    auto reply = std::make_shared<Responder>(std::move(call.reply));
    call.app->windows().show_open_dialog(
        call.window_label, std::move(request),
        [reply, multiple](std::optional<std::vector<std::string>> paths) {
            // No result and an empty list both answer null, which also keeps front() below from
            // being called on an empty vector.
            if (!paths || paths->empty()) {
                reply->resolve(JsonValue());
            } else if (!multiple) {
                reply->resolve(JsonValue(paths->front()));
            } else {
                // With `multiple` set the answer is an array even for one path: picking "/a" gives
                // ["/a"], where a single-choice dialog gives "/a".
                JsonValue list = JsonValue::array();
                for (auto& p : *paths)
                    list.push_back(JsonValue(p));
                reply->resolve(std::move(list));
            }
        });
}

}  // namespace

Plugin dialog_plugin() {
    Plugin plugin{"dialog", {}, {}};
    plugin.commands.push_back({"message", message});
    plugin.commands.push_back({"open", open});
    return plugin;
}

}  // namespace nuvrel_app_lib
