#pragma once
// Replacing the running program's file with a verified download: written whole beside it
// (same directory, so the rename cannot cross file systems), flushed, made executable and
// renamed over the old file in one step; the old file stays whole until then.
#include <filesystem>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace nuvrel_app_lib {

// Managed state naming the file an install replaces instead of the running program's (tests).
struct UpdateInstallTarget {
    std::filesystem::path program;
};

// The file the running process was started from (/proc/self/exe).
nuvrel_core::json::Result<std::filesystem::path, std::string> running_program_file();

nuvrel_core::json::Result<void, std::string> replace_program_file(
    const std::filesystem::path& target, std::string_view bytes);

}  // namespace nuvrel_app_lib
