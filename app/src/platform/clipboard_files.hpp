#pragma once
// The file list on the desktop clipboard (what a file manager's "copy" puts there), as the
// page's command answers it. Reading it needs a display: desktop/clipboard_reader.hpp.
#include <string>
#include <vector>

namespace nuvrel_app_lib::platform {

struct ClipboardFilesOutcome {
    std::vector<std::string> paths;
    std::string error;  // the whole command text "클립보드 읽기 실패: OSError(N): ..."
    bool ok() const { return error.empty(); }
};

// The failure for the system error `code`.
ClipboardFilesOutcome clipboard_failure(int code);

}  // namespace nuvrel_app_lib::platform
