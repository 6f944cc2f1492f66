// BuiltinHandler: an MCP tool server that lives in this process. The built-in
// transport answers "initialize" with server_info(), "tools/list" with list_tools()
// and "tools/call" by awaiting call_tool().
//
//   std::shared_ptr<BuiltinHandler> h = make_system_tools_server();
//   ToolOutcome r = co_await h->call_tool("system_env", {{"name", "PATH"}});
//   if (!r) reply_error(-32000, r.error().display()); else reply(json::to_value(*r));
//
// Handlers are immutable after construction and always held by shared_ptr (their
// factories use make_shared): a call keeps its handler alive until it ends, so a
// registry may replace or drop the handle meanwhile. Any number of calls may run at
// once; destroying an unfinished call abandons it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "mcp/builtin/error.hpp"
#include "mcp/protocol/initialize.hpp"
#include "mcp/protocol/tools.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::mcp::builtin {

// The members of the request's "arguments" object; empty when it had none.
using ToolArguments = std::map<std::string, json::JsonValue>;

// A tool call's result or its failure. Default-constructible (an empty successful
// result) so that it can be the value of a co_spawned task.
class ToolOutcome {
public:
    ToolOutcome() = default;
    ToolOutcome(ToolCallResult result) : value_(std::move(result)) {}
    ToolOutcome(BuiltinError error) : value_(std::move(error)) {}

    bool has_value() const noexcept { return value_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }
    // Preconditions: has_value() / !has_value().
    ToolCallResult& value() { return std::get<0>(value_); }
    const ToolCallResult& value() const { return std::get<0>(value_); }
    ToolCallResult& operator*() { return value(); }
    const ToolCallResult& operator*() const { return value(); }
    ToolCallResult* operator->() { return &value(); }
    const ToolCallResult* operator->() const { return &value(); }
    const BuiltinError& error() const { return std::get<1>(value_); }

private:
    std::variant<ToolCallResult, BuiltinError> value_;
};

class BuiltinHandler : public std::enable_shared_from_this<BuiltinHandler> {
public:
    virtual ~BuiltinHandler() = default;

    // The fixed lower-case handler id ("system", "fetch", ...); the registry keys by it.
    virtual std::string id() const = 0;
    // Built afresh at each call.
    virtual InitializeResult server_info() const = 0;
    // The catalogue in its order, built afresh at each call.
    virtual std::vector<ToolDefinition> list_tools() const = 0;

    // Nothing runs before the returned task is first awaited. An unknown name,
    // the empty one included, ends in BuiltinError::unknown_tool(name).
    runtime::Task<ToolOutcome> call_tool(std::string name, ToolArguments arguments) const {
        return run_call(shared_from_this(), std::move(name), std::move(arguments));
    }

    // A call made for an agent without asking anyone: none when this call must go through the
    // policy after all, and then nothing was reached that an agent may not reach unasked.
    runtime::Task<std::optional<ToolOutcome>> call_unasked(std::string name,
                                                           ToolArguments arguments) const {
        return run_unasked_call(shared_from_this(), std::move(name), std::move(arguments));
    }

protected:
    // The tool body; `this` stays alive for as long as it runs.
    virtual runtime::Task<ToolOutcome> run_tool(std::string name,
                                                ToolArguments arguments) const = 0;
    // By default a read-only tool runs unasked and any other needs the policy. A handler
    // narrows this where reading alone reaches what an agent must not see unasked.
    virtual runtime::Task<std::optional<ToolOutcome>> run_unasked(std::string name,
                                                                  ToolArguments arguments) const;

    bool is_read_only_tool(std::string_view name) const;

private:
    static runtime::Task<ToolOutcome> run_call(std::shared_ptr<const BuiltinHandler> self,
                                               std::string name, ToolArguments arguments) {
        co_return co_await self->run_tool(std::move(name), std::move(arguments));
    }
    static runtime::Task<std::optional<ToolOutcome>> run_unasked_call(
        std::shared_ptr<const BuiltinHandler> self, std::string name, ToolArguments arguments) {
        co_return co_await self->run_unasked(std::move(name), std::move(arguments));
    }
};

}  // namespace nuvrel_core::mcp::builtin
