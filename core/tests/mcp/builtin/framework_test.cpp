// The shared pieces of the built-in servers: the handler's call lifetime, the error
// texts, the identity, and the percent-encoding and collectors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/schema.hpp"
#include "json/writer.hpp"
#include "mcp/builtin/handler.hpp"
#include "mcp/builtin/helpers.hpp"
#include "mcp/builtin/server_info.hpp"
#include "program_version.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"

namespace json = nuvrel_core::json;
namespace runtime = nuvrel_core::runtime;
using namespace nuvrel_core::mcp;
using namespace nuvrel_core::mcp::builtin;

namespace {

// Tests the pieces that the built-in servers share, with no network involved. The handler tests
// run real calls on a runtime and watch a live-instance counter that sits outside the handler. The
// helper tests feed literal JSON or argument maps to plain functions and compare the exact
// strings, lists or optionals that come back. JSON inputs pass through a helper that records a
// failure for malformed text and then returns a default value, so the test goes on instead of
// dereferencing an empty result.
json::JsonValue parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::JsonValue();
}

// Answers "echo" after a short pause, counting live instances.
class PausingHandler : public BuiltinHandler {
public:
    // The counter belongs to the test and must outlive the handler, because the destructor writes
    // to it as well.
    explicit PausingHandler(int* live) : live_(live) { ++*live_; }
    ~PausingHandler() override { --*live_; }
    std::string id() const override { return "pause"; }
    InitializeResult server_info() const override { return builtin_server_info("P", "p"); }
    std::vector<ToolDefinition> list_tools() const override { return {}; }

protected:
    // Both parameters are taken by value, so they live in the coroutine frame and stay valid
    // across the pause. The name is checked before the pause, so an unknown tool answers without
    // waiting.
    runtime::Task<ToolOutcome> run_tool(std::string name, ToolArguments args) const override {
        if (name != "echo") co_return BuiltinError::unknown_tool(name);
        co_await runtime::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(*live_, 1);  // still alive although the caller dropped its handle
        // A missing or non-string "text" gives an empty reply, not an error.
        co_return text_result(optional_string(args, "text").value_or(""));
    }

private:
    int* live_;
};

TEST(BuiltinHandler, CallKeepsHandlerAliveAfterLastHandleIsDropped) {
    runtime::Runtime rt(2);
    int live = 0;
    auto handler = std::make_shared<PausingHandler>(&live);
    // The call is made through the only handle, which is dropped on the next line. The count
    // staying at 1 shows that the pending task itself holds a reference to the handler.
    auto call = handler->call_tool("echo", {{"text", "hi"}});
    handler.reset();
    EXPECT_EQ(live, 1);
    // Moving the task in leaves the test with nothing that owns the handler, so the count can
    // reach 0 at the end while the outcome is still in scope.
    ToolOutcome out = rt.block_on(std::move(call));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->content.at(0).text, "hi");
    EXPECT_FALSE(out->is_error);
    EXPECT_EQ(live, 0);
}

TEST(BuiltinHandler, UnknownAndEmptyToolNamesKeepTheNameAsReceived) {
    runtime::Runtime rt(2);
    int live = 0;
    auto handler = std::make_shared<PausingHandler>(&live);
    // An empty name, another case and a trailing space are each unknown: names are compared
    // without trimming or case folding, and the error repeats them unchanged.
    for (std::string name : {"", "Echo", "echo "}) {
        ToolOutcome out = rt.block_on(handler->call_tool(name, {}));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().display(), "알 수 없는 도구: " + name);
    }
}

// The kind of error picks the prefix and the message follows as given. The braces in "HTTP 404 Not
// Found: {}" survive, so a message is not treated as a format string.
TEST(BuiltinError, DisplayPrefixes) {
    struct Case {
        BuiltinError error;
        const char* display;
    };
    const Case cases[] = {
        {BuiltinError::unknown_tool("x"), "알 수 없는 도구: x"},
        {BuiltinError::invalid_argument("command가 필요합니다"),
         "잘못된 인자: command가 필요합니다"},
        {BuiltinError::api_failed("HTTP 404 Not Found: {}"),
         "API 호출 실패: HTTP 404 Not Found: {}"},
        {BuiltinError::auth_required("t"), "인증 필요: t"},
        {BuiltinError::internal("i"), "내부 에러: i"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.display(), c.display);
}

TEST(BuiltinServerInfo, WrittenAsTheHandshakeAnswer) {
    InitializeResult info =
        builtin_server_info("System Tools (내장)", "Nuvrel 내장 시스템 유틸리티 MCP 서버");
    // The strings can be compared byte for byte because object keys are written sorted:
    // capabilities, instructions, protocolVersion, serverInfo. The version comes from the program
    // constant, so a release does not touch this test.
    EXPECT_EQ(json::to_string(json::to_value(info)),
              R"J({"capabilities":{"tools":{"listChanged":false}},)J"
              R"J("instructions":"Nuvrel 내장 시스템 유틸리티 MCP 서버",)J"
              R"J("protocolVersion":"2025-03-26",)J"
              R"J("serverInfo":{"name":"System Tools (내장)","version":")J" +
                  std::string(nuvrel_core::kProgramVersion) + R"J("}})J");
    // The id is derived from the key, "system" becoming "system-builtin", while the transport
    // keeps the bare key.
    McpServerConfig config = builtin_server_config("system", "System Tools");
    EXPECT_EQ(config.id, "system-builtin");
    EXPECT_EQ(config.transport, TransportType::builtin("system"));
    EXPECT_FALSE(config.command);
    EXPECT_FALSE(config.auto_start);
}

// Encoding works on bytes: the three UTF-8 bytes ED 95 9C become %ED%95%9C. A space turns into
// %20, not "+", and "%" itself is encoded, so a value must be encoded once only.
TEST(BuiltinHelpers, UrlEncode) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        {"a b", "a%20b"},
        {"A-z_0.9~", "A-z_0.9~"},
        {"a+b/c", "a%2Bb%2Fc"},
        {"\xED\x95\x9C", "%ED%95%9C"},
        {"?q=1&x#f", "%3Fq%3D1%26x%23f"},
        {"%", "%25"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(url_encode(c.in), c.out) << c.in;
}

TEST(BuiltinHelpers, CollectorsSkipWhatDoesNotFit) {
    EXPECT_EQ(collect_string_array(parse(R"(["a",1,null,"b"])")),
              (std::vector<std::string>{"a", "b"}));
    // An object where an array is expected gives an empty list, not an error.
    EXPECT_TRUE(collect_string_array(parse(R"({"a":"b"})")).empty());
    // A label needs a string "name". The empty string is one and is kept, so five elements give
    // two names.
    EXPECT_EQ(collect_label_names(parse(R"([{"name":"bug"},{"name":3},"x",{"id":1},{"name":""}])")),
              (std::vector<std::string>{"bug", ""}));
    // The trailing space of "Hi " is kept, so the pieces can be joined without adding separators.
    EXPECT_EQ(collect_rich_text(
                  parse(R"([{"plain_text":"Hi "},{"plain_text":null},{"plain_text":"there"}])")),
              (std::vector<std::string>{"Hi ", "there"}));
}

TEST(BuiltinHelpers, FormatAttendeesAndDriveOwners) {
    // An entry needs a non-empty email. A missing responseStatus reads as needsAction, but one
    // that is present and empty stays empty, hence "b@x ()".
    EXPECT_EQ(
        format_attendees(parse(
            R"([{"email":"a@x"},{"email":""},{"responseStatus":"accepted"},)"
            R"({"email":"b@x","responseStatus":""},{"email":"c@x","responseStatus":"declined"},7])")),
        (std::vector<std::string>{"  - a@x (needsAction)", "  - b@x ()", "  - c@x (declined)"}));
    EXPECT_TRUE(format_attendees(parse("[]")).empty());
    // The address is what an owner needs. Without a display name the line starts with a space; a
    // name without an address is dropped.
    EXPECT_EQ(
        format_drive_owners(parse(
            R"([{"emailAddress":"a@x"},{"displayName":"N"},{"emailAddress":"b@x","displayName":"B"}])")),
        (std::vector<std::string>{" <a@x>", "B <b@x>"}));
}

TEST(BuiltinHelpers, ArgumentReaders) {
    ToolArguments args{{"s", "x"},
                       {"n", 5},
                       {"neg", -5},
                       {"frac", 1.5},
                       {"str_n", "10"},
                       {"b", true},
                       {"arr", json::JsonValue::array()},
                       {"obj", json::JsonValue::object()}};
    EXPECT_EQ(*required_string(args, "s", "s가 필요합니다"), "x");
    // A value of the wrong type counts as missing, and the caller's own message follows the
    // prefix.
    auto missing = required_string(args, "n", "n이 필요합니다");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "잘못된 인자: n이 필요합니다");
    // Only a non-negative integer is a count. -5, 1.5 and "10" give no value, which lets a tool
    // fall back to its default.
    EXPECT_EQ(optional_count(args, "n"), 5u);
    EXPECT_FALSE(optional_count(args, "neg"));
    EXPECT_FALSE(optional_count(args, "frac"));
    EXPECT_FALSE(optional_count(args, "str_n"));
    EXPECT_FALSE(optional_string(args, "n"));
    // Compared with true, since an optional holding false would also pass a plain truth check.
    EXPECT_EQ(optional_bool(args, "b"), true);
    EXPECT_FALSE(optional_bool(args, "s"));
    EXPECT_TRUE(optional_array(args, "arr"));
    EXPECT_FALSE(optional_array(args, "obj"));
    EXPECT_TRUE(optional_object(args, "obj"));
}

TEST(BuiltinHelpers, SchemaWrittenWithSortedKeys) {
    // Properties are passed in unsorted on purpose. "default", "items" and "enum" are written only
    // for the property that sets them.
    json::JsonValue schema = object_schema(
        {{.name = "timeout_secs",
          .type = "integer",
          .description = "t",
          .default_value = json::JsonValue(30)},
         {.name = "args", .type = "array", .description = "a", .items_type = "string"},
         {.name = "state", .type = "string", .description = "s", .enum_values = {"open", "all"}}},
        std::vector<std::string>{"command"});
    EXPECT_EQ(
        json::to_string(schema),
        R"({"properties":{"args":{"description":"a","items":{"type":"string"},"type":"array"},)"
        R"("state":{"description":"s","enum":["open","all"],"type":"string"},)"
        R"("timeout_secs":{"default":30,"description":"t","type":"integer"}},)"
        R"("required":["command"],"type":"object"})");
    // No list at all leaves out "required", while an empty list writes "required":[]. Callers
    // choose between the two.
    EXPECT_EQ(json::to_string(object_schema({}, std::nullopt)),
              R"({"properties":{},"type":"object"})");
    EXPECT_EQ(json::to_string(object_schema({}, std::vector<std::string>{})),
              R"({"properties":{},"required":[],"type":"object"})");
}

}  // namespace
