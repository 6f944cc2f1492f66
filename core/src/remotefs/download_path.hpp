// Where a download lands on this computer.
//
//   resolve_download_path("__DOWNLOADS__/app.log")   -> "<download folder>/app.log"
//   resolve_download_path("__DOWNLOADS__/../../x")   -> "<download folder>/x"
//   resolve_download_path("/tmp/a..b")               -> the ".." refusal
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "json/result.hpp"

namespace nuvrel_core::remotefs {

inline constexpr std::string_view kDownloadsPrefix = "__DOWNLOADS__/";

// XDG_DOWNLOAD_DIR of user-dirs.dirs (under XDG_CONFIG_HOME, else ~/.config), else ~/Downloads.
std::filesystem::path download_folder();

// Makes the download folder when it is missing (a fresh account may have none); a failure is
// left to the download's own write, which reports it.
void ensure_download_folder();

// A path under the prefix is the download folder and one component: the text after the last
// "/" or "\" of the rest, so a remote name never leaves the folder. Any other path is taken as
// given. Then a path holding ".." is refused, and one that is not absolute.
json::Result<std::string, std::string> resolve_download_path(std::string_view local_path);

}  // namespace nuvrel_core::remotefs
