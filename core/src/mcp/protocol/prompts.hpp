// Prompt listings, prompt requests and results, and the page's routed prompt list.
//
// Carried as JSON values on the wire (key-sorted); PromptDefinition and
// PromptArgument are also written straight to text for the server views.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/schema.hpp"
#include "mcp/protocol/content.hpp"

namespace nuvrel_core::mcp {

// One named input a prompt accepts. `required` is false when the server does not send it, so after
// reading, a missing flag and an explicit false look the same.
struct PromptArgument {
    std::string name;
    std::optional<std::string> description;
    bool required = false;
    bool operator==(const PromptArgument&) const = default;
};

struct PromptDefinition {
    std::string name;
    std::optional<std::string> description;
    // Absent and empty differ: an empty list is written as [].
    std::optional<std::vector<PromptArgument>> arguments;
    // Compares the optional list as well, so a prompt with no `arguments` and one with an empty
    // list are unequal.
    bool operator==(const PromptDefinition&) const = default;
};

struct PromptMessage {
    std::string role;  // any text, kept as sent
    ContentItem content;
    bool operator==(const PromptMessage&) const = default;
};

struct PromptsListResult {
    std::vector<PromptDefinition> prompts;
    // Passed on as text. None means the server named no further page.
    std::optional<std::string> next_cursor;
    bool operator==(const PromptsListResult&) const = default;
};

struct PromptGetParams {
    std::string name;
    // Values are text, unlike the free JSON values of ToolCallParams: {"count":"3"} fits this map,
    // {"count":3} does not. The map keeps the names sorted.
    std::map<std::string, std::string> arguments;
    bool operator==(const PromptGetParams&) const = default;
};

struct PromptGetResult {
    std::optional<std::string> description;
    std::vector<PromptMessage> messages;
    bool operator==(const PromptGetResult&) const = default;
};

// Written only: one prompt with the server that offers it.
struct RoutedPrompt {
    // Tells apart prompts of the same name: two servers that both offer "summary" give two entries
    // that differ here.
    std::string server_id;
    std::string server_name;
    PromptDefinition prompt;
    bool operator==(const RoutedPrompt&) const = default;
};

}  // namespace nuvrel_core::mcp

namespace nuvrel_core::json {

template <>
struct Record<mcp::PromptArgument> {
    using T = mcp::PromptArgument;
    static constexpr std::string_view name = "PromptArgument";
    // `required` is defaulted but has no skip flag, so it may be missing on input and is still
    // written when false.
    static constexpr auto members = std::make_tuple(
        field("name", &T::name), field("description", &T::description, skip_if_none),
        field("required", &T::required, defaulted));
};

template <>
struct Record<mcp::PromptDefinition> {
    using T = mcp::PromptDefinition;
    static constexpr std::string_view name = "PromptDefinition";
    // skip_if_none rather than skip_if_empty keeps the two states of `arguments` apart: none drops
    // the member, an empty vector stays as []. Changing the flag would lose that difference.
    static constexpr auto members = std::make_tuple(
        field("name", &T::name), field("description", &T::description, skip_if_none),
        field("arguments", &T::arguments, skip_if_none));
};

template <>
struct Record<mcp::PromptMessage> {
    using T = mcp::PromptMessage;
    static constexpr std::string_view name = "PromptMessage";
    static constexpr auto members =
        std::make_tuple(field("role", &T::role), field("content", &T::content));
};

template <>
struct Record<mcp::PromptsListResult> {
    using T = mcp::PromptsListResult;
    static constexpr std::string_view name = "PromptsListResult";
    // The wire name is camel case while the C++ member is not, so renaming either side means
    // editing this pair. `prompts` has no skip flag, and an empty listing still carries the
    // member.
    static constexpr auto members = std::make_tuple(
        field("prompts", &T::prompts), field("nextCursor", &T::next_cursor, skip_if_none));
};

template <>
struct Record<mcp::PromptGetParams> {
    using T = mcp::PromptGetParams;
    static constexpr std::string_view name = "PromptGetParams";
    // A request without `arguments` reads as an empty map. With no skip flag, an empty map is
    // still written, as {}.
    static constexpr auto members =
        std::make_tuple(field("name", &T::name), field("arguments", &T::arguments, defaulted));
};

template <>
struct Record<mcp::PromptGetResult> {
    using T = mcp::PromptGetResult;
    static constexpr std::string_view name = "PromptGetResult";
    static constexpr auto members = std::make_tuple(
        field("description", &T::description, skip_if_none), field("messages", &T::messages));
};

template <>
struct Record<mcp::RoutedPrompt> {
    using T = mcp::RoutedPrompt;
    static constexpr std::string_view name = "RoutedPrompt";
    // The definition sits under its own "prompt" key instead of being merged in, so its `name`
    // stays separate from "serverName".
    static constexpr auto members =
        std::make_tuple(field("serverId", &T::server_id), field("serverName", &T::server_name),
                        field("prompt", &T::prompt));
};

}  // namespace nuvrel_core::json
