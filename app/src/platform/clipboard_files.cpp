/*
 * Turns a system error number into a failed clipboard outcome: no paths, and a text that makes
 * ok() false.
 */
#include "platform/clipboard_files.hpp"

#include <cstring>

namespace nuvrel_app_lib::platform {

ClipboardFilesOutcome clipboard_failure(int code) {
    ClipboardFilesOutcome outcome;
    char buf[256];
    outcome.error = "클립보드 읽기 실패: OSError(" + std::to_string(code) +
                    "): " + ::strerror_r(code, buf, sizeof buf);
    return outcome;
}

}  // namespace nuvrel_app_lib::platform
