/*
 * Tests a host against one rule pattern by plain byte comparison.
 */
#include "policy/host_pattern.hpp"

#include <string>

namespace nuvrel_core::policy {

bool host_pattern_matches(std::string_view pattern, std::string_view host) {
    if (pattern == "*") return true;
    if (pattern.starts_with("*.")) {
        const std::string_view suffix = pattern.substr(1);  // ".D"
        const std::string_view domain = pattern.substr(2);  // "D"
        // The suffix keeps its dot, so "*.a.com" covers "x.a.com" but not "ba.com".
        return host == domain || host.ends_with(suffix);
    }
    return host == pattern;
}

}  // namespace nuvrel_core::policy
