#pragma once
// The text on the desktop clipboard, whichever program put it there, as the page's command
// answers it (a paste that comes with no paste event: the terminal's context menu). Reading it
// needs a display: desktop/clipboard_reader.hpp.
#include <string>

#include "platform/clipboard_files.hpp"

namespace nuvrel_app_lib::platform {

struct ClipboardTextOutcome {
    std::string text;   // empty when the clipboard holds no text
    std::string error;  // the whole command text "클립보드 읽기 실패: OSError(N): ..."
    bool ok() const { return error.empty(); }
};

inline ClipboardTextOutcome clipboard_text_failure(int code) {
    return {{}, clipboard_failure(code).error};
}

}  // namespace nuvrel_app_lib::platform
