#include "framework/page_message.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace nuvrel_app_lib {
namespace {

namespace json = nuvrel_core::json;
using json::JsonValue;

// The message as one JSON text, or the error: what the transports made of it when they parsed
// the whole message into JSON values.
std::string as_parsed(std::string_view text, bool unique_keys) {
    auto v = unique_keys ? json::parse_unique_keys(text) : json::parse(text);
    if (!v) return v.error().display();
    if (v->is_object()) {
        // A missing or null `args` is an empty object.
        if (const JsonValue* args = v->get("args"); !args || args->is_null())
            (*v->as_object())["args"] = JsonValue::object();
    }
    return json::to_string(*v);
}

std::string as_read(std::string_view text, bool unique_keys) {
    auto m = read_page_message(text, unique_keys);
    if (!m) return m.error().display();
    JsonValue v = m->members;
    if (v.is_object()) (*v.as_object())["args"] = m->args.value();
    return json::to_string(v);
}

TEST(PageMessage, ReadsWhatJsonParseReadsWithTheSameErrorsAtTheSamePlaces) {
    const char* texts[] = {
        R"({"id":1,"cmd":"session_write","args":{"sessionId":"s","data":[104,105,10]}})",
        R"({"args":{"content":[0,255],"remotePath":"/x"},"cmd":"write_remote_file","id":2})",
        R"({"id":3,"cmd":"x","args":{"list":[1,"a",{"b":[2]}],"n":[],"big":[1,256]}})",
        R"({"id":4,"cmd":"x","args":null})",
        R"({"id":5,"cmd":"x"})",
        R"({"id":6,"cmd":"x","args":[1,2]})",
        R"({"id":7,"cmd":"x","args":"text"})",
        R"({"output":"consumed","session_id":"s","bytes":4096})",
        R"([1,2,3])",
        R"("just text")",
        // Keys given twice: refused in unique mode, the later wins otherwise.
        R"({"id":8,"cmd":"x","args":{"data":[1],"data":[2,3]}})",
        R"({"id":9,"cmd":"x","args":{"data":[1],"data":"x"}})",
        R"({"id":10,"cmd":"x","args":{"data":"x","data":[7]}})",
        R"({"id":11,"args":{"a":1},"cmd":"x","args":{"b":[2]}})",
        R"({"id":12,"id":13,"cmd":"x"})",
        R"({"id":14,"cmd":"x","args":{"o":{"k":1,"k":2}}})",
        // Faults inside and after a list of bytes.
        R"({"id":15,"cmd":"x","args":{"data":[1,2,]}})",
        R"({"id":16,"cmd":"x","args":{"data":[1,02]}})",
        R"({"id":17,"cmd":"x","args":{"data":[1,2})",
        R"({"id":18,"cmd":"x","args":{"data":[1 2]}})",
        R"({"id":19,"cmd":"x","args":{"data":[1,2]})",
        R"({"id":20,"cmd":"x","args":{"data":[1,2]}} x)",
        R"({"id":21,"cmd":"x","args":{"data":[1,2]}},)",
        "",
    };
    for (const char* text : texts) {
        for (bool unique : {true, false}) {
            EXPECT_EQ(as_read(text, unique), as_parsed(text, unique))
                << text << (unique ? " (unique keys)" : "");
        }
    }
}

TEST(PageMessage, ListsOfByteValuesAreHeldAsBytesUntilLookedAtAsJson) {
    auto m = read_page_message(
        R"({"id":1,"cmd":"x","args":{"data":[0,128,255],"more":[1,2],"list":[1,300],"n":5}})",
        true);
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->args.take_bytes("data"), (PageArgs::Bytes{0, 128, 255}));
    EXPECT_FALSE(m->args.contains("data"));  // taken
    EXPECT_EQ(m->args.take_bytes("list"), std::nullopt);
    EXPECT_EQ(m->args.take_bytes("n"), std::nullopt);
    EXPECT_EQ(m->args.array_elements(), 4u);
    // Looked at as JSON, a list is the array it was; it is then no longer bytes.
    EXPECT_EQ(m->args["more"], JsonValue::array({1, 2}));
    EXPECT_EQ(m->args.take_bytes("more"), std::nullopt);
    EXPECT_EQ(json::to_string(m->args.value()), R"({"list":[1,300],"more":[1,2],"n":5})");
}

TEST(PageMessage, TheIdOfACallThatDoesNotReadIsFoundWhenItComesFirst) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> id;
    } cases[] = {
        {R"({"id":7,"cmd":"open_in_browser","args":{"url":"a\ud800b"}})", 7},
        {R"( {"id" : 8, "cmd":)", 8},
        {R"({"cmd":"x","args":{"a":[1,2,{"b":null}]},"id":9,"tail":"\ud800"})", 9},
        {R"({"cmd":"x\ud800","id":6})", 6},  // a value only skipped is not looked into
        {R"({"id":"seven","cmd":"\ud800"})", std::nullopt},
        {R"([7])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        auto id = readable_message_id(c.text);
        ASSERT_EQ(id.has_value(), c.id.has_value()) << c.text;
        if (c.id) {
            EXPECT_EQ(id->as_u64(), c.id) << c.text;
        }
    }
}

}  // namespace
}  // namespace nuvrel_app_lib
