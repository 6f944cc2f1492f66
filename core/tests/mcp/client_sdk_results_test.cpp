// Results as the SDK's servers send them, over stdio and over Streamable HTTP: a result too large
// to carry fails its own call alone, with the limit, and the server answers the next call; items
// of kinds this client does not read reach the caller as the server sent them, beside the
// others; a resource whose size is -1 does not keep the server from starting.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "client_support.hpp"
#include "http_peer.hpp"
#include "json/reader.hpp"
#include "json/schema.hpp"
#include "json/writer.hpp"
#include "mcp/client.hpp"

namespace {

namespace json = nuvrel_core::json;
using nuvrel_core::json::JsonValue;
using nuvrel_core::mcp::ContentItem;
using nuvrel_core::mcp::McpClient;
using nuvrel_core::mcp::McpServerConfig;
using nuvrel_core::mcp::TransportType;

McpServerConfig stdio_config() {
    McpServerConfig c;
    c.id = "results";
    c.name = "Results";
    c.transport = TransportType::stdio();
    c.command = mcp_test::node_path();
    c.args = {mcp_test::fixture("sdk_results_server.mjs").string(),
              mcp_test::test_npm_dir().string(), "stdio"};
    return c;
}

McpServerConfig http_config(const std::string& base) {
    McpServerConfig c;
    c.id = "results";
    c.name = "Results";
    c.transport = TransportType::http(base + "mcp");
    return c;
}

// The items as the fixture sends them.
constexpr const char* kItems =
    R"([{"type":"text","text":"before"},)"
    R"({"type":"resource_link","uri":"test://static/resource/1","name":"Resource 1","mimeType":"text/plain"},)"
    R"({"type":"hologram","depth":3,"frames":[1,2]},)"
    R"({"type":"text","text":"after","annotations":{"priority":0.5}}])";

void expect_results_as_sent(nuvrel_core::runtime::Runtime& rt, const McpClient::Shared& client) {
    ASSERT_EQ(client->resources().size(), 1u);
    EXPECT_EQ(client->resources()[0].uri, "test://unsized");
    EXPECT_EQ(client->resources()[0].size, JsonValue(-1));

    auto items = mcp_test::run(rt, client->call_tool("items", JsonValue::object()));
    ASSERT_TRUE(items) << items.error().display();
    ASSERT_EQ(items->content.size(), 4u);
    using K = ContentItem::Kind;
    EXPECT_EQ(items->content[0].kind, K::Text);
    EXPECT_EQ(items->content[0].text, "before");
    EXPECT_EQ(items->content[1].kind, K::Other);
    EXPECT_EQ(items->content[2].kind, K::Other);
    EXPECT_EQ(items->content[3].kind, K::Text);
    EXPECT_EQ(items->content[3].text, "after");
    EXPECT_EQ(json::to_value(items->content), *json::parse(kItems));

    auto big = mcp_test::run(rt, client->call_tool("big", JsonValue::object({{"mib", 20}})));
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().display().find("응답이 너무 큽니다: 최대 16 MiB"), std::string::npos)
        << big.error().display();

    // The server goes on: the next call, and one just under the limit, are answered.
    auto next = mcp_test::run(rt, client->call_tool("items", JsonValue::object()));
    ASSERT_TRUE(next) << next.error().display();
    EXPECT_EQ(next->content.size(), 4u);
    auto large = mcp_test::run(rt, client->call_tool("big", JsonValue::object({{"mib", 12}})));
    ASSERT_TRUE(large) << large.error().display();
    ASSERT_EQ(large->content.size(), 1u);
    EXPECT_EQ(large->content[0].text.size(), 12u << 20);
}

TEST(McpClientSdkResults, StdioServer) {
    SKIP_WITHOUT_NODE();
    nuvrel_core::runtime::Runtime rt(2);
    auto connected = mcp_test::run(rt, McpClient::connect(stdio_config()));
    ASSERT_TRUE(connected) << connected.error().display();
    expect_results_as_sent(rt, *connected);
    rt.block_on((*connected)->close());
}

TEST(McpClientSdkResults, StreamableHttpServer) {
    SKIP_WITHOUT_NODE();
    mcp_test::HttpPeer peer("http", 0, "sdk_results_server.mjs");
    ASSERT_FALSE(peer.base().empty()) << peer.stderr_tail();
    nuvrel_core::runtime::Runtime rt(2);
    auto connected = mcp_test::run(rt, McpClient::connect(http_config(peer.base())));
    ASSERT_TRUE(connected) << connected.error().display();
    expect_results_as_sent(rt, *connected);
    rt.block_on((*connected)->close());
}

}  // namespace
