// A huge value quoted in an error text comes back as its beginning and its length, never cut
// inside a character; the reader's texts quote that way too.
#include "json/excerpt.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"
#include "json/schema.hpp"

namespace {

using nuvrel_core::json::excerpt;

TEST(Excerpt, KeepsShortValuesAndCutsLongOnesAtACharacter) {
    EXPECT_EQ(excerpt(""), "");
    EXPECT_EQ(excerpt(std::string(256, 'a')), std::string(256, 'a'));
    EXPECT_EQ(excerpt(std::string(257, 'a')), std::string(256, 'a') + "…(총 257바이트)");
    // 255 ASCII bytes then a three-byte character that would straddle the limit.
    std::string straddling = std::string(255, 'a') + "\xED\x95\x9C" + "b";
    EXPECT_EQ(excerpt(straddling), std::string(255, 'a') + "…(총 259바이트)");
    EXPECT_EQ(excerpt("abcdef", 3), "abc…(총 6바이트)");
}

TEST(Excerpt, ReaderErrorsQuoteAHugeStringByItsBeginning) {
    const std::string huge(1 << 20, 'x');
    auto read = nuvrel_core::json::read<std::uint64_t>("\"" + huge + "\"");
    ASSERT_FALSE(read);
    const std::string text = read.error().display();
    EXPECT_LT(text.size(), 400u) << text.substr(0, 400);
    EXPECT_NE(text.find("string \"" + std::string(256, 'x') + "…(총 1048576바이트)\""),
              std::string::npos)
        << text.substr(0, 400);
}

}  // namespace
