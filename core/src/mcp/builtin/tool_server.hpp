// ToolServer: the skeleton every built-in server fills in. A server gives its handler id, the
// name and instructions it answers "initialize" with, and its tools, each beside the member
// that carries it out; the base answers server_info(), list_tools() and the call by name.
//
//   class EchoServer final : public ToolServer<EchoServer> {
//   public:
//       EchoServer() : ToolServer({"echo", "Echo (내장)", "..."}) {}
//   protected:
//       std::vector<Tool> tools() const override { return {{tool_definition(...), &EchoServer::echo}}; }
//   private:
//       runtime::Task<ToolOutcome> echo(ToolArguments args) const;
//   };
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mcp/builtin/handler.hpp"
#include "mcp/builtin/server_info.hpp"

namespace nuvrel_core::mcp::builtin {

// Who a built-in server is: the registry's key and what "initialize" answers.
struct ServerIdentity {
    std::string id;
    std::string name;
    std::string instructions;
};

template <class Server>
class ToolServer : public BuiltinHandler {
public:
    // A tool body; the server stays alive for as long as it runs.
    using Run = runtime::Task<ToolOutcome> (Server::*)(ToolArguments) const;
    struct Tool {
        ToolDefinition definition;
        Run run;
    };

    explicit ToolServer(ServerIdentity identity) : identity_(std::move(identity)) {}

    std::string id() const final { return identity_.id; }
    InitializeResult server_info() const final {
        return builtin_server_info(identity_.name, identity_.instructions);
    }
    std::vector<ToolDefinition> list_tools() const final {
        std::vector<ToolDefinition> definitions;
        for (auto& tool : tools())
            definitions.push_back(std::move(tool.definition));
        return definitions;
    }

protected:
    // The catalogue in its order, built afresh at each call.
    virtual std::vector<Tool> tools() const = 0;

    runtime::Task<ToolOutcome> run_tool(std::string name, ToolArguments arguments) const final {
        Run run = nullptr;
        for (const auto& tool : tools())
            if (tool.definition.name == name) {
                run = tool.run;
                break;
            }
        if (!run) co_return BuiltinError::unknown_tool(std::move(name));
        co_return co_await (static_cast<const Server*>(this)->*run)(std::move(arguments));
    }

private:
    ServerIdentity identity_;
};

}  // namespace nuvrel_core::mcp::builtin
