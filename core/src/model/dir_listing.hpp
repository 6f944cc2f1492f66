#pragma once
// Directory listings: the order every listing is shown in, and the reading of a long `ls`
// listing (`ls -la`, with long-iso or classic dates) into entries.
//
//   auto entries = parse_ls_listing(output);   // "." and ".." dropped, sorted
//   std::optional<DirEntry> e = parse_ls_line("drwxr-xr-x 2 me staff 64 2024-01-15 10:30 my dir");

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/session.hpp"

namespace nuvrel_core::model {

// Directories first; then by the lower-case forms of the names, compared as UTF-8 bytes
// (a prefix first). Links sort by what they are, not by their targets.
bool dir_entry_is_less(const DirEntry& a, const DirEntry& b);
// The lower-case form used for that order (invalid UTF-8 is kept as it is).
std::string lower_case_name(std::string_view name);

// One line of a long listing, or none when it holds no entry.
std::optional<DirEntry> parse_ls_line(std::string_view line);
// A whole listing's output: lines split at line feeds (a carriage return before one dropped),
// blank and "total " lines skipped, unreadable lines, "." and ".." dropped, stably sorted.
std::vector<DirEntry> parse_ls_listing(std::string_view output);

}  // namespace nuvrel_core::model
