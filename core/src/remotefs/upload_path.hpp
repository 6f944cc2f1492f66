// Where an upload lands on the remote host.
//
//   default_upload_path("s1", "C:\\Users\\me\\report.pdf")   -> "/tmp/quorvel/s1/report.pdf"
//   upload_target("/home/u/", "x/../a..b.txt", "s1")         -> "/home/u/ab.txt"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvrel_core::remotefs {

// The folder of uploads without a target folder, one sub-folder per session. It and the files
// in it are kept private to the remote user (mode 0700 and umask 077).
inline constexpr std::string_view kUploadFolder = "/tmp/quorvel/";

// The last component (after "/" or "\"), trimmed of white space, every ".." removed from the
// left without overlap; "unnamed_file" when nothing is left.
std::string default_upload_path(std::string_view session_id, std::string_view file_name);

// upload_data's target: the default path for an absent or empty folder, else the folder without
// its trailing "/" characters, "/", and the name's last component with every ".." removed (not
// trimmed; may be empty).
std::string upload_target(const std::optional<std::string>& remote_dir, std::string_view file_name,
                          std::string_view session_id);

// Whether a remote path is inside the private upload folder.
bool in_upload_folder(std::string_view remote_path);

}  // namespace nuvrel_core::remotefs
