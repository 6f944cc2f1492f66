/*
 * Reads the desktop clipboard on demand and hands back either plain text or a list of local paths.
 * Both readers need GTK's default display and report ENXIO without one. GTK's waiting calls run
 * the main loop until the clipboard owner answers, so other events can be handled in the middle of
 * a read. A file read takes the standard URI list first and the GNOME form second, and both bodies
 * end in the same line parser.
 */
#include "desktop/clipboard_reader.hpp"

#include <gtk/gtk.h>

#include <cerrno>
#include <sstream>

namespace nuvrel_app_lib::desktop {
namespace {

// The clipboard body for one target, or empty when the owner does not offer it.
std::string contents_for(GtkClipboard* clipboard, const char* target) {
    GtkSelectionData* data =
        gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(target, FALSE));
    if (!data) return {};
    std::string body;
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    // GTK reports a failed conversion with a negative length, which the cast below would turn into
    // a huge size.
    if (bytes && length > 0)
        body.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    gtk_selection_data_free(data);
    return body;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(const std::string& body) {
    std::vector<std::string> paths;
    std::istringstream lines(body);
    std::string line;
    while (std::getline(lines, line)) {
        // Lines of a URI list end in CRLF and getline removes only the LF; a closing NUL is
        // dropped as well.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0'))
            line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        gchar* path = g_filename_from_uri(line.c_str(), nullptr, nullptr);
        if (!path) continue;
        paths.emplace_back(path);
        g_free(path);
    }
    return paths;
}

platform::ClipboardTextOutcome read_clipboard_text() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return platform::clipboard_text_failure(ENXIO);
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    platform::ClipboardTextOutcome outcome;
    if (gchar* text = gtk_clipboard_wait_for_text(clipboard)) {
        outcome.text = text;
        g_free(text);
    }
    return outcome;
}

platform::ClipboardFilesOutcome read_clipboard_files() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return platform::clipboard_failure(ENXIO);
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_wait_is_target_available(clipboard,
                                                gdk_atom_intern("text/uri-list", FALSE)) &&
        !gtk_clipboard_wait_is_target_available(
            clipboard, gdk_atom_intern("x-special/gnome-copied-files", FALSE))) {
        // Tells "no files offered" apart from a success whose path list is empty.
        return platform::clipboard_failure(ENODATA);
    }
    platform::ClipboardFilesOutcome outcome;
    std::string body = contents_for(clipboard, "text/uri-list");
    if (body.empty()) {
        // GNOME-style file managers prefix the URIs with the action ("copy" or "cut").
        body = contents_for(clipboard, "x-special/gnome-copied-files");
        if (auto newline = body.find('\n'); newline != std::string::npos)
            body.erase(0, newline + 1);
    }
    outcome.paths = paths_from_uri_list(body);
    return outcome;
}

}  // namespace nuvrel_app_lib::desktop
