#include "mcp/builtin/address_class.hpp"

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace nuvrel_core::mcp::builtin {
namespace {

struct V4Block {
    std::uint32_t base;
    int bits;
};

// Globally reachable blocks inside the ranges below (anycast services), checked first.
constexpr V4Block kPublicV4Inside[] = {
    {0xC0000009, 32},  // 192.0.0.9 port control anycast
    {0xC000000A, 32},  // 192.0.0.10 traversal relay anycast
};

// Not globally reachable: this network, private, shared (carrier NAT), loopback, link-local,
// protocol assignments, documentation, benchmarking, the deprecated 6to4 relay anycast,
// multicast and everything from 240.0.0.0 up (broadcast included).
constexpr V4Block kNonPublicV4[] = {
    {0x00000000, 8},   // 0.0.0.0/8
    {0x0A000000, 8},   // 10.0.0.0/8
    {0x64400000, 10},  // 100.64.0.0/10
    {0x7F000000, 8},   // 127.0.0.0/8
    {0xA9FE0000, 16},  // 169.254.0.0/16
    {0xAC100000, 12},  // 172.16.0.0/12
    {0xC0000000, 24},  // 192.0.0.0/24
    {0xC0000200, 24},  // 192.0.2.0/24
    {0xC0586300, 24},  // 192.88.99.0/24
    {0xC0A80000, 16},  // 192.168.0.0/16
    {0xC6120000, 15},  // 198.18.0.0/15
    {0xC6336400, 24},  // 198.51.100.0/24
    {0xCB007100, 24},  // 203.0.113.0/24
    {0xE0000000, 3},   // 224.0.0.0/3: multicast, 240.0.0.0/4, 255.255.255.255
};

bool inside_v4(std::uint32_t host_order, const V4Block& block) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - block.bits);
    return (host_order & mask) == block.base;
}

bool public_v4(std::uint32_t host_order) {
    for (const auto& block : kPublicV4Inside)
        if (inside_v4(host_order, block)) return true;
    for (const auto& block : kNonPublicV4)
        if (inside_v4(host_order, block)) return false;
    return true;
}

std::uint32_t v4_at(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

struct V6Block {
    std::array<std::uint8_t, 16> base;
    int bits;
};

bool inside_v6(const std::uint8_t* a, const V6Block& block) {
    const int whole = block.bits / 8;
    if (std::memcmp(a, block.base.data(), static_cast<std::size_t>(whole)) != 0) return false;
    const int rest = block.bits % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (a[whole] & mask) == (block.base[static_cast<std::size_t>(whole)] & mask);
}

// Globally reachable blocks inside 2001::/23 (anycast services, AS112, overlay identifiers).
constexpr V6Block kPublicV6Inside[] = {
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, 128},  // 2001:1::1
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02}, 128},  // 2001:1::2
    {{0x20, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03}, 128},  // 2001:1::3
    {{0x20, 0x01, 0x00, 0x03}, 32},                                          // 2001:3::/32
    {{0x20, 0x01, 0x00, 0x04, 0x01, 0x12}, 48},                              // 2001:4:112::/48
    {{0x20, 0x01, 0x00, 0x20}, 28},                                          // 2001:20::/28
    {{0x20, 0x01, 0x00, 0x30}, 28},                                          // 2001:30::/28
};

// Not globally reachable inside global unicast (2000::/3): protocol assignments (Teredo,
// benchmarking, the old overlay identifiers), documentation.
constexpr V6Block kNonPublicV6[] = {
    {{0x20, 0x01, 0x00, 0x00}, 23},  // 2001::/23
    {{0x20, 0x01, 0x0D, 0xB8}, 32},  // 2001:db8::/32
    {{0x3F, 0xFF}, 20},              // 3fff::/20
};

constexpr V6Block kGlobalUnicast = {{0x20}, 3};
constexpr V6Block kMapped = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 96};
constexpr V6Block kNat64 = {{0, 0x64, 0xFF, 0x9B}, 96};
constexpr V6Block kSixToFour = {{0x20, 0x02}, 16};

bool public_v6(const std::uint8_t* a) {
    // An IPv4 address carried whole (mapped, the well-known translation prefix, 6to4) reaches
    // that IPv4 address.
    if (inside_v6(a, kMapped) || inside_v6(a, kNat64)) return public_v4(v4_at(a + 12));
    if (inside_v6(a, kSixToFour)) return public_v4(v4_at(a + 2));
    // Outside global unicast nothing is globally reachable: ::, ::1, the old IPv4-compatible
    // form, the local translation prefix 64:ff9b:1::/48, discard-only 100::/64, the SRv6 block
    // 5f00::/16, unique local, link- and site-local, multicast and the unassigned rest.
    if (!inside_v6(a, kGlobalUnicast)) return false;
    for (const auto& block : kPublicV6Inside)
        if (inside_v6(a, block)) return true;
    for (const auto& block : kNonPublicV6)
        if (inside_v6(a, block)) return false;
    return true;
}

}  // namespace

bool is_public_address(const sockaddr* address) {
    if (!address) return false;
    if (address->sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        return public_v4(ntohl(v4.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        return public_v6(v6.sin6_addr.s6_addr);
    }
    return false;
}

}  // namespace nuvrel_core::mcp::builtin
