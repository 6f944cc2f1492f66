/*
 * Decides whether a page in a given window may call a framework command. The table is a list of
 * capabilities, and a call passes when one capability accepts the page's origin, the window label
 * and the command name together; conditions met by different capabilities do not add up. The
 * packaged table is built from lists of short names that are expanded to full command names, while
 * window labels are compared as patterns through label_matches. Anything no capability accepts is
 * refused, so an empty table refuses every command. The check gives a plain yes or no, and the
 * refusal text is made separately.
 */
#include "framework/permissions.hpp"

#include <algorithm>
#include <initializer_list>

namespace nuvrel_app_lib {

// Both views shrink from the front as pieces are matched, so no character of the label is used
// twice. For "mini-*" and "mini-3" the head "mini-" is removed, "3" remains and the empty tail
// accepts it; "mini-" alone matches too, since a star may stand for nothing.
bool label_matches(std::string_view pattern, std::string_view label) {
    // Glob with '*' only: split on stars and find the pieces in order.
    std::size_t star = pattern.find('*');
    // Without a star the whole label must be equal: "main" does not match "main-2".
    if (star == std::string_view::npos) return pattern == label;
    std::string_view head = pattern.substr(0, star);
    if (!label.starts_with(head)) return false;
    label.remove_prefix(head.size());
    pattern.remove_prefix(star + 1);
    while (true) {
        star = pattern.find('*');
        if (star == std::string_view::npos) {
            // The text after the last star must end what is left of the label, not the label as
            // first given. "a*a" therefore refuses "a": the head has already used up the one
            // letter.
            return label.size() >= pattern.size() && label.ends_with(pattern);
        }
        std::string_view piece = pattern.substr(0, star);
        // Taking the leftmost hit is enough, because it leaves the longest rest for the later
        // pieces, so no backtracking is needed. Two stars in a row give an empty piece, which is
        // found at 0 and consumes nothing.
        auto at = label.find(piece);
        if (at == std::string_view::npos) return false;
        label.remove_prefix(at + piece.size());
        pattern.remove_prefix(star + 1);
    }
}

PermissionTable PermissionTable::packaged() {
    std::vector<std::string> commands;
    // Joins module and name into the full form that allows() compares: add("os", {"arch"}) stores
    // "plugin:os|arch".
    auto add = [&](std::string_view module, std::initializer_list<std::string_view> names) {
        for (auto n : names)
            commands.push_back("plugin:" + std::string(module) + "|" + std::string(n));
    };
    add("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                "version", "framework_version"});
    add("dialog", {"message", "open", "save"});
    add("event", {"emit", "emit_to", "listen", "unlisten"});
    add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
    add("menu", {"append",
                 "create_default",
                 "get",
                 "insert",
                 "is_checked",
                 "is_enabled",
                 "items",
                 "new",
                 "popup",
                 "prepend",
                 "remove",
                 "remove_at",
                 "set_accelerator",
                 "set_as_app_menu",
                 "set_as_help_menu_for_nsapp",
                 "set_as_window_menu",
                 "set_as_windows_menu_for_nsapp",
                 "set_checked",
                 "set_enabled",
                 "set_icon",
                 "set_text",
                 "text"});
    add("os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"});
    add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                 "resolve_directory"});
    add("resources", {"close"});
    add("shell", {"open"});
    add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                 "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                 "set_visible"});
    add("updater", {"check", "download", "download_and_install", "install"});
    add("webview",
        {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    add("window", {"available_monitors",
                   "current_monitor",
                   "cursor_position",
                   "get_all_windows",
                   "inner_position",
                   "inner_size",
                   "is_always_on_top",
                   "is_closable",
                   "is_decorated",
                   "is_enabled",
                   "is_focused",
                   "is_fullscreen",
                   "is_maximizable",
                   "is_maximized",
                   "is_minimizable",
                   "is_minimized",
                   "is_resizable",
                   "is_visible",
                   "monitor_from_point",
                   "outer_position",
                   "outer_size",
                   "primary_monitor",
                   "scale_factor",
                   "theme",
                   "title",
                   "internal_toggle_maximize",
                   "close",
                   "destroy",
                   "minimize",
                   "start_dragging",
                   "start_resize_dragging",
                   "toggle_maximize"});
    std::sort(commands.begin(), commands.end());
    // The `true` is local_pages_only, so pages that are not local get none of these commands, even
    // in a matching window.
    return PermissionTable(
        {Capability{"main-capability", {"main", "mini-*"}, true, std::move(commands)}});
}

bool PermissionTable::allows(std::string_view command, std::string_view window_label,
                             bool local_page) const {
    // A capability that does not fit is skipped rather than ending the search, so a later one can
    // still grant the command; the order of capabilities does not change the answer.
    for (const auto& cap : capabilities_) {
        if (cap.local_pages_only && !local_page) continue;
        bool window_ok =
            std::any_of(cap.windows.begin(), cap.windows.end(),
                        [&](const std::string& p) { return label_matches(p, window_label); });
        if (!window_ok) continue;
        // Command names are compared whole and case-sensitively. A '*' has no special meaning
        // here, unlike in the window patterns.
        if (std::find(cap.commands.begin(), cap.commands.end(), command) != cap.commands.end())
            return true;
    }
    return false;
}

std::string permission_refusal(std::string_view command, std::string_view window_label) {
    return std::string(command) + " not allowed on window \"" + std::string(window_label) + "\"";
}

}  // namespace nuvrel_app_lib
