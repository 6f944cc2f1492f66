// Which addresses an unasked fetch may reach: every kind that leads back to this machine or its
// networks is refused, in both families and in IPv4 written inside IPv6.
#include "mcp/builtin/address_class.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

namespace {

using nuvrel_core::mcp::builtin::is_public_address;

bool public_text(const std::string& text) {
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return is_public_address(reinterpret_cast<const sockaddr*>(&v4));
    }
    sockaddr_in6 v6{};
    // A mistyped table entry is reported here by its text. ASSERT_EQ cannot be used, since the
    // function returns a value.
    EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
    v6.sin6_family = AF_INET6;
    return is_public_address(reinterpret_cast<const sockaddr*>(&v6));
}

TEST(PublicAddress, OnlyAddressesOutsideThisMachineAndItsNetworks) {
    struct Case {
        const char* address;
        bool is_public;
    };
    const Case cases[] = {
        {"8.8.8.8", true},
        {"93.184.216.34", true},
        {"172.15.255.255", true},
        {"172.32.0.0", true},
        {"100.63.255.255", true},
        {"169.253.255.255", true},
        {"223.255.255.255", true},
        {"2606:4700::1111", true},
        {"::ffff:8.8.8.8", true},
        {"0.0.0.0", false},
        {"0.1.2.3", false},
        {"127.0.0.1", false},
        {"127.255.255.254", false},
        {"10.0.0.1", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"192.168.1.1", false},
        {"100.64.0.1", false},
        {"169.254.169.254", false},
        {"224.0.0.1", false},
        {"255.255.255.255", false},
        {"::", false},
        {"::1", false},
        {"fe80::1", false},
        {"febf::1", false},
        {"fec0::1", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"ff02::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:169.254.169.254", false},
        {"::127.0.0.1", false},
        {"64:ff9b::10.0.0.1", false},
        {"64:ff9b::8.8.8.8", true},
        // The rest of the special-purpose ranges that are not globally reachable.
        {"192.0.0.1", false},
        {"192.0.0.170", false},
        {"192.0.0.255", false},
        {"192.0.2.10", false},
        {"192.88.99.1", false},
        {"198.18.0.1", false},
        {"198.19.255.255", false},
        {"198.51.100.7", false},
        {"203.0.113.9", false},
        {"240.0.0.1", false},
        {"::ffff:198.18.0.1", false},
        {"64:ff9b::198.18.0.1", false},
        {"64:ff9b:1::a00:1", false},
        {"64:ff9b:1::808:808", false},
        {"100::1", false},
        {"2001::1", false},
        {"2001:0:4136:e378::1", false},
        {"2001:2::1", false},
        {"2001:10::1", false},
        {"2001:1ff::1", false},
        {"2001:db8::1", false},
        {"3fff::1", false},
        {"3fff:fff::1", false},
        {"5f00::1", false},
        {"2002:a00:1::1", false},
        {"2002:c0a8:101::1", false},
        {"::8.8.8.8", false},
        {"4000::1", false},
        // Globally reachable blocks beside or inside them.
        {"192.0.0.9", true},
        {"192.0.0.10", true},
        {"192.0.3.1", true},
        {"198.17.255.255", true},
        {"198.20.0.0", true},
        {"192.31.196.1", true},
        {"2001:1::1", true},
        {"2001:3::1", true},
        {"2001:4:112::1", true},
        {"2001:20::1", true},
        {"2001:30::1", true},
        {"2001:200::1", true},
        {"2001:db9::1", true},
        {"3fff:1000::1", true},
        {"2002:808:808::1", true},
        {"2a00:1450::1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(public_text(c.address), c.is_public) << c.address;

    // An address of neither IP family, or no address at all, counts as not public, so a caller
    // that cannot tell where a connection leads gets a refusal.
    sockaddr unix_family{};
    unix_family.sa_family = AF_UNIX;
    EXPECT_FALSE(is_public_address(&unix_family));
    EXPECT_FALSE(is_public_address(nullptr));
}

}  // namespace
