// An in-process tool server for the built-in transport's tests: tool "say" answers its
// "text" argument, "break" fails with the handler's own error, others are unknown.
#pragma once

#include <string>
#include <vector>

#include "json/value.hpp"
#include "mcp/builtin/handler.hpp"
#include "mcp/builtin/server_info.hpp"

namespace mcp_test {

// Stub handler whose one piece of state is the id fixed at construction, so two instances can
// differ in id while offering the same tools. The id names the server, not a tool: "say" stays a
// tool name whatever id is passed. A call enters run_tool with its arguments by value and ends in
// one co_return, whose result or BuiltinError becomes the ToolOutcome.
class SayHandler final : public nuvrel_core::mcp::builtin::BuiltinHandler {
public:
    explicit SayHandler(std::string id = "say") : id_(std::move(id)) {}
    std::string id() const override { return id_; }
    nuvrel_core::mcp::InitializeResult server_info() const override {
        return nuvrel_core::mcp::builtin::builtin_server_info("Say (내장)", "says things");
    }
    std::vector<nuvrel_core::mcp::ToolDefinition> list_tools() const override {
        nuvrel_core::mcp::ToolDefinition say;
        say.name = "say";
        say.input_schema = nuvrel_core::json::JsonValue::object({{"type", "object"}});
        // Gives annotations a value first, because the next line writes through it.
        say.annotations = nuvrel_core::mcp::ToolAnnotations{};
        say.annotations->read_only_hint = true;
        nuvrel_core::mcp::ToolDefinition broken;
        broken.name = "break";
        broken.input_schema = nuvrel_core::json::JsonValue::object();
        return {say, broken};
    }

protected:
    nuvrel_core::runtime::Task<nuvrel_core::mcp::builtin::ToolOutcome> run_tool(
        std::string name, nuvrel_core::mcp::builtin::ToolArguments arguments) const override {
        using nuvrel_core::mcp::builtin::BuiltinError;
        if (name == "say") {
            // A missing "text" and a non-string one, such as 5, both answer "(nothing)" instead of
            // failing.
            auto it = arguments.find("text");
            std::string text = it != arguments.end() && it->second.is_string()
                                   ? *it->second.as_string()
                                   : std::string("(nothing)");
            nuvrel_core::mcp::ToolCallResult r;
            r.content.push_back(nuvrel_core::mcp::ContentItem::make_text(text));
            co_return r;
        }
        // Failures are returned as values, not thrown, so they reach the caller in the
        // ToolOutcome.
        if (name == "break") co_return BuiltinError::api_failed("down");
        co_return BuiltinError::unknown_tool(name);
    }

private:
    std::string id_;
};

}  // namespace mcp_test
