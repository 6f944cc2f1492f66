// Paths on the remote host as words of a shell command, and the parts of a path.
//
//   quote_remote_path("~/my dir")   -> ~/'my dir'   (the remote shell expands the home)
//   quote_remote_path("/tmp/it's")  -> '/tmp/it'\''s'
//   if (auto bad = refuse_unsafe_path(p)) reply(*bad);   // NUL in the path
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvrel_core::remotefs {

// "~" and "~/..." keep the tilde bare (the rest quoted); every other path is quoted whole.
std::string quote_remote_path(std::string_view path);
// Always the quoted form, also for a leading "~".
std::string quote_literal_path(std::string_view path);

// A path holding NUL is refused with this text: no file has such a name, and the remote shell
// could not take it as the one word it is meant to be. (A line break is a byte of a name like
// any other; inside single quotes every shell takes it as it is.)
inline constexpr std::string_view kUnsafePathText =
    "잘못된 경로입니다: NUL 문자가 포함되어 있습니다";
std::optional<std::string> refuse_unsafe_path(std::string_view path);

// "/" and "\" both separate; trailing separators do not count. The final component is empty
// for an empty path, a root, or a path ending in "..".
std::string final_component(std::string_view path);
// Empty when the path has no parent ("b.txt", "/").
std::string parent_of(std::string_view path);

}  // namespace nuvrel_core::remotefs
