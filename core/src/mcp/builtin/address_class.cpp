#include "mcp/builtin/address_class.hpp"

#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace nuvrel_core::mcp::builtin {
namespace {

struct V4Block {
    std::uint32_t base;
    int bits;
};

// Not public: this network, private, shared (carrier NAT), loopback, link-local, the private
// 172.16/12 and 192.168/16, multicast and everything from 240.0.0.0 up (broadcast included).
constexpr V4Block kNonPublicV4[] = {
    {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},
    {0xA9FE0000, 16}, {0xAC100000, 12}, {0xC0A80000, 16}, {0xE0000000, 3},
};

bool public_v4(std::uint32_t host_order) {
    for (const auto& block : kNonPublicV4) {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - block.bits);
        if ((host_order & mask) == block.base) return false;
    }
    return true;
}

std::uint32_t v4_at(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

bool public_v6(const std::uint8_t* a) {
    static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static constexpr std::uint8_t kNat64Prefix[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    static constexpr std::uint8_t kZero[12] = {};
    if (std::memcmp(a, kMappedPrefix, 12) == 0 || std::memcmp(a, kNat64Prefix, 12) == 0)
        return public_v4(v4_at(a + 12));
    // :: and ::1 first, then the deprecated IPv4-compatible form ::a.b.c.d.
    if (std::memcmp(a, kZero, 12) == 0) {
        const std::uint32_t low = v4_at(a + 12);
        if (low <= 1) return false;
        return public_v4(low);
    }
    if ((a[0] & 0xFE) == 0xFC) return false;                  // fc00::/7 unique local
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return false;  // fe80::/10 link-local
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return false;  // fec0::/10 site-local
    if (a[0] == 0xFF) return false;                           // multicast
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
