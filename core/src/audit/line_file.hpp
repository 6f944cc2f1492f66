#pragma once
// The append-only file of the audit log: one line per entry, each written whole or not at
// all, so a crash or a full disk never leaves half a line that would swallow the next. It is
// kept below a size: a line that would carry it past goes to a fresh file, the full one
// becoming "<name>.1", the one before it "<name>.2" and so on; the oldest beyond the kept
// count is dropped.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace nuvrel_core::audit {

class LineFile {
public:
    LineFile(std::filesystem::path path, std::size_t rotate_bytes, int kept_files);
    ~LineFile();
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    // Appends `lines` (one or more lines, joined by line feeds) and a line feed with one write,
    // through one descriptor kept open (opened again when the file was removed). Missing
    // folders are made 0700, a new file 0600; a short write is cut back off, so all the lines
    // or none reach the file. The error is the system's text.
    json::Result<void, std::string> append(std::string_view lines);

    const std::filesystem::path& path() const { return path_; }
    // "<name>.<n>": the file before the n-th last rotation (1 is the newest of them).
    std::filesystem::path older_path(int n) const;
    int kept_files() const { return kept_files_; }

private:
    json::Result<void, std::string> open_file();
    void close_file();
    json::Result<void, std::string> rotate();

    std::filesystem::path path_;
    std::size_t rotate_bytes_;
    int kept_files_;
    int fd_ = -1;
    std::size_t size_ = 0;
};

// How reading the file ended.
enum class ReadOutcome { Absent, Read };

// Calls `on_line` for each line in file order (the line feed, and a carriage return just
// before it, removed; the last line may lack its line feed). Absent when the file's metadata
// cannot be read. Fails, after some lines may have been given, when the file cannot be read,
// is not a regular file or holds bytes that are not UTF-8; the caller drops what it got.
json::Result<ReadOutcome, std::string> read_lines(
    const std::filesystem::path& path, const std::function<void(std::string_view)>& on_line);

}  // namespace nuvrel_core::audit
