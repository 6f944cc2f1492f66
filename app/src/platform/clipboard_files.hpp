#pragma once
// The file list on the desktop clipboard (what a file manager's "copy" puts there).
#include <string>
#include <vector>

namespace nuvrel_app_lib::platform {

struct ClipboardFilesOutcome {
    std::vector<std::string> paths;
    std::string error;  // the whole command text "클립보드 읽기 실패: OSError(N): ..."
    bool ok() const { return error.empty(); }
};

// Must run on the GTK thread (the clipboard is read through GTK's own display connection).
ClipboardFilesOutcome read_clipboard_files();

// Local paths of the file URIs of a text/uri-list body, in order; comments and other schemes skipped.
std::vector<std::string> paths_from_uri_list(const std::string& body);

}  // namespace nuvrel_app_lib::platform
