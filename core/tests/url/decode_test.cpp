// The URL text rules the servers and the OAuth redirect read requests by: both percent-decoding
// rules, case-blind comparison of ASCII only, and request targets with their query values.
#include <gtest/gtest.h>

#include "url/ascii.hpp"
#include "url/decode.hpp"
#include "url/request_target.hpp"

namespace nuvrel_core::url {
namespace {

TEST(UrlDecode, PlusIsKeptByTheUrlRuleAndASpaceByTheFormRule) {
    struct Case {
        std::string_view text, percent, form;
    };
    const Case cases[] = {
        {"a+b%20c", "a+b c", "a b c"},
        {"%e2%82%AC", "\xe2\x82\xac", "\xe2\x82\xac"},  // either case of hex digits
        {"100%", "100%", "100%"},                       // no digits after it: kept
        {"%4", "%4", "%4"},
        {"%zz+", "%zz+", "%zz "},
        {"%2B", "+", "+"},  // an escaped plus is a plus in both
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.text), c.percent) << c.text;
        EXPECT_EQ(form_decode(c.text), c.form) << c.text;
    }
}

TEST(UrlAscii, CaseIsIgnoredForAsciiLettersOnly) {
    static_assert(iequals("Host", "hOST"));
    static_assert(!iequals("host", "hosts"));
    static_assert(!iequals("\xc4", "\xe4"));  // Latin-1's Ä and ä are other bytes
    static_assert(!iequals("[", "{"));        // 0x5B and 0x7B differ by the case bit too
    static_assert(hex_value('f') == 15 && hex_value('A') == 10 && hex_value('9') == 9);
    static_assert(hex_value('g') == -1 && hex_value('\0') == -1);
}

TEST(UrlRequestTarget, OriginAndAbsoluteFormsSplitIntoTheirParts) {
    auto origin = split_target("/ws?secret=a%2Bb&label=mini+1");
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->authority, "");
    EXPECT_EQ(origin->path, "/ws");
    EXPECT_EQ(query_param(origin->query, "secret"), "a+b");
    EXPECT_EQ(query_param(origin->query, "label"), "mini 1");
    EXPECT_EQ(query_param(origin->query, "other"), std::nullopt);
    EXPECT_EQ(query_param("flag&flag=2", "flag"), "");  // the first one, without "="

    auto absolute = split_target("HTTP://127.0.0.1:8080");
    ASSERT_TRUE(absolute);
    EXPECT_EQ(absolute->authority, "127.0.0.1:8080");
    EXPECT_EQ(absolute->path, "/");
    auto websocket = split_target("ws://localhost:1/ws?x=1");
    ASSERT_TRUE(websocket);
    EXPECT_EQ(websocket->path, "/ws");
    EXPECT_EQ(websocket->query, "x=1");

    for (std::string_view refused : {"ftp://h/", "http:///x", "http://h?x=1", "*", "h/x"})
        EXPECT_FALSE(split_target(refused)) << refused;
}

}  // namespace
}  // namespace nuvrel_core::url
