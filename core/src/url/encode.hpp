#pragma once
// Percent-encoding of URL parts (query values, path segments).
#include <string>
#include <string_view>

namespace nuvrel_core::url {

// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ ("%2F", "%20", upper-case hex).
std::string url_encode(std::string_view text);

}  // namespace nuvrel_core::url
