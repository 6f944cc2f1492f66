// The same file work for a local session, on this computer's file system. Every function
// blocks: call them on the blocking pool.
//
//   auto listing = list_local_directory(expand_tilde("~/src"));
//   auto file = read_local_file(expand_tilde("~/notes.txt"), 10 << 20);
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "model/session.hpp"

namespace nuvrel_core::remotefs {

// "~" is the home folder, "~/x" (or "~\x") a path under it; anything else is unchanged.
std::string expand_tilde(std::string_view path);
// The path as text (invalid UTF-8 becomes U+FFFD).
std::string display_path(const std::filesystem::path& path);
// UTC; the date alone when 180 days old or more, or a day or more in the future, else date and
// time ("2024-03-07 09:05").
std::string format_file_time(std::int64_t unix_seconds, std::int64_t now_unix_seconds);

// "파일이나 폴더가 없습니다 (os error 2)".
std::string os_error_text(int error_number);
// Writes every byte to `fd` (again after a signal); the system's text when a write fails.
json::Result<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes);

json::Result<model::DirectoryListing, std::string> list_local_directory(std::string_view path);
json::Result<model::FileContent, std::string> read_local_file(std::string_view path,
                                                              std::uint64_t max_size);
// Through a temporary file renamed over the target (replace_file.hpp): a failed save leaves the
// old file. With `ask_read_only` a read-only target (no write permission for anyone, or none for
// this user) is left as it is and the save fails with kReadOnlyText (remote_files.hpp).
json::Result<void, std::string> write_local_file(std::string_view path,
                                                 std::span<const std::uint8_t> content,
                                                 bool ask_read_only = false);

struct LocalMime {
    std::string mime_type;
    bool is_text = false;
};
// By extension from the table, else by content (the first 4096 bytes valid UTF-8: text/plain).
LocalMime local_mime(std::string_view path, std::span<const std::uint8_t> data);

}  // namespace nuvrel_core::remotefs
