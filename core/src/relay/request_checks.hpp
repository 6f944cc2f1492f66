#pragma once
// The plain checks of a relay request's head, free of any I/O.

#include <cstdint>
#include <string_view>

namespace nuvrel_core::relay {

// A Host value that names this machine's loopback: "localhost", "127.0.0.1" or "[::1]", with
// any port (a reverse forward arrives under the remote side's port).
bool is_loopback_host(std::string_view host);

// An Origin of the relay's own pages: "http://localhost:<port>" or "http://127.0.0.1:<port>"
// exactly, with the relay's own port. Any other origin is a page the user has open elsewhere.
bool is_own_origin(std::string_view origin, std::uint16_t port);

// The header value if it is usable as a token: visible ASCII or tab only.
bool is_usable_token(std::string_view value);

// The path of a request target without its query; "/" for an empty one.
std::string_view relay_target_path(std::string_view target);

}  // namespace nuvrel_core::relay
