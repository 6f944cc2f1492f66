// Resource listings and resource reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/schema.hpp"
#include "json/value.hpp"
#include "mcp/protocol/content.hpp"

namespace nuvrel_core::mcp {

// One entry of a resource listing. `uri` is the text a later ResourceReadParams carries to fetch
// the resource; its form is not checked here.
struct ResourceDefinition {
    std::string uri;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> mime_type;
    // Carried as given, never interpreted: servers send -1 for an unknown size.
    std::optional<json::JsonValue> size;
    // Compares `size` as a JSON value, so an absent size and a size of -1 are unequal.
    bool operator==(const ResourceDefinition&) const = default;
};

struct ResourcesListResult {
    std::vector<ResourceDefinition> resources;
    std::optional<std::string> next_cursor;  // none: the last page
    bool operator==(const ResourcesListResult&) const = default;
};

struct ResourceReadParams {
    std::string uri;
    bool operator==(const ResourceReadParams&) const = default;
};

struct ResourceReadResult {
    // A list, because one read of a single uri can bring back several pieces of content.
    std::vector<ResourceContent> contents;
    bool operator==(const ResourceReadResult&) const = default;
};

}  // namespace nuvrel_core::mcp

namespace nuvrel_core::json {

template <>
struct Record<mcp::ResourceDefinition> {
    using T = mcp::ResourceDefinition;
    static constexpr std::string_view name = "ResourceDefinition";
    // The three optional members are dropped when none, so a minimal entry is written with just
    // "uri" and "name".
    static constexpr auto members = std::make_tuple(
        field("uri", &T::uri), field("name", &T::name),
        field("description", &T::description, skip_if_none),
        field("mimeType", &T::mime_type, skip_if_none), field("size", &T::size, skip_if_none));
};

template <>
struct Record<mcp::ResourcesListResult> {
    using T = mcp::ResourcesListResult;
    static constexpr std::string_view name = "ResourcesListResult";
    // `resources` has no skip flag, so an empty page still carries its list; the cursor disappears
    // when there is none.
    static constexpr auto members = std::make_tuple(
        field("resources", &T::resources), field("nextCursor", &T::next_cursor, skip_if_none));
};

template <>
struct Record<mcp::ResourceReadParams> {
    using T = mcp::ResourceReadParams;
    static constexpr std::string_view name = "ResourceReadParams";
    // A single member still makes a record, so the parameters are an object, {"uri":"..."}, and
    // not a bare string.
    static constexpr auto members = std::make_tuple(field("uri", &T::uri));
};

template <>
struct Record<mcp::ResourceReadResult> {
    using T = mcp::ResourceReadResult;
    static constexpr std::string_view name = "ResourceReadResult";
    static constexpr auto members = std::make_tuple(field("contents", &T::contents));
};

}  // namespace nuvrel_core::json
