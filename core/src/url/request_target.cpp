/*
 * Cuts a request target into views of the caller's text by searching for delimiters, and finds one
 * query value by walking the "&"-separated pairs. Only a matching value is decoded and copied.
 */
#include "url/request_target.hpp"

#include "url/ascii.hpp"
#include "url/decode.hpp"

namespace nuvrel_core::url {

std::optional<RequestTarget> split_target(std::string_view target) {
    RequestTarget out;
    if (!target.starts_with('/')) {
        auto scheme_end = target.find("://");
        if (scheme_end == std::string_view::npos) return std::nullopt;
        std::string_view scheme = target.substr(0, scheme_end);
        if (!iequals(scheme, "http") && !iequals(scheme, "ws")) return std::nullopt;
        target.remove_prefix(scheme_end + 3);
        auto authority_end = target.find_first_of("/?");
        out.authority = target.substr(0, authority_end);
        if (out.authority.empty()) return std::nullopt;
        target = authority_end == std::string_view::npos ? std::string_view("/")
                                                         : target.substr(authority_end);
        if (target.starts_with('?')) return std::nullopt;
    }
    auto qmark = target.find('?');
    out.path = target.substr(0, qmark);
    if (qmark != std::string_view::npos) out.query = target.substr(qmark + 1);
    return out;
}

std::optional<std::string> query_param(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        std::string_view k = pair.substr(0, eq);
        // The key is compared as it stands in the query, before any decoding: "a%62=1" is not
        // found as "ab". The first match returns, so later duplicates are not looked at.
        if (k == key)
            return form_decode(eq == std::string_view::npos ? std::string_view{}
                                                            : pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

}  // namespace nuvrel_core::url
