// The MCP client against the real @modelcontextprotocol/server-everything over stdio.
// The server announces capabilities this client does not know, sends notifications
// before its first response, asks us for our roots, and some tools answer with content
// kinds newer than protocol 2025-03-26: those items come through as the server sent them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "client_support.hpp"
#include "json/reader.hpp"
#include "mcp/client.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = nuvrel_core::json;
using nuvrel_core::mcp::ContentItem;
using nuvrel_core::mcp::McpClient;
using nuvrel_core::mcp::McpServerConfig;
using nuvrel_core::mcp::PromptDefinition;
using nuvrel_core::mcp::TransportType;

McpServerConfig everything_config() {
    McpServerConfig c;
    c.id = "everything";
    c.name = "Everything";
    c.transport = TransportType::stdio();
    c.command = mcp_test::node_path();
    c.args = {(mcp_test::test_npm_dir() / "@modelcontextprotocol/server-everything/dist/index.js")
                  .string(),
              "stdio"};
    return c;
}

bool has_tool(const McpClient& c, const std::string& name) {
    return std::any_of(c.tools().begin(), c.tools().end(),
                       [&](const auto& t) { return t.name == name; });
}

TEST(McpClientEverything, ListsCallsReadsAndStops) {
    SKIP_WITHOUT_NODE();
    ASSERT_TRUE(fs::exists(everything_config().args[0]))
        << "run scripts/setup (npm ci in core/tests/mcp/npm)";
    nuvrel_core::runtime::Runtime rt(2);
    auto connected = mcp_test::run(rt, McpClient::connect(everything_config()));
    ASSERT_TRUE(connected) << connected.error().display();
    auto client = *connected;
    const auto children = mcp_test::live_children();
    ASSERT_EQ(children.size(), 1u);
    const int pid = children[0];

    ASSERT_TRUE(client->server_info());
    EXPECT_FALSE(client->server_info()->name.empty());
    for (const char* tool : {"echo", "get-sum", "get-tiny-image", "get-resource-links"})
        EXPECT_TRUE(has_tool(*client, tool)) << tool;
    EXPECT_FALSE(client->resources().empty());
    EXPECT_FALSE(client->prompts().empty());

    const std::string message = "안녕 \"nuvrel\" 🚀";
    auto echo = mcp_test::run(
        rt, client->call_tool("echo", json::JsonValue::object({{"message", message}})));
    ASSERT_TRUE(echo) << echo.error().display();
    ASSERT_EQ(echo->content.size(), 1u);
    EXPECT_NE(echo->content[0].text.find(message), std::string::npos);

    auto sum = mcp_test::run(rt, client->call_tool("get-sum", *json::parse(R"({"a":2,"b":40})")));
    ASSERT_TRUE(sum) << sum.error().display();
    ASSERT_FALSE(sum->content.empty());
    EXPECT_NE(sum->content[0].text.find("42"), std::string::npos) << sum->content[0].text;

    auto image = mcp_test::run(rt, client->call_tool("get-tiny-image", json::JsonValue::object()));
    ASSERT_TRUE(image) << image.error().display();
    EXPECT_TRUE(std::any_of(image->content.begin(), image->content.end(), [](const ContentItem& c) {
        return c.kind == ContentItem::Kind::Image;
    }));

    // "resource_link" content came after 2025-03-26: carried as sent, beside the text items.
    auto links = mcp_test::run(
        rt, client->call_tool("get-resource-links", json::JsonValue::object({{"count", 2}})));
    ASSERT_TRUE(links) << links.error().display();
    std::size_t link_count = 0;
    for (const auto& item : links->content) {
        if (item.kind != ContentItem::Kind::Other) continue;
        EXPECT_EQ(item.raw["type"], json::JsonValue("resource_link"));
        EXPECT_FALSE(item.raw["uri"].string_or_empty().empty());
        EXPECT_FALSE(item.raw["name"].string_or_empty().empty());
        ++link_count;
    }
    EXPECT_EQ(link_count, 2u);
    EXPECT_TRUE(std::any_of(links->content.begin(), links->content.end(), [](const ContentItem& c) {
        return c.kind == ContentItem::Kind::Text;
    }));

    auto resource = mcp_test::run(rt, client->read_resource(client->resources().front().uri));
    ASSERT_TRUE(resource) << resource.error().display();
    ASSERT_FALSE(resource->contents.empty());
    EXPECT_EQ(resource->contents.front().uri, client->resources().front().uri);

    auto simple = std::find_if(
        client->prompts().begin(), client->prompts().end(), [](const PromptDefinition& p) {
            return !p.arguments || std::none_of(p.arguments->begin(), p.arguments->end(),
                                                [](const auto& a) { return a.required; });
        });
    ASSERT_NE(simple, client->prompts().end());
    auto prompt = mcp_test::run(rt, client->get_prompt(simple->name, {}));
    ASSERT_TRUE(prompt) << prompt.error().display();
    EXPECT_FALSE(prompt->messages.empty());

    // A wrong tool name: whichever way the server refuses, the client reports it.
    auto unknown = mcp_test::run(rt, client->call_tool("no-such-tool", json::JsonValue::object()));
    if (unknown) {
        EXPECT_TRUE(unknown->is_error);
    }

    // The server does not exit at the end of its input while its own timers run (the
    // time-out of its roots/list request, its task store): it gets the 5 s grace and
    // is then killed and reaped.
    auto start = std::chrono::steady_clock::now();
    rt.block_on(client->close());
    EXPECT_LT(mcp_test::seconds_since(start), 7.0);
    EXPECT_TRUE(mcp_test::eventually([&] { return mcp_test::process_gone(pid); }, 1s));
}

}  // namespace
