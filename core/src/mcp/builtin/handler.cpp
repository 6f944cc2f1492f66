/*
 * Decides by default what runs unasked: a tool listed as read-only goes to run_tool(), while any
 * other, an unknown name included, yields none and runs nothing.
 */
#include "mcp/builtin/handler.hpp"

namespace nuvrel_core::mcp::builtin {

bool BuiltinHandler::is_read_only_tool(std::string_view name) const {
    for (const auto& tool : list_tools()) {
        if (tool.name == name) return tool.read_only();
    }
    return false;
}

runtime::Task<std::optional<ToolOutcome>> BuiltinHandler::run_unasked(
    std::string name, ToolArguments arguments) const {
    if (!is_read_only_tool(name)) co_return std::nullopt;
    co_return co_await run_tool(std::move(name), std::move(arguments));
}

}  // namespace nuvrel_core::mcp::builtin
