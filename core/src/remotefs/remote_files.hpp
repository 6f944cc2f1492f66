// Listing, reading and writing files on the remote host of an SSH session, each step one
// fixed script run by `sh` on its own exec channel (run_script): paths go to it as data on
// standard input, file content as raw bytes on standard input and output, never inside a
// command text.
//
//   auto listing = co_await list_remote_directory(conn, "~/src");   // resolved, sorted
//   auto file = co_await read_remote_file(conn, "/etc/hosts", 10 << 20);
//   auto done = co_await write_remote_file(conn, "/tmp/x", bytes);  // exactly these bytes
//   (errors: the page's text)
#pragma once

#include <cstdint>
#include <string>

#include "json/result.hpp"
#include "model/session.hpp"
#include "runtime/task.hpp"
#include "ssh/connection.hpp"
#include "ssh/exec.hpp"

namespace nuvrel_core::remotefs {

// The largest listing output read (about 200,000 entries).
inline constexpr std::size_t kListingOutputCap = 64 * 1024 * 1024;

runtime::Task<json::Result<model::DirectoryListing, std::string>> list_remote_directory(
    ssh::SshConnection& connection, std::string path);

runtime::Task<json::Result<model::FileContent, std::string>> read_remote_file(
    ssh::SshConnection& connection, std::string path, std::uint64_t max_size);

// The question a save over a read-only file fails with, word for word: the page asks it and
// saves again with the user's leave.
inline constexpr std::string_view kReadOnlyText = "읽기 전용 파일입니다. 그래도 저장하시겠습니까?";

// With `ask_read_only` a read-only target is left as it is and the save fails with kReadOnlyText.
runtime::Task<json::Result<void, std::string>> write_remote_file(ssh::SshConnection& connection,
                                                                 std::string path,
                                                                 ssh::Bytes content,
                                                                 bool ask_read_only = false);

// Whether a MIME type names content shown as text.
bool mime_is_text(std::string_view mime_type);

}  // namespace nuvrel_core::remotefs
