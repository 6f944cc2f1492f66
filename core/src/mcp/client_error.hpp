#pragma once
// The error of every MCP client operation. A transport's failure is carried as its
// display text under the transport's variant.
#include <cstdint>
#include <string>

namespace nuvrel_core::mcp {

struct McpClientError {
    enum class Kind {
        Stdio,
        Http,
        Builtin,
        Initialization,
        Server,
        UnexpectedResponse,
        Serialization
    };
    Kind kind = Kind::Initialization;
    std::string text;  // the inner display text (Server: the message)
    int64_t code = 0;  // Server

    static McpClientError of(Kind kind, std::string text) { return {kind, std::move(text), 0}; }
    static McpClientError server(int64_t code, std::string message) {
        return {Kind::Server, std::move(message), code};
    }

    std::string display() const;
    bool operator==(const McpClientError&) const = default;
};

}  // namespace nuvrel_core::mcp
