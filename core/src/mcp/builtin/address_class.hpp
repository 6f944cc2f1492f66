// Which addresses an agent's fetch may reach without asking: globally reachable ones only.
// Loopback, link-local (cloud metadata lives there), private, shared, unspecified, multicast,
// translation to private networks and every other special-purpose range that is not globally
// reachable may reach this machine or its networks, so a call that reaches one is put to the
// policy.
#pragma once

#include <sys/socket.h>

namespace nuvrel_core::mcp::builtin {

// An IPv4 or IPv6 socket address; any other family is not public. An IPv4 address inside IPv6
// (mapped, the well-known NAT64 prefix, 6to4) is judged as that IPv4 address.
bool is_public_address(const sockaddr* address);

}  // namespace nuvrel_core::mcp::builtin
