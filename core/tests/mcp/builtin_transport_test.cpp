// The built-in transport over an in-process handler, and the client connected through it.

#include "mcp/transport/builtin.hpp"

#include <gtest/gtest.h>

#include "client_support.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/client.hpp"
#include "program_version.hpp"
#include "test_handler.hpp"

namespace {

namespace json = nuvrel_core::json;
namespace rt = nuvrel_core::runtime;
using nuvrel_core::mcp::JsonRpcId;
using nuvrel_core::mcp::JsonRpcNotification;
using nuvrel_core::mcp::JsonRpcRequest;
using nuvrel_core::mcp::JsonRpcResponse;
using nuvrel_core::mcp::McpClient;
using nuvrel_core::mcp::McpServerConfig;
using nuvrel_core::mcp::TransportType;
using nuvrel_core::mcp::transport::BuiltinTransport;

// Sends requests straight to the transport, without a client, and waits for the result on the
// test's own runtime. The runtime is declared first, so it is destroyed after the transport.
class BuiltinTransportTest : public ::testing::Test {
protected:
    // The response as compact text, or "transport: " and the failure.
    std::string answer(JsonRpcId id, std::string method, std::optional<json::JsonValue> params) {
        JsonRpcRequest request{"2.0", std::move(id), std::move(method), std::move(params)};
        auto r = mcp_test::run(rt_, transport_.send_request(std::move(request)));
        // A JSON-RPC error inside a response still counts as an answer and is written as JSON. The
        // prefix marks requests that got no response at all.
        return r ? json::write(*r) : "transport: " + r.error().display();
    }

    rt::Runtime rt_{2};
    BuiltinTransport transport_{std::make_shared<mcp_test::SayHandler>()};
};

// Ids come back in the type they were sent, number or string. Where an error arises decides its
// form: inside the response for an unknown method or a failing tool, as a transport failure for
// parameters that can't be decoded.
TEST_F(BuiltinTransportTest, MethodsAreAnsweredFromTheHandler) {
    auto call = [](const char* text) { return json::parse(text).value(); };
    struct Case {
        JsonRpcId id;
        const char* method;
        std::optional<json::JsonValue> params;
        std::string expected;
    };
    // Method names are matched with case, so "Initialize" gets -32601, the JSON-RPC code for a
    // method not found. An unknown tool and a failing one both give -32000. The "break" row omits
    // arguments and still reaches its tool, whereas absent params or a numeric name fail before
    // one runs. The x delimiter is needed because the server name ends in a parenthesis followed
    // by a quote.
    const std::vector<Case> cases{
        {1, "initialize", std::nullopt,
         R"x({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{"listChanged":false}},)x"
         R"x("instructions":"says things","protocolVersion":"2025-03-26",)x"
         R"x("serverInfo":{"name":"Say (내장)","version":")x" +
             std::string(nuvrel_core::kProgramVersion) + R"x("}}})x"},
        {"t-2", "prompts/list", std::nullopt,
         R"({"jsonrpc":"2.0","id":"t-2","result":{"prompts":[]}})"},
        {3, "resources/list", std::nullopt,
         R"({"jsonrpc":"2.0","id":3,"result":{"resources":[]}})"},
        {4, "Initialize", std::nullopt,
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"지원하지 않는 메서드: Initialize"}})"},
        {5, "ping", std::nullopt,
         R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"지원하지 않는 메서드: ping"}})"},
        {6, "tools/call", call(R"({"name":"say","arguments":{"text":"안녕"}})"),
         R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"text":"안녕","type":"text"}],"isError":false}})"},
        {7, "tools/call", call(R"({"name":"nope","arguments":{}})"),
         R"({"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"알 수 없는 도구: nope"}})"},
        {8, "tools/call", call(R"({"name":"break"})"),
         R"({"jsonrpc":"2.0","id":8,"error":{"code":-32000,"message":"API 호출 실패: down"}})"},
        {9, "tools/call", std::nullopt,
         "transport: 트랜스포트 에러 (builtin): 직렬화 에러: invalid type: null, expected struct "
         "ToolCallParams"},
        {10, "tools/call", call(R"({"name":5,"arguments":{}})"),
         "transport: 트랜스포트 에러 (builtin): 직렬화 에러: invalid type: integer `5`, expected a "
         "string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(answer(c.id, c.method, c.params), c.expected);
    }
    auto tools = answer(11, "tools/list", std::nullopt);
    // Without a further page the key must be absent, not present as null.
    EXPECT_EQ(tools.find("nextCursor"), std::string::npos);
    EXPECT_NE(tools.find(R"("name":"break")"), std::string::npos);
    // A notification has no answer, so even an unknown method name is accepted.
    EXPECT_TRUE(mcp_test::run(rt_, transport_.send_notification(JsonRpcNotification::make("x"))));
}

// Connects a real client through the built-in transport and infers from its state which requests
// it made.
TEST_F(BuiltinTransportTest, TheClientConnectsWithoutNotifyingAndListsToolsOnly) {
    McpServerConfig config;
    config.id = "say-builtin";
    config.name = "Say";
    config.transport = TransportType::builtin("say");
    auto client = mcp_test::run(
        rt_, McpClient::connect_builtin(config, std::make_shared<mcp_test::SayHandler>()));
    // Ends the test before the client is dereferenced below.
    ASSERT_TRUE(client) << client.error().display();
    EXPECT_EQ((*client)->tools().size(), 2u);
    EXPECT_TRUE((*client)->resources().empty());
    // Ids are handed out in sequence, so 3 as the next one shows that connecting used two: nothing
    // was asked about resources.
    EXPECT_EQ((*client)->take_request_id(), 3);  // initialize 1, tools/list 2
    auto broken = mcp_test::run(rt_, (*client)->call_tool("break", json::JsonValue::object()));
    ASSERT_FALSE(broken);
    // The error from inside the response reaches the caller as a server error, with code and
    // message kept.
    EXPECT_EQ(broken.error().display(), "서버 에러 (code=-32000): API 호출 실패: down");
    // Arguments that are a number instead of an object fail in the transport, not in the tool.
    auto bad = mcp_test::run(rt_, (*client)->call_tool("say", json::JsonValue(3)));
    ASSERT_FALSE(bad);
    // Searching backwards from position 0 tests for a prefix, which leaves the rest of the message
    // open.
    EXPECT_EQ(bad.error().display().rfind("트랜스포트 에러 (builtin): 직렬화 에러: ", 0), 0u);
}

}  // namespace
