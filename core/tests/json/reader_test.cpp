/*
 * Pins down what the JSON reader accepts and the exact text and position of each error. Most tests
 * are tables of input and expected outcome, run through parse and, on success, back through the
 * writer, so one string covers both the value and the fault. The rest look at number kinds, the
 * nesting limit, repeated keys, UTF-8 checks and the byte-list path, which is held against the
 * outcome of plain parse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "json/reader.hpp"
#include "json/schema.hpp"
#include "json/writer.hpp"

using namespace nuvrel_core::json;

namespace {

// Folds success and failure into one string: the "ok " prefix keeps a value that was read from
// being mistaken for an error text.
std::string outcome(std::string_view text) {
    auto r = parse(text);
    return r ? "ok " + to_string(*r) : r.error().display();
}

struct Row {
    const char* text;
    const char* expected;
};

void run_table(const std::vector<Row>& rows) {
    for (const auto& row : rows)
        EXPECT_EQ(outcome(row.text), row.expected) << "input: " << row.text;
}

}  // namespace

TEST(JsonReader, EofFamily) {
    run_table({
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[1,\n", "EOF while parsing a value at line 2 column 0"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
    });
}

TEST(JsonReader, PunctuationFamily) {
    run_table({
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[] 1", "trailing characters at line 1 column 4"},
        {"{}\n\n  x", "trailing characters at line 3 column 3"},
    });
}

// A syntax fault is placed at the byte that breaks the rule, as with the 1 in "01" at column 2. A
// number out of range is known only once it has been read whole, so "1e400" is reported at its
// last digit, column 5.
TEST(JsonReader, ValueFamily) {
    run_table({
        {"x", "expected value at line 1 column 1"},
        {"[,1]", "expected value at line 1 column 2"},
        {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
        {"+1", "expected value at line 1 column 1"},
        {"tRue", "expected ident at line 1 column 2"},
        {"nulx", "expected ident at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1e999]", "number out of range at line 1 column 7"},
    });
}

// Positions follow the moment a fault is found. A bad hex digit stops at that digit, but a second
// escape that is no low surrogate must be read whole first, hence column 13. Invalid UTF-8 is
// reported at the closing quote: the bad byte in the seventh row is column 2, the error says 3.
TEST(JsonReader, StringFamily) {
    run_table({
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\\uZZZZ\"", "invalid escape at line 1 column 4"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xC3\"", "invalid unicode code point at line 1 column 3"},
    });
}

TEST(JsonReader, NumbersKeepTheirKind) {
    auto v = parse(
        "[0, 18446744073709551615, -1, -9223372036854775808, -0, 1.0, 1e2, 18446744073709551616]");
    ASSERT_TRUE(v);
    const auto& a = *v->as_array();
    EXPECT_TRUE(a[0].is_u64());
    EXPECT_EQ(a[1].as_u64(), 18446744073709551615ULL);
    EXPECT_TRUE(a[2].is_i64());
    EXPECT_EQ(a[3].as_i64(), INT64_MIN);
    // An integer zero has no sign, so -0 has to become a double to be written back as -0.0.
    ASSERT_TRUE(a[4].is_f64());
    EXPECT_TRUE(std::signbit(*a[4].as_f64()));
    EXPECT_TRUE(a[5].is_f64());
    EXPECT_TRUE(a[6].is_f64());
    EXPECT_TRUE(a[7].is_f64());
    // The last element is one above the largest 64-bit unsigned value, so it falls back to a
    // double and comes out rounded.
    EXPECT_EQ(
        to_string(*v),
        "[0,18446744073709551615,-1,-9223372036854775808,-0.0,1.0,100.0,1.8446744073709552e+19]");
    // Too small a number rounds to zero, whereas too large a one, such as 1e400, is an error.
    auto tiny = parse("1e-400");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(*tiny->as_f64(), 0.0);
}

// The 128th open bracket is refused as it is met, before anything inside it is read.
TEST(JsonReader, DepthLimit) {
    auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(parse(nested(127)));
    EXPECT_EQ(outcome(nested(128)), "recursion limit exceeded at line 1 column 128");
    // Objects count the same way.
    std::string objs;
    // Each level adds five bytes, so the 128th brace is byte 127 * 5 + 1 = 636, the column
    // expected below.
    for (int i = 0; i < 128; ++i)
        objs += "{\"a\":";
    objs += "1" + std::string(128, '}');
    EXPECT_EQ(outcome(objs), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, DuplicateKeysInValueKeepTheLater) {
    EXPECT_EQ(outcome(R"({"b":1,"a":2,"b":3})"), R"(ok {"a":2,"b":3})");
}

TEST(JsonReader, UniqueKeyParseRefusesAKeyGivenTwiceAtAnyDepth) {
    struct Row {
        std::string_view text;
        std::string_view expected;
    };
    // Keys are compared within one object only, which is why the last row passes with "a" at two
    // depths. The fault is raised at the repeated key, before its value: in the first row column
    // 16 is that key's closing quote.
    const Row rows[] = {
        {R"({"b":1,"a":2,"b":3})", "duplicate field `b` at line 1 column 16"},
        {R"({"x":[{"c":1,"c":2}]})", "duplicate field `c` at line 1 column 16"},
        // Escapes are compared after decoding.
        {R"({"a":1,"\u0061":2})", "duplicate field `a` at line 1 column 15"},
        {R"({"a":{"a":1},"b":{"a":2}})", "ok"},
    };
    for (const auto& row : rows) {
        auto r = parse_unique_keys(row.text);
        EXPECT_EQ(r ? std::string("ok") : r.error().display(), row.expected) << row.text;
    }
}

TEST(JsonReader, WhitespaceIsOnlyTheFourCharacters) {
    EXPECT_EQ(outcome(" \t\r\n{} \n"), "ok {}");
    EXPECT_EQ(outcome("\f{}"), "expected value at line 1 column 1");
}

// The last two escapes are a surrogate pair and must join into one code point, U+1F600, written as
// four UTF-8 bytes rather than two sequences of three.
TEST(JsonReader, StringEscapesDecode) {
    auto v = parse(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v->as_string(), "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonReader, Utf8Validation) {
    EXPECT_TRUE(is_valid_utf8("plain ascii and \xC3\xA9 and \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC0\x80"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("abcdefgh\xE9xyz"));   // latin-1
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF
}

// A list of byte values is read into bytes; any other array, or any fault, reads exactly as
// parse reads it: the same value, or the same error at the same position.
TEST(JsonReader, ByteListsAreBytesAndEverythingElseReadsAsParseDoes) {
    struct Row {
        std::string_view text;
        bool bytes;
    };
    const Row rows[] = {
        // Lists of bytes, whatever the spacing.
        {"[]", true},
        {"[0,255,7,10,100]", true},
        {" [ 1 ,\n2 ] ", true},
        // Numbers that are no byte, and other values, from the first element or later.
        {"[256]", false},
        {"[1,2,1000]", false},
        {"[-0]", false},
        {"[1,-1]", false},
        {"[1.0]", false},
        {"[2e0]", false},
        {"[1,\"a\",[2,{\"k\":3}]]", false},
        // Faults, inside the list and after it.
        {"[01]", false},
        {"[1,007]", false},
        {"[1,2", false},
        {"[1,]", false},
        {"[1 2]", false},
        {"[1,2x]", false},
        {"[3,x]", false},
        {"[3,1e999]", false},
        {"[1] 2", false},
    };
    for (const auto& row : rows) {
        TextReader r(row.text);
        // Moves past leading white space first, which the third row needs before its bracket.
        r.peek_ws();
        std::vector<uint8_t> bytes;
        JsonValue list;
        bool is_bytes = false;
        // The list read stops at its closing bracket; end_document is what refuses the 2 in "[1]
        // 2".
        bool ok = r.read_byte_list(bytes, list, is_bytes) && r.end_document();
        std::string got;
        if (!ok) {
            // Settles the position before the error is shown, so that it can be compared with the
            // one parse gives.
            r.fix_position();
            got = r.error().display();
        } else {
            EXPECT_EQ(is_bytes, row.bytes) << row.text;
            got = "ok " + (is_bytes ? byte_array_to_string(bytes) : to_string(list));
            // In "[1,2,1000]" two elements pass as bytes before the third does not. They must end
            // up in the list, with none left behind in bytes.
            if (!is_bytes) {
                EXPECT_TRUE(bytes.empty()) << row.text;
            }
        }
        EXPECT_EQ(got, outcome(row.text)) << row.text;
    }
}
