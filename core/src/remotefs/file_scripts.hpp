// The fixed scripts that look at one remote file, $1 its path (passed as data: see run_script).
#pragma once

#include <string_view>

namespace nuvrel_core::remotefs {

// The file's size in bytes (GNU stat, BSD stat, else counted); a failure's first line is the
// reason of the tool that fits the host.
inline constexpr std::string_view kFileSizeScript =
    R"(if stat -c %s / >/dev/null 2>&1; then exec stat -c %s -- "$1"; fi
if stat -f %z / >/dev/null 2>&1; then exec stat -f %z -- "$1"; fi
exec wc -c < "$1")";

// The file's MIME type, application/octet-stream when `file` cannot tell.
inline constexpr std::string_view kMimeTypeScript =
    R"(file --mime-type -b -- "$1" 2>/dev/null || echo application/octet-stream)";

// The file's bytes.
inline constexpr std::string_view kFileContentScript = R"(exec cat -- "$1")";

}  // namespace nuvrel_core::remotefs
