/*
 * Turns a spec into a GTK message box or native file chooser, shows it and returns before the user
 * has answered. The caller's callback waits in a heap-allocated state that travels as the signal's
 * user data. The response handler takes that state back, frees it and the dialog, and calls the
 * callback last.
 */
#include "desktop/dialogs.hpp"

#include <gtk/gtk.h>

namespace nuvrel_app_lib::desktop {
namespace {

// GTK's built-in response ids are negative, so these positive ones cannot collide with the id sent
// when the box is closed.
constexpr int kOkResponse = 1;
constexpr int kCancelResponse = 2;

// An unknown kind falls back to the info style.
GtkMessageType message_type(const std::string& kind) {
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

struct MessageBoxState {
    std::string ok;
    std::optional<std::string> cancel;
    std::function<void(std::string)> done;
};

void on_message_response(GtkDialog* dialog, int response, gpointer data) {
    auto* state = static_cast<MessageBoxState*>(data);
    // With labels "Save" and "Discard", closing the box sends a response other than 1, so the
    // answer is "Discard".
    std::string answer = response == kOkResponse ? state->ok : state->cancel.value_or(state->ok);
    // Moved out first because the state is deleted before the callback runs, by which time the box
    // is gone too.
    auto done = std::move(state->done);
    delete state;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (done) done(std::move(answer));
}

struct OpenDialogState {
    std::function<void(std::optional<std::vector<std::string>>)> done;
};

void on_open_response(GtkNativeDialog* dialog, int response, gpointer data) {
    auto* state = static_cast<OpenDialogState*>(data);
    std::optional<std::vector<std::string>> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Engaged even if the list is empty, so an accepted dialog stays distinct from a cancelled
        // one.
        chosen.emplace();
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item; item = item->next) {
            chosen->emplace_back(static_cast<const char*>(item->data));
            // The caller owns both names and list; g_slist_free releases only the nodes.
            g_free(item->data);
        }
        g_slist_free(files);
    }
    auto done = std::move(state->done);
    delete state;
    // A native chooser is not a widget, so dropping the reference held since its creation is what
    // releases it.
    g_object_unref(dialog);
    if (done) done(std::move(chosen));
}

}  // namespace

void show_message_box(GtkWindow* parent, const MessageBoxSpec& spec,
                      std::function<void(std::string)> done) {
    // The "%s" keeps percent signs in the message from being read as format directives.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        message_type(spec.kind), GTK_BUTTONS_NONE, "%s", spec.message.c_str());
    if (spec.title) gtk_window_set_title(GTK_WINDOW(dialog), spec.title->c_str());
    // The labels are copied because the spec may be gone when the answer arrives.
    auto* state = new MessageBoxState{spec.ok_label.value_or(kDefaultOkLabel), spec.cancel_label,
                                      std::move(done)};
    if (state->cancel)
        gtk_dialog_add_button(GTK_DIALOG(dialog), state->cancel->c_str(), kCancelResponse);
    gtk_dialog_add_button(GTK_DIALOG(dialog), state->ok.c_str(), kOkResponse);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kOkResponse);
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), state);
    gtk_widget_show_all(dialog);
}

void show_open_dialog(GtkWindow* parent, const OpenDialogSpec& spec,
                      std::function<void(std::optional<std::vector<std::string>>)> done) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        spec.title ? spec.title->c_str() : nullptr, parent,
        spec.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, spec.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const FileFilter& filter : spec.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& extension : filter.extensions) {
            // "png" becomes "*.png", while "*" stays bare, since "*.*" would miss names without a
            // dot.
            const std::string pattern = extension == "*" ? "*" : "*." + extension;
            gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
    }
    auto* state = new OpenDialogState{std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_open_response), state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace nuvrel_app_lib::desktop
