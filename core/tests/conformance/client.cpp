// Our MCP client as the conformance suite runs it for its client scenarios: the suite starts
// this program with its test server's URL as the last argument and names the scenario in
// MCP_CONFORMANCE_SCENARIO. Exits 0 when every step worked.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "mcp/client.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace core = nuvrel_core;
using core::json::JsonValue;
using core::mcp::McpClient;

core::runtime::Task<std::optional<std::string>> run(std::string url, std::string scenario) {
    core::mcp::McpServerConfig config;
    config.id = "conformance";
    config.name = "Conformance";
    config.transport = core::mcp::TransportType::http(std::move(url));
    auto connected = co_await McpClient::connect(config);
    if (!connected) co_return std::optional<std::string>(connected.error().display());
    auto client = *connected;
    std::optional<std::string> failure;
    if (scenario == "tools_call") {
        for (const auto& tool : client->tools()) {
            if (tool.name != "add_numbers") continue;
            // Named first: g++ 12 mishandles temporaries in a co_await's arguments.
            JsonValue arguments = JsonValue::object({{"a", 5}, {"b", 3}});
            std::string name = tool.name;
            auto result = co_await client->call_tool(std::move(name), std::move(arguments));
            if (!result) failure = result.error().display();
        }
    }
    co_await client->close();
    co_return failure;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <server url>\n", argv[0]);
        return 2;
    }
    const char* scenario = std::getenv("MCP_CONFORMANCE_SCENARIO");
    core::runtime::Runtime runtime(2);
    auto failure = runtime.block_on(run(argv[argc - 1], scenario ? scenario : ""));
    if (failure) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        return 1;
    }
    return 0;
}
