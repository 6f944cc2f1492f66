/*
 * Checks random identifiers and a string comparison. The generators are judged on large samples,
 * for shape, repeats and an even spread of symbols; the comparison is judged by its results, not
 * its timing.
 */
#include "runtime/ids.hpp"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>
#include <string>

namespace {

using namespace nuvrel_core::runtime;

TEST(Ids, UuidV4TextHasVersionAndVariantAndIsUnique) {
    static const std::regex shape(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = new_uuid_v4();
        ASSERT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(Ids, RandomAlphanumericUsesAllSixtyTwoSymbolsEvenly) {
    EXPECT_EQ(random_alphanumeric(0), "");
    const std::string text = random_alphanumeric(62 * 2000);
    ASSERT_EQ(text.size(), 62u * 2000u);
    std::array<int, 128> counts{};
    for (char c : text) {
        // Besides checking the symbol, this keeps the index below within the 128 counters. The
        // cast matters because isalnum is undefined for negative values other than EOF.
        ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << int(c);
        ++counts[static_cast<unsigned char>(c)];
    }
    // Expected 2000 each; a plain `byte % 62` would give the first eight symbols
    // about 2420 and the rest about 1940. Chi-square with 61 degrees of freedom
    // stays far below 140 for a uniform source.
    double chi = 0;
    int symbols = 0;
    for (int c = 0; c < 128; ++c) {
        if (!std::isalnum(c)) continue;
        ++symbols;
        // A symbol seen 2100 times adds 100 * 100 / 2000 = 5. The skewed counts described above
        // would add up to about 800, far past the limit.
        const double d = counts[c] - 2000.0;
        chi += d * d / 2000.0;
    }
    EXPECT_EQ(symbols, 62);
    EXPECT_LT(chi, 140.0);
    EXPECT_NE(random_alphanumeric(32), random_alphanumeric(32));
}

TEST(Ids, ConstantTimeEquals) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    for (const Case& c :
         {Case{"", "", true}, Case{"token", "token", true}, Case{"token", "tokeN", false},
          Case{"token", "token!", false}, Case{"Token", "token", false}, Case{"", "x", false}}) {
        EXPECT_EQ(constant_time_equals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    }
}

}  // namespace
