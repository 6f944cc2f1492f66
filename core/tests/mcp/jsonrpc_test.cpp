/*
 * Pins down the JSON text of JSON-RPC requests, responses and notifications in both directions:
 * which ids are accepted, the exact bytes written, which shapes can be read, and the wording and
 * position of errors. Reading goes either from an already parsed value or straight from text, and
 * the id tests hold both ways to the same result. Writing and reading are not mirror images: a
 * null `params` or `result` is read as absent, though a present null is written out. The expected
 * texts are compared whole, so a change of member order or error wording shows up here.
 */
#include "mcp/protocol/jsonrpc.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <unordered_set>

#include "support.hpp"

namespace json = nuvrel_core::json;
using namespace nuvrel_core::mcp;
using mcp_test::parse;

namespace {

// One id as JSON text and what it should become. `number` tells which of `n` and `s` is compared;
// when `ok` is false, none of the three is looked at.
struct IdCase {
    const char* text;
    bool ok;
    bool number;
    int64_t n;
    const char* s;
};

}  // namespace

// Integer first, then string; every other form is refused with one text.
TEST(JsonRpcId, BoundariesFromValueAndFromText) {
    // The integers are the ends of int64_t and the first values beyond them: 9223372036854775807
    // is an id, 9223372036854775808 is refused and not rounded. 1.0, 1e3 and -0 are refused for
    // their form, though their values are whole.
    const IdCase cases[] = {
        {"9223372036854775807", true, true, std::numeric_limits<int64_t>::max(), ""},
        {"-9223372036854775808", true, true, std::numeric_limits<int64_t>::min(), ""},
        {"0", true, true, 0, ""},
        {"-17", true, true, -17, ""},
        {"\"42\"", true, false, 0, "42"},
        {"\"\"", true, false, 0, ""},
        {"9223372036854775808", false, false, 0, ""},
        {"-9223372036854775809", false, false, 0, ""},
        {"1.0", false, false, 0, ""},
        {"1e3", false, false, 0, ""},
        {"-0", false, false, 0, ""},
        {"null", false, false, 0, ""},
        {"true", false, false, 0, ""},
        {"[1]", false, false, 0, ""},
        {"{\"id\":1}", false, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto from_value = json::from_value<JsonRpcId>(parse(c.text));
        // The same text is placed in a whole request, so the text reader meets the id in the
        // middle of a record.
        std::string req = std::string(R"({"jsonrpc":"2.0","id":)") + c.text + R"(,"method":"m"})";
        auto from_text = json::read<JsonRpcRequest>(req);
        if (!c.ok) {
            ASSERT_FALSE(from_value);
            EXPECT_EQ(from_value.error().display(),
                      "data did not match any variant of untagged enum JsonRpcId");
            ASSERT_FALSE(from_text);
            // `message` is the text without a position, which is why it can equal the error from a
            // parsed value.
            EXPECT_EQ(from_text.error().message,
                      "data did not match any variant of untagged enum JsonRpcId");
            continue;
        }
        ASSERT_TRUE(from_value) << from_value.error().display();
        ASSERT_TRUE(from_text) << from_text.error().display();
        EXPECT_EQ(from_text->id, *from_value);
        EXPECT_EQ(from_value->is_number(), c.number);
        if (c.number)
            EXPECT_EQ(from_value->number(), c.n);
        else
            EXPECT_EQ(from_value->string(), c.s);
        // Written back as the bare JSON value it came from.
        EXPECT_EQ(json::write(*from_value), c.text);
    }
}

// Equality and hash both take the kind into account: of 1, "1" and 1 again the set keeps two, so a
// reply with id "1" cannot match a request sent with 1.
TEST(JsonRpcId, NumberAndTextFormsAreDistinctKeys) {
    EXPECT_NE(JsonRpcId(42), JsonRpcId("42"));
    std::unordered_set<JsonRpcId> waiting{JsonRpcId(1), JsonRpcId("1"), JsonRpcId(1)};
    EXPECT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting.count(JsonRpcId("1")), 1u);
}

// Columns count from 1. In the first text, 1.0 fills columns 23 to 25 and the error names 25. In
// the second, null ends at column 26 and the error names 27, the closing brace.
TEST(JsonRpcId, MismatchInTextCarriesThePositionAfterTheValue) {
    EXPECT_EQ(mcp_test::text_error<JsonRpcRequest>(R"({"jsonrpc":"2.0","id":1.0,"method":"m"})"),
              "data did not match any variant of untagged enum JsonRpcId at line 1 column 25");
    EXPECT_EQ(mcp_test::text_error<JsonRpcResponse>(R"({"jsonrpc":"2.0","id":null})"),
              "data did not match any variant of untagged enum JsonRpcId at line 1 column 27");
}

// The record's own members keep a fixed order, while the keys of objects inside params, result and
// data come out sorted at every depth. Optional members that are absent are left out and not
// written as null.
TEST(JsonRpcWrite, CompactTextInDeclarationOrderWithSortedPayloads) {
    EXPECT_EQ(json::write(JsonRpcRequest::make(7, "tools/list")),
              R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})");
    // Null is a present value in params.
    EXPECT_EQ(json::write(JsonRpcRequest::make(-3, "x", json::JsonValue())),
              R"({"jsonrpc":"2.0","id":-3,"method":"x","params":null})");
    EXPECT_EQ(
        json::write(JsonRpcRequest::make(1, "m", parse(R"({"b":{"d":1,"c":"é\u0001\n"},"a":[]})"))),
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\",\"params\":{\"a\":[],\"b\":{\"c\":"
        "\"é\\u0001\\n\",\"d\":1}}}");
    EXPECT_EQ(
        json::write(JsonRpcResponse::success(JsonRpcId("a\"b\\"), parse(R"({"z":0,"y":[true]})"))),
        R"({"jsonrpc":"2.0","id":"a\"b\\","result":{"y":[true],"z":0}})");
    EXPECT_EQ(
        json::write(JsonRpcResponse::make_error(JsonRpcId(5), -32601, "Method not found: 도구")),
        R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"Method not found: 도구"}})");
    // The writer does not insist on exactly one of result and error: here neither is set, and in
    // the next case both are written.
    EXPECT_EQ(json::write(JsonRpcResponse{"2.0", JsonRpcId(1), std::nullopt, std::nullopt}),
              R"({"jsonrpc":"2.0","id":1})");
    JsonRpcResponse both{"2.0", JsonRpcId("r"), parse("1"),
                         JsonRpcError{-1, "m", parse(R"({"b":1,"a":2})")}};
    EXPECT_EQ(
        json::write(both),
        R"({"jsonrpc":"2.0","id":"r","result":1,"error":{"code":-1,"message":"m","data":{"a":2,"b":1}}})");
    EXPECT_EQ(json::write(JsonRpcNotification::make("notifications/initialized")),
              R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(json::write(JsonRpcNotification::make("n", parse("[]"))),
              R"({"jsonrpc":"2.0","method":"n","params":[]})");
}

TEST(JsonRpcRead, RequestForms) {
    // Null reads the same as a missing member, so a request written with a null `params` comes
    // back without one.
    auto null_params =
        json::read<JsonRpcRequest>(R"({"jsonrpc":"2.0","id":1,"method":"m","params":null})");
    ASSERT_TRUE(null_params);
    EXPECT_FALSE(null_params->params.has_value());

    // A repeated key inside params is the value's business: the later one wins.
    auto inner_dup = json::read<JsonRpcRequest>(
        R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"k":1,"k":2}})");
    ASSERT_TRUE(inner_dup);
    EXPECT_EQ(*inner_dup->params, parse(R"({"k":2})"));

    // A record may also be an array with the members in declaration order. The last one, params,
    // can be left off, so three elements are enough for a request.
    auto array3 = json::read<JsonRpcRequest>(R"(["2.0",9,"ping"])");
    ASSERT_TRUE(array3) << array3.error().display();
    EXPECT_EQ(*array3, JsonRpcRequest::make(9, "ping"));
    auto array4 = json::read<JsonRpcRequest>(R"(["2.0","s","m",{"a":1}])");
    ASSERT_TRUE(array4);
    EXPECT_EQ(array4->id, JsonRpcId("s"));
    EXPECT_EQ(*array4->params, parse(R"({"a":1})"));

    // Blanks around the record are allowed, and the version is stored as it came: "1.0" is no
    // error, so a caller that cares has to compare it.
    auto other_version =
        json::read<JsonRpcRequest>("  \t\r\n{\"jsonrpc\":\"1.0\",\"id\":1,\"method\":\"m\"}\n");
    ASSERT_TRUE(other_version);
    EXPECT_EQ(other_version->jsonrpc, "1.0");

    // Messages without their position. A repeated member of the record is an error, unlike a
    // repeated key inside params above. Too few array elements give a length error, but a fifth
    // one is reported as trailing characters, like a second record or stray text after the first.
    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {
        {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"m"})", "duplicate field `id`"},
        {R"({"jsonrpc":2,"id":1,"method":"m"})", "invalid type: integer `2`, expected a string"},
        {R"({"jsonrpc":"2.0","id":1})", "missing field `method`"},
        {R"({"id":1,"method":"m"})", "missing field `jsonrpc`"},
        {R"(["2.0",1])", "invalid length 2, expected struct JsonRpcRequest with 4 elements"},
        {R"(["2.0",1,"m",null,5])", "trailing characters"},
        {R"("2.0")", "invalid type: string \"2.0\", expected struct JsonRpcRequest"},
        {R"({"jsonrpc":"2.0","id":1,"method":"m"}{"jsonrpc":"2.0","id":2,"method":"m"})",
         "trailing characters"},
        {R"({"jsonrpc":"2.0","id":1,"method":"m"} x)", "trailing characters"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(mcp_test::text_message<JsonRpcRequest>(b.text), b.message);
    }
}

TEST(JsonRpcRead, NestingLimitCountsTheRecord) {
    // Puts `depth` nested arrays into params; the record's own braces add one level, so 127 arrays
    // make 128 levels and are refused.
    auto nested = [](int depth) {
        return std::string(R"({"jsonrpc":"2.0","id":1,"method":"m","params":)") +
               std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    auto ok = json::read<JsonRpcRequest>(nested(126));  // 127 levels with the record itself
    EXPECT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(mcp_test::text_message<JsonRpcRequest>(nested(127)), "recursion limit exceeded");
}

TEST(JsonRpcRead, ResponseForms) {
    // A null result leaves both members empty, and the response is still accepted; the reader
    // cannot tell it from one that had neither.
    auto null_result = json::read<JsonRpcResponse>(R"({"jsonrpc":"2.0","id":1,"result":null})");
    ASSERT_TRUE(null_result);
    EXPECT_FALSE(null_result->result);
    EXPECT_FALSE(null_result->error);

    // Both members are kept as they came, so the choice between them is left to the caller.
    auto both = json::read<JsonRpcResponse>(
        R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":-1,"message":"m"}})");
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->result);
    ASSERT_TRUE(both->error);
    EXPECT_EQ(both->error->code, -1);

    // Members the record does not know are skipped with everything nested in them, and the order
    // of members is free.
    auto extra = json::read<JsonRpcResponse>(
        R"({"method":{"deep":[1,{"x":null}]},"jsonrpc":"2.0","id":"7","result":[1]})");
    ASSERT_TRUE(extra) << extra.error().display();
    EXPECT_EQ(extra->id, JsonRpcId("7"));

    // The array form works for the nested error as well: the null stands for the missing result,
    // and [-5,"gone",{"b":0}] gives code, message and data.
    auto array = json::read<JsonRpcResponse>(R"(["2.0",3,null,[-5,"gone",{"b":0}]])");
    ASSERT_TRUE(array) << array.error().display();
    ASSERT_TRUE(array->error);
    EXPECT_EQ(*array->error, (JsonRpcError{-5, "gone", parse(R"({"b":0})")}));

    // A code of -32601.0 fails by its type, while 9223372036854775808 is an integer but one above
    // the largest int64_t, so it fails by its value. In array form the error needs all three
    // elements and the response all four, even where the last is optional in object form.
    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {
        {R"({"jsonrpc":"2.0","result":1})", "missing field `id`"},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601.0,"message":"m"}})",
         "invalid type: floating point `-32601.0`, expected i64"},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":9223372036854775808,"message":"m"}})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":5}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"jsonrpc":"2.0","id":1,"error":{"message":"m"}})", "missing field `code`"},
        {R"({"jsonrpc":"2.0","id":1,"error":"x"})",
         "invalid type: string \"x\", expected struct JsonRpcError"},
        {R"({"jsonrpc":"2.0","id":1,"error":[1,"m"]})",
         "invalid length 2, expected struct JsonRpcError with 3 elements"},
        {R"(["2.0",1,null])", "invalid length 3, expected struct JsonRpcResponse with 4 elements"},
        {R"({"jsonrpc":"2.0","id":1,"result":1,"result":2})", "duplicate field `result`"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(mcp_test::text_message<JsonRpcResponse>(b.text), b.message);
    }
    // A missing member is known only once the object ends, so the column is that of the closing
    // brace, 28.
    EXPECT_EQ(mcp_test::text_error<JsonRpcResponse>(R"({"jsonrpc":"2.0","result":1})"),
              "missing field `id` at line 1 column 28");
}

// The id is dropped without an error, and the record equals one that never had it. Code that sorts
// incoming messages therefore has to look for `id` before it reads a notification.
TEST(JsonRpcRead, NotificationSkipsAnIdMember) {
    auto n = json::read<JsonRpcNotification>(
        R"({"jsonrpc":"2.0","id":5,"method":"notifications/tools/list_changed"})");
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(*n, JsonRpcNotification::make("notifications/tools/list_changed"));
    auto array = json::read<JsonRpcNotification>(R"(["2.0","m"])");
    ASSERT_TRUE(array);
    EXPECT_FALSE(array->params);
    EXPECT_EQ(mcp_test::text_message<JsonRpcNotification>(R"(["2.0"])"),
              "invalid length 1, expected struct JsonRpcNotification with 3 elements");
}

// Takes values at the edge: the smallest int64_t as id and a tab in params, then a control
// character in a text id, code 0 and an empty message. None may be lost or taken for absent.
TEST(JsonRpcRead, WrittenMessagesReadBack) {
    const JsonRpcRequest req =
        JsonRpcRequest::make(std::numeric_limits<int64_t>::min(), "tools/call",
                             parse(R"({"name":"echo","arguments":{"message":"x\ty"}})"));
    auto r = json::read<JsonRpcRequest>(json::write(req));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, req);
    const JsonRpcResponse resp = JsonRpcResponse::make_error(JsonRpcId("\u0001id"), 0, "");
    auto p = json::read<JsonRpcResponse>(json::write(resp));
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, resp);
}
