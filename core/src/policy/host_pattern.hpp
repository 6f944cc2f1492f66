#pragma once
// Which hosts a policy rule covers. Bytes are compared as they are: case-sensitive,
// nothing trimmed.
//
//   ""          only the empty host
//   "*"         every host, the empty one included
//   "*.D"       D itself and any host ending in ".D" (".D" included)
//   otherwise   only a host equal to the pattern ("**", "*x", "a*b" are literal)

#include <string_view>

namespace nuvrel_core::policy {

bool host_pattern_matches(std::string_view pattern, std::string_view host);

}  // namespace nuvrel_core::policy
