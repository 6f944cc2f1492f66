// The protocol records against a real MCP server: @modelcontextprotocol/server-everything
// (pinned in core/tests/mcp/npm, installed by scripts/setup) spoken to over stdio.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "../test_services.hpp"
#include "json/reader.hpp"
#include "json/schema.hpp"
#include "mcp/protocol/initialize.hpp"
#include "mcp/protocol/jsonrpc.hpp"
#include "mcp/protocol/prompts.hpp"
#include "mcp/protocol/resources.hpp"
#include "mcp/protocol/tools.hpp"
#include "stdio_peer.hpp"

namespace fs = std::filesystem;
namespace json = nuvrel_core::json;
using namespace nuvrel_core::mcp;

namespace {

// The `result` of a successful response read as T; a test failure otherwise.
template <class T>
std::optional<T> result_as(const std::optional<JsonRpcResponse>& resp, const char* what) {
    // No response gives an empty optional with no failure recorded here, so each caller has to
    // assert on what it gets back before reading it.
    if (!resp) return std::nullopt;
    // The error is looked at first, so a response that carries both members counts as an error.
    if (resp->error) {
        ADD_FAILURE() << what << " answered error " << resp->error->code << ": "
                      << resp->error->message;
        return std::nullopt;
    }
    // A `result` of JSON null reads as absent, so a null answer ends up here as well.
    if (!resp->result) {
        ADD_FAILURE() << what << " answered without a result";
        return std::nullopt;
    }
    // The envelope has been read by now; this second step checks the payload against T, and a
    // mismatch prints the raw JSON next to the reason.
    auto r = json::from_value<T>(*resp->result);
    if (!r) {
        ADD_FAILURE() << what << " result does not read: " << r.error().display() << "\n"
                      << json::to_string(*resp->result);
        return std::nullopt;
    }
    return std::move(*r);
}

}  // namespace

// The steps follow the protocol's order: initialize, the initialized notification, then lists and
// calls. Each step uses names or URIs found by the one before, which is why most checks on the way
// are ASSERTs. At the end, every line the peer collected is read again as an envelope.
TEST(EverythingServer, RealMessagesReadIntoTheRecords) {
    auto node = mcp_test::find_on_path("node");
    NUVREL_NEED_SERVICE(node.has_value(), "node");
    const fs::path server =
        mcp_test::test_npm_dir() / "@modelcontextprotocol/server-everything/dist/index.js";
    ASSERT_TRUE(fs::exists(server))
        << server << " is missing; run scripts/setup (npm ci in core/tests/mcp/npm)";

    mcp_test::StdioPeer peer(
        ChildSpec{node->string(), {server.string(), "stdio"}, {}, std::nullopt});

    InitializeParams init{"2025-03-26", ClientCapabilities{RootsCapability{true}, std::nullopt},
                          ClientInfo{"nuvrel-tests", "0"}};
    auto hello =
        result_as<InitializeResult>(peer.request("initialize", json::to_value(init)), "initialize");
    ASSERT_TRUE(hello);
    EXPECT_FALSE(hello->protocol_version.empty());
    EXPECT_FALSE(hello->server_info.name.empty());
    EXPECT_FALSE(hello->server_info.version.empty());
    ASSERT_TRUE(hello->capabilities.tools);
    EXPECT_TRUE(hello->capabilities.prompts);
    EXPECT_TRUE(hello->capabilities.resources);
    // Written back for the page, straight to text.
    EXPECT_EQ(json::write(hello->server_info).rfind(R"({"name":)", 0), 0u);
    // A notification gets no reply, so nothing is awaited; it has to come after the initialize
    // answer and before the ordinary requests.
    peer.notify("notifications/initialized");

    std::vector<ToolDefinition> tools;
    std::optional<std::string> cursor;
    // The first request has no params at all. Each later one sends back the cursor of the page
    // before, and a page without `next_cursor` ends the loop: with two pages, the calls carry
    // nothing and then {"cursor": "..."}.
    do {
        std::optional<json::JsonValue> params;
        if (cursor) params = json::JsonValue::object({{"cursor", *cursor}});
        auto page = result_as<ToolsListResult>(peer.request("tools/list", params), "tools/list");
        ASSERT_TRUE(page);
        tools.insert(tools.end(), page->tools.begin(), page->tools.end());
        cursor = page->next_cursor;
    } while (cursor);
    // The search runs over the tools of all pages, as echo need not be on the first one.
    auto echo = std::find_if(tools.begin(), tools.end(),
                             [](const ToolDefinition& t) { return t.name == "echo"; });
    ASSERT_NE(echo, tools.end()) << "no echo tool among " << tools.size();
    EXPECT_TRUE(echo->input_schema.is_object());
    EXPECT_TRUE(echo->input_schema["properties"].contains("message"));

    auto prompts = result_as<PromptsListResult>(peer.request("prompts/list"), "prompts/list");
    ASSERT_TRUE(prompts);
    ASSERT_FALSE(prompts->prompts.empty());
    // A prompt that needs no argument can be asked for with an empty map.
    auto simple = std::find_if(
        prompts->prompts.begin(), prompts->prompts.end(), [](const PromptDefinition& p) {
            // An absent argument list and an empty one both qualify, since none_of is true for an
            // empty range.
            return !p.arguments || std::none_of(p.arguments->begin(), p.arguments->end(),
                                                [](const PromptArgument& a) { return a.required; });
        });
    ASSERT_NE(simple, prompts->prompts.end());
    auto get = result_as<PromptGetResult>(
        peer.request("prompts/get", json::to_value(PromptGetParams{simple->name, {}})),
        "prompts/get");
    ASSERT_TRUE(get);
    EXPECT_FALSE(get->messages.empty());

    auto resources =
        result_as<ResourcesListResult>(peer.request("resources/list"), "resources/list");
    ASSERT_TRUE(resources);
    ASSERT_FALSE(resources->resources.empty());
    auto read = result_as<ResourceReadResult>(
        peer.request("resources/read",
                     json::to_value(ResourceReadParams{resources->resources.front().uri})),
        "resources/read");
    ASSERT_TRUE(read);
    ASSERT_FALSE(read->contents.empty());
    EXPECT_EQ(read->contents.front().uri, resources->resources.front().uri);

    // Multi-byte UTF-8, quotes, a tab and a backslash have to survive escaping and unescaping in
    // both directions.
    const std::string message = "안녕 \"nuvrel\"\t\\ 🚀";
    ToolCallParams call{"echo", {{"message", json::JsonValue(message)}}};
    auto called =
        result_as<ToolCallResult>(peer.request("tools/call", json::to_value(call)), "tools/call");
    ASSERT_TRUE(called);
    EXPECT_FALSE(called->is_error);
    ASSERT_EQ(called->content.size(), 1u);
    EXPECT_EQ(called->content[0].kind, ContentItem::Kind::Text);
    // The server puts words of its own around the message, so this looks for the text inside the
    // answer and not for equality.
    EXPECT_NE(called->content[0].text.find(message), std::string::npos) << called->content[0].text;

    // The raw response is kept here, because result_as would record a failure for an error answer,
    // which is allowed in this case.
    auto unknown = peer.request("tools/call", json::to_value(ToolCallParams{"no-such-tool", {}}));
    ASSERT_TRUE(unknown);
    // Either a JSON-RPC error or a tool result flagged as an error; both must read.
    if (unknown->result) {
        auto r = json::from_value<ToolCallResult>(*unknown->result);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_TRUE(r->is_error);
    } else {
        ASSERT_TRUE(unknown->error);
    }

    // Every line the server wrote is one of the envelope records.
    ASSERT_FALSE(peer.lines().empty());
    for (const auto& line : peer.lines()) {
        // Only the trace is cut to 300 bytes; the whole line is parsed below.
        SCOPED_TRACE(line.substr(0, 300));
        auto v = json::parse(line);
        ASSERT_TRUE(v) << v.error().display();
        ASSERT_TRUE(v->is_object());
        // The order of these branches matters: the notification reader skips an `id` member, so
        // testing for `method` alone first would let a request pass as a notification. What has no
        // `method` must read as a response.
        if (v->contains("method") && v->contains("id")) {
            auto r = json::read<JsonRpcRequest>(line);
            EXPECT_TRUE(r) << r.error().display();
        } else if (v->contains("method")) {
            auto r = json::read<JsonRpcNotification>(line);
            EXPECT_TRUE(r) << r.error().display();
        } else {
            auto r = json::read<JsonRpcResponse>(line);
            EXPECT_TRUE(r) << r.error().display();
        }
    }

    // The exit status is not checked, only that the child is gone after terminate.
    int status = peer.child().terminate(std::chrono::seconds(5));
    (void)status;
    EXPECT_TRUE(peer.child().exited());
}
