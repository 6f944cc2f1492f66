#pragma once
// Native message boxes and file-open dialogs. Both are shown without blocking the GTK
// loop; the answer arrives through the callback, on the GTK thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace nuvrel_app_lib::desktop {

struct MessageBoxSpec {
    std::string message;
    std::optional<std::string> title;
    std::string kind = "info";  // "info", "warning" or "error"
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;  // absent: one button
};

// The label of the pressed button; closing the box without a press answers the cancel
// label, or the ok label when there is only one button.
void show_message_box(GtkWindow* parent, const MessageBoxSpec& spec,
                      std::function<void(std::string)> done);

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // "*" matches any file
};

struct OpenDialogSpec {
    std::optional<std::string> title;
    bool multiple = false;
    bool directory = false;
    std::vector<FileFilter> filters;
};

// The chosen paths, or nothing when the dialog was cancelled.
void show_open_dialog(GtkWindow* parent, const OpenDialogSpec& spec,
                      std::function<void(std::optional<std::vector<std::string>>)> done);

// The labels a message box shows when the page names none.
inline constexpr const char* kDefaultOkLabel = "Ok";
inline constexpr const char* kDefaultCancelLabel = "Cancel";

}  // namespace nuvrel_app_lib::desktop
