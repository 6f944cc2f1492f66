// Tool listings, tool calls and their results, and the page's routed tool list.
//
// These travel as JSON values (params and results), so on the wire their members are
// key-sorted. ToolDefinition and ToolAnnotations are also written straight to text
// for the page's server views, in declaration order.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/schema.hpp"
#include "json/value.hpp"
#include "mcp/protocol/content.hpp"

namespace nuvrel_core::mcp {

// What a server says about a tool's behaviour. The hints are plain bools, so one that was not sent
// cannot be told from one sent as false.
struct ToolAnnotations {
    std::optional<std::string> title;
    bool read_only_hint = false;
    bool destructive_hint = false;
    bool idempotent_hint = false;
    bool open_world_hint = false;
    bool operator==(const ToolAnnotations&) const = default;
};

struct ToolDefinition {
    std::string name;
    std::optional<std::string> description;
    // Not optional, unlike `description` and `annotations`: a definition holds some JSON value
    // here even if nobody set one.
    json::JsonValue input_schema;  // carried as given, never interpreted
    std::optional<ToolAnnotations> annotations;
    bool operator==(const ToolDefinition&) const = default;

    // A definition without annotations is not read-only.
    bool read_only() const { return annotations && annotations->read_only_hint; }
};

struct ToolsListResult {
    std::vector<ToolDefinition> tools;
    // None when the server named no further page.
    std::optional<std::string> next_cursor;
    bool operator==(const ToolsListResult&) const = default;
};

struct ToolCallParams {
    std::string name;
    // Values may be any JSON, nested objects included; the map keeps the names sorted.
    std::map<std::string, json::JsonValue> arguments;
    bool operator==(const ToolCallParams&) const = default;
};

struct ToolCallResult {
    std::vector<ContentItem> content;
    // Failure reported by the tool itself, with the details in `content`. The registry's call_tool
    // does not look at it: such a result comes back as a success value, and the caller must check
    // this flag.
    bool is_error = false;
    bool operator==(const ToolCallResult&) const = default;
};

// Written only: one tool with the server that serves it.
struct RoutedTool {
    // Needed to address a call, since two servers can offer tools with the same name.
    std::string server_id;
    std::string server_name;
    ToolDefinition tool;
    bool operator==(const RoutedTool&) const = default;
};

}  // namespace nuvrel_core::mcp

namespace nuvrel_core::json {

template <>
struct Record<mcp::ToolAnnotations> {
    using T = mcp::ToolAnnotations;
    static constexpr std::string_view name = "ToolAnnotations";
    // The four hints may be missing on input and are written even when false. An annotations
    // object with nothing set therefore comes out with four false members and no "title".
    static constexpr auto members =
        std::make_tuple(field("title", &T::title, skip_if_none),
                        field("readOnlyHint", &T::read_only_hint, defaulted),
                        field("destructiveHint", &T::destructive_hint, defaulted),
                        field("idempotentHint", &T::idempotent_hint, defaulted),
                        field("openWorldHint", &T::open_world_hint, defaulted));
};

template <>
struct Record<mcp::ToolDefinition> {
    using T = mcp::ToolDefinition;
    static constexpr std::string_view name = "ToolDefinition";
    // "inputSchema" has no flag, so it is written whatever it holds, while "annotations" vanishes
    // when none. Declaration order here is the order in the text form: name, description,
    // inputSchema, annotations.
    static constexpr auto members = std::make_tuple(
        field("name", &T::name), field("description", &T::description, skip_if_none),
        field("inputSchema", &T::input_schema),
        field("annotations", &T::annotations, skip_if_none));
};

template <>
struct Record<mcp::ToolsListResult> {
    using T = mcp::ToolsListResult;
    static constexpr std::string_view name = "ToolsListResult";
    // An empty `tools` list is still written; the cursor is left out when none.
    static constexpr auto members = std::make_tuple(
        field("tools", &T::tools), field("nextCursor", &T::next_cursor, skip_if_none));
};

template <>
struct Record<mcp::ToolCallParams> {
    using T = mcp::ToolCallParams;
    static constexpr std::string_view name = "ToolCallParams";
    // A call without "arguments" reads as an empty map, and an empty map is written as {}.
    static constexpr auto members =
        std::make_tuple(field("name", &T::name), field("arguments", &T::arguments, defaulted));
};

template <>
struct Record<mcp::ToolCallResult> {
    using T = mcp::ToolCallResult;
    static constexpr std::string_view name = "ToolCallResult";
    // "isError" may be missing on input, which reads as false; it is written in both cases.
    // "content" has no such default.
    static constexpr auto members =
        std::make_tuple(field("content", &T::content), field("isError", &T::is_error, defaulted));
};

template <>
struct Record<mcp::RoutedTool> {
    using T = mcp::RoutedTool;
    static constexpr std::string_view name = "RoutedTool";
    // The definition is nested under "tool", so its own `name` does not mix with "serverName".
    static constexpr auto members =
        std::make_tuple(field("serverId", &T::server_id), field("serverName", &T::server_name),
                        field("tool", &T::tool));
};

}  // namespace nuvrel_core::json
