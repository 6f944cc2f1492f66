#pragma once
// The append-only file of the audit log: one line per entry, each written whole or not at
// all, so a crash or a full disk never leaves half a line that would swallow the next.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace nuvrel_core::audit {

// Appends `line` and a line feed with one write. Missing folders are made 0700, a new file
// 0600; a short write is cut back off. The error is the system's text.
json::Result<void, std::string> append_line(const std::filesystem::path& path,
                                            std::string_view line);

// How reading the file ended.
enum class ReadOutcome { Absent, Read };

// Calls `on_line` for each line in file order (the line feed, and a carriage return just
// before it, removed; the last line may lack its line feed). Absent when the file's metadata
// cannot be read. Fails, after some lines may have been given, when the file cannot be read,
// is not a regular file or holds bytes that are not UTF-8; the caller drops what it got.
json::Result<ReadOutcome, std::string> read_lines(
    const std::filesystem::path& path, const std::function<void(std::string_view)>& on_line);

}  // namespace nuvrel_core::audit
