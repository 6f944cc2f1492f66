// What a card and the agent-request table keep of an agent's arguments: small ones whole, big
// ones cut everywhere they are big, always within a few KiB.
#include "relay/shown_value.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

namespace json = nuvrel_core::json;
using json::JsonValue;
using nuvrel_core::relay::kShownMembers;
using nuvrel_core::relay::shown_value;

JsonValue parsed(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : JsonValue();
}

std::string numbers(int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i)
        out += (i ? "," : "") + std::to_string(i);
    return out + "]";
}

// `text` between two pieces (built in steps: g++ 12 misreads the bounds of a chain of +).
std::string around(const char* before, const std::string& text, const char* after) {
    std::string out(before);
    out.append(text);
    out.append(after);
    return out;
}

std::string members(int n) {
    std::string out = "{";
    for (int i = 0; i < n; ++i)
        out += (i ? ",\"k" : "\"k") + std::to_string(100 + i) + "\":" + std::to_string(i);
    return out + "}";
}

TEST(ShownValueTest, KeepsSmallValuesAndCutsBigOnesWhereTheyAreBig) {
    const std::string long_text(1000, 'a');
    std::string cut(256, 'a');
    cut += "…(총 1000바이트)";
    std::string first32 = "[";
    for (std::size_t i = 0; i < kShownMembers; ++i)
        first32 += std::to_string(i) + ",";
    std::string first32_members = "{";
    for (std::size_t i = 0; i < kShownMembers; ++i)
        first32_members += "\"k" + std::to_string(100 + i) + "\":" + std::to_string(i) + ",";
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {R"({"name":"write","arguments":{"path":"/tmp/x","n":[1,2.5,true,null]}})",
         R"({"arguments":{"n":[1,2.5,true,null],"path":"/tmp/x"},"name":"write"})"},
        {around("\"", long_text, "\""), around("\"", cut, "\"")},
        {around("{\"", long_text, "\":1}"), around("{\"", cut, "\":1}")},
        {numbers(100), first32 + "\"…(총 100개)\"]"},
        {members(100), first32_members + "\"…\":\"(총 100개)\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 80));
        EXPECT_EQ(json::to_string(shown_value(parsed(c.in))), c.out);
    }
}

TEST(ShownValueTest, ManyBigTextsStopAtTheBudget) {
    // 32 x 32 texts of 1 KiB each: a megabyte, of which a few KiB are kept.
    std::string text = "[";
    for (int i = 0; i < 32; ++i) {
        text += i ? ",[" : "[";
        for (int j = 0; j < 32; ++j)
            text += (j ? ",\"" : "\"") + std::string(1024, 'x') + "\"";
        text += "]";
    }
    text += "]";
    const std::string shown = json::to_string(shown_value(parsed(text)));
    EXPECT_LE(shown.size(), 16u * 1024u);
    EXPECT_NE(shown.find("\"…(총 32개)\""), std::string::npos);
}

}  // namespace
