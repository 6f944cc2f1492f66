/*
 * Plain string tests on header values and the request target, each answering from its arguments
 * alone.
 */
#include "relay/request_checks.hpp"

#include <string>

#include "url/ascii.hpp"

namespace nuvrel_core::relay {

namespace {

using nuvrel_core::url::iequals;

// True for an empty string, so the caller tests for an empty port itself.
bool is_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string_view relay_target_path(std::string_view target) {
    // "/a?x=1" gives "/a" and "?x=1" gives "/". The result is a view into the target, which must
    // outlive it.
    std::string_view path = target.substr(0, target.find('?'));
    return path.empty() ? std::string_view("/") : path;
}

bool is_loopback_host(std::string_view host) {
    std::string_view name = host;
    std::string_view port;
    // A bracketed name holds colons of its own, so the port is looked for only after the bracket:
    // "[::1]:80" splits into "[::1]" and "80", while "[::1]80" is refused.
    if (host.starts_with('[')) {
        auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return false;
            port = rest.substr(1);
        }
    } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
    }
    // A host longer than its name had a colon, so "localhost:" fails for its empty port while a
    // bare "localhost" skips the port test.
    if (host.size() > name.size() && (port.empty() || port.size() > 5 || !is_digits(port)))
        return false;
    return iequals(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

bool is_own_origin(std::string_view origin, std::uint16_t port) {
    const std::string suffix = ":" + std::to_string(port);
    return origin == "http://localhost" + suffix || origin == "http://127.0.0.1" + suffix;
}

bool is_usable_token(std::string_view value) {
    for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
    }
    return true;
}

}  // namespace nuvrel_core::relay
