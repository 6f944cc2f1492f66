// An MCP server the system knows: how to reach it, what to start, whether to start
// it by itself; and what the page sees of each server (status and view).
//
// Configurations come from the page as JSON values and from "mcp-servers.json" as
// text; they are written compactly inside a server view and pretty into the file.
// Optional members are left out, never written as null, and empty `args` / `env`
// are left out too.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/schema.hpp"
#include "mcp/protocol/initialize.hpp"
#include "mcp/protocol/prompts.hpp"
#include "mcp/protocol/resources.hpp"
#include "mcp/protocol/tools.hpp"

namespace nuvrel_core::mcp {

struct TransportType {
    enum class Kind { Stdio, Http, Builtin };
    Kind kind = Kind::Stdio;
    std::string url;         // Http
    std::string handler_id;  // Builtin: the id of an in-process tool server

    static TransportType stdio() { return {}; }
    static TransportType http(std::string url) { return {Kind::Http, std::move(url), {}}; }
    static TransportType builtin(std::string handler_id) {
        return {Kind::Builtin, {}, std::move(handler_id)};
    }

    bool operator==(const TransportType& o) const {
        if (kind != o.kind) return false;
        if (kind == Kind::Http) return url == o.url;
        if (kind == Kind::Builtin) return handler_id == o.handler_id;
        return true;
    }
};

struct McpServerConfig {
    std::string id;
    std::string name;
    TransportType transport;
    std::optional<std::string> command;
    std::vector<std::string> args;
    // Values may be secrets (tokens for the child process): never log them.
    std::map<std::string, std::string> env;
    bool auto_start = false;
    std::optional<std::string> session_id;  // stored and returned unchanged

    bool operator==(const McpServerConfig&) const = default;
};

struct McpServerStatus {
    enum class Kind { Registered, Starting, Running, Error, Stopped };
    Kind kind = Kind::Registered;
    std::string message;  // Error

    static McpServerStatus error(std::string message) { return {Kind::Error, std::move(message)}; }
    bool operator==(const McpServerStatus& o) const {
        return kind == o.kind && (kind != Kind::Error || message == o.message);
    }
};

// Written only, straight to text: what `mcp_list_servers` shows of one server.
struct McpServerView {
    McpServerConfig config;
    McpServerStatus status;
    std::optional<ServerInfo> server_info;           // null when not running
    std::optional<ServerCapabilities> capabilities;  // null when not running
    std::vector<ToolDefinition> tools;
    std::vector<ResourceDefinition> resources;
    std::vector<PromptDefinition> prompts;

    // A configured server that is not running.
    static McpServerView registered(McpServerConfig config) {
        McpServerView v;
        v.config = std::move(config);
        return v;
    }
};

}  // namespace nuvrel_core::mcp

namespace nuvrel_core::json {

// Internally tagged by "type" like the other tagged records, with one difference
// the generic codec lacks: in the array form, "stdio" takes no further element.
template <>
struct Codec<mcp::TransportType> {
    static bool read(TextReader& r, mcp::TransportType& out);
    static bool read(ValueReader& r, const JsonValue& v, mcp::TransportType& out);
    template <class W>
    static void write(W& w, const mcp::TransportType& t) {
        w.begin_object();
        w.key("type");
        switch (t.kind) {
            case mcp::TransportType::Kind::Stdio:
                w.string("stdio");
                break;
            case mcp::TransportType::Kind::Http:
                w.string("http");
                w.key("url");
                w.string(t.url);
                break;
            case mcp::TransportType::Kind::Builtin:
                w.string("builtin");
                w.key("handler_id");
                w.string(t.handler_id);
                break;
        }
        w.end_object();
    }
};

template <>
struct Record<mcp::McpServerConfig> {
    using T = mcp::McpServerConfig;
    static constexpr std::string_view name = "McpServerConfig";
    static constexpr auto members = std::make_tuple(
        field("id", &T::id), field("name", &T::name), field("transport", &T::transport),
        field("command", &T::command, skip_if_none),
        field("args", &T::args, defaulted | skip_if_empty),
        field("env", &T::env, defaulted | skip_if_empty),
        field("autoStart", &T::auto_start, defaulted),
        field("sessionId", &T::session_id, skip_if_none));
};

template <>
struct TaggedEnum<mcp::McpServerStatus> {
    using T = mcp::McpServerStatus;
    static constexpr std::string_view name = "McpServerStatus";
    static constexpr auto variants =
        std::make_tuple(unit("registered"), unit("starting"), unit("running"),
                        newtype("error", &T::message), unit("stopped"));
};

template <>
struct Record<mcp::McpServerView> {
    using T = mcp::McpServerView;
    static constexpr std::string_view name = "McpServerView";
    static constexpr auto members =
        std::make_tuple(field("config", &T::config), field("status", &T::status),
                        field("serverInfo", &T::server_info),
                        field("capabilities", &T::capabilities), field("tools", &T::tools),
                        field("resources", &T::resources), field("prompts", &T::prompts));
};

}  // namespace nuvrel_core::json
