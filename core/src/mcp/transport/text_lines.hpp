#pragma once
// Text helpers of the transports: white-space trimming as Unicode defines white space,
// and lossy UTF-8 decoding.
#include <string>
#include <string_view>

namespace nuvrel_core::mcp::transport {

// `s` without leading and trailing Unicode white space (ASCII blanks, "\r", "\n",
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim_unicode_space(std::string_view s);

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace nuvrel_core::mcp::transport
