/*
 * Checks the text the JSON writer produces and parses much of it again to confirm that values
 * survive the round trip. Numbers, strings and byte arrays go through functions that write into a
 * caller's string, while whole values go through the compact and pretty printers. The tests share
 * no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/reader.hpp"
#include "json/writer.hpp"

using namespace nuvrel_core::json;

namespace {
std::string f64(double v) {
    std::string s;
    write_f64(s, v);
    return s;
}
}  // namespace

// The rows fix where the notation switches: 1e15 is still written out in full and 1e16 gets an
// exponent, just as 0.00001 stays plain and 0.000001 becomes 1e-6. Whole numbers keep a ".0", and
// NaN and the infinities turn into null because JSON cannot spell them.
TEST(JsonWriter, DoubleLayout) {
    struct Row {
        double value;
        const char* text;
    } rows[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {800.0, "800.0"},
        {123.5, "123.5"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e17, "1.5e+17"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {12345678.9, "12345678.9"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(f64(row.value), row.text) << row.text;
}

// Compares exactly, without a tolerance, so the shortened text must still identify the same
// double, even for the smallest subnormal, 5e-324.
TEST(JsonWriter, DoublesReadBack) {
    for (double d :
         {0.1, 1e16, 1.5e-7, 123.5, 1.7976931348623157e308, 5e-324, 2.2250738585072014e-308}) {
        auto v = parse(f64(d));
        ASSERT_TRUE(v) << f64(d);
        EXPECT_EQ(*v->as_f64(), d);
    }
}

TEST(JsonWriter, StringEscapes) {
    std::string s;
    write_string(s, std::string("q\"b\\t\tc\x01n\nf\fr\rb\b/\x7f\xC3\xA9", 20));
    EXPECT_EQ(s, "\"q\\\"b\\\\t\\tc\\u0001n\\nf\\fr\\rb\\b/\x7f\xC3\xA9\"");
    auto back = parse(s);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->as_string(), std::string("q\"b\\t\tc\x01n\nf\fr\rb\b/\x7f\xC3\xA9", 20));
    std::string nul;
    // The explicit length keeps the leading NUL, which would otherwise end the view at zero
    // characters.
    write_string(nul, std::string_view("\0\x1f", 2));
    EXPECT_EQ(nul, "\"\\u0000\\u001f\"");
}

TEST(JsonWriter, ObjectsComeOutKeySorted) {
    // Keys sort by byte value: B (0x42), a (0x61), b (0x62), then the two-byte key starting with
    // 0xC3.
    auto v = parse(R"({"b":1,"a":{"d":[],"c":{}},"B":true,"\u00e9":null})");
    ASSERT_TRUE(v);
    EXPECT_EQ(to_string(*v), "{\"B\":true,\"a\":{\"c\":{},\"d\":[]},\"b\":1,\"\xC3\xA9\":null}");
}

TEST(JsonWriter, PrettyLayout) {
    auto v = parse(R"({"list":[1,{"x":[]}],"empty":{},"s":"t"})");
    ASSERT_TRUE(v);
    EXPECT_EQ(to_string_pretty(*v),
              "{\n"
              "  \"empty\": {},\n"
              "  \"list\": [\n"
              "    1,\n"
              "    {\n"
              "      \"x\": []\n"
              "    }\n"
              "  ],\n"
              "  \"s\": \"t\"\n"
              "}");
    EXPECT_EQ(to_string_pretty(JsonValue::array()), "[]");
    EXPECT_EQ(to_string_pretty(JsonValue(1.0)), "1.0");
}

TEST(JsonWriter, IntegersAndLiterals) {
    JsonValue v =
        JsonValue::array({JsonValue(uint64_t{18446744073709551615ULL}), JsonValue(int64_t{-42}),
                          JsonValue(0), JsonValue(true), JsonValue(false), JsonValue()});
    EXPECT_EQ(to_string(v), "[18446744073709551615,-42,0,true,false,null]");
}

TEST(JsonWriter, ByteArray) {
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    std::string out = "prefix";
    // The writer appends, so the six characters already in the string must survive and are skipped
    // before parsing.
    write_byte_array(out, all);
    ASSERT_EQ(out.substr(0, 6), "prefix");
    auto back = parse(std::string_view(out).substr(6));
    ASSERT_TRUE(back);
    const auto& a = *back->as_array();
    ASSERT_EQ(a.size(), 256u);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(a[i].as_u64(), static_cast<uint64_t>(i));
    EXPECT_EQ(byte_array_to_string({}), "[]");
    const uint8_t two[] = {0, 255};
    EXPECT_EQ(byte_array_to_string(two), "[0,255]");
}
