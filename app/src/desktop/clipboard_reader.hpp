#pragma once
// Reading the file list and the text on the desktop clipboard through GTK.
#include <string>
#include <vector>

#include "platform/clipboard_files.hpp"
#include "platform/clipboard_text.hpp"

namespace nuvrel_app_lib::desktop {

// Must run on the GTK thread (the clipboard is read through GTK's own display connection).
platform::ClipboardFilesOutcome read_clipboard_files();
// The same thread; the owner's text as UTF-8, empty when it offers none.
platform::ClipboardTextOutcome read_clipboard_text();

// Local paths of the file URIs of a text/uri-list body, in order; comments and other schemes skipped.
std::vector<std::string> paths_from_uri_list(const std::string& body);

}  // namespace nuvrel_app_lib::desktop
