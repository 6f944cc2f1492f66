// A built-in tool server for what the agent's bridge carries: the length of a text argument, a
// reply of some MiB, and an answer after some milliseconds. All read-only, so they run unasked.
// Shared by the remote-access tests and the bridge bench.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "mcp/builtin/handler.hpp"
#include "mcp/builtin/server_info.hpp"
#include "runtime/time.hpp"

namespace bulk_tools {

class BulkHandler final : public nuvrel_core::mcp::builtin::BuiltinHandler {
public:
    std::string id() const override { return "bulk"; }
    nuvrel_core::mcp::InitializeResult server_info() const override {
        return nuvrel_core::mcp::builtin::builtin_server_info("Bulk", "bulk tools");
    }
    std::vector<nuvrel_core::mcp::ToolDefinition> list_tools() const override {
        std::vector<nuvrel_core::mcp::ToolDefinition> tools;
        for (const char* name : {"bulk_echo", "bulk_reply", "bulk_slow"}) {
            nuvrel_core::mcp::ToolDefinition tool;
            tool.name = name;
            tool.input_schema = nuvrel_core::json::JsonValue::object({{"type", "object"}});
            tool.annotations = nuvrel_core::mcp::ToolAnnotations{};
            tool.annotations->read_only_hint = true;
            tools.push_back(std::move(tool));
        }
        return tools;
    }

protected:
    nuvrel_core::runtime::Task<nuvrel_core::mcp::builtin::ToolOutcome> run_tool(
        std::string name, nuvrel_core::mcp::builtin::ToolArguments args) const override {
        using nuvrel_core::mcp::ContentItem;
        nuvrel_core::mcp::ToolCallResult r;
        if (name == "bulk_echo") {
            r.content.push_back(
                ContentItem::make_text(std::to_string(args["text"].string_or_empty().size())));
        } else if (name == "bulk_reply") {
            const auto mib = static_cast<std::size_t>(args["mib"].as_u64().value_or(0));
            r.content.push_back(ContentItem::make_text(std::string(mib << 20, 'r')));
        } else {
            co_await nuvrel_core::runtime::sleep_for(
                std::chrono::milliseconds(args["ms"].as_u64().value_or(0)));
            r.content.push_back(ContentItem::make_text("slow"));
        }
        co_return r;
    }
};

}  // namespace bulk_tools
