// File names as `ls -b` prints them: C-style escapes for every byte that is not a printable
// ASCII character, and for the space and the backslash, so that a name is one token of its line
// whatever it holds (a line feed cannot start a fake entry).
//
//   unescape_ls_name("nl\\n-rw\\ x")   -> "nl\n-rw x"
//   unescape_ls_name("\\342\\200\\224") -> "—"
#pragma once

#include <string>
#include <string_view>

namespace nuvrel_core::remotefs {

// The name's bytes: "\n" and the other letter escapes, one to three octal digits, and a backslash
// before any other character standing for that character. Bytes that are not UTF-8 become
// U+FFFD.
std::string unescape_ls_name(std::string_view escaped);

}  // namespace nuvrel_core::remotefs
