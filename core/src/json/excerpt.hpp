#pragma once
// A value quoted in an error text, cut so that a huge argument does not come back whole: at most
// kExcerptBytes bytes of it (never inside a UTF-8 character), then how long it was.
//
//   "잘못된 인자: " + excerpt(value)   // "abc…(총 10485760바이트)" for a 10 MB value

#include <cstddef>
#include <string>
#include <string_view>

namespace nuvrel_core::json {

inline constexpr std::size_t kExcerptBytes = 256;

std::string excerpt(std::string_view value, std::size_t limit = kExcerptBytes);

}  // namespace nuvrel_core::json
