// What the built-in servers share: argument readers, result and schema builders,
// percent-encoding and the collectors of JSON arrays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "mcp/builtin/error.hpp"
#include "mcp/builtin/handler.hpp"
#include "mcp/protocol/tools.hpp"
#include "url/encode.hpp"

namespace nuvrel_core::mcp::builtin {

// ---- arguments ----

// The string under `key`, or BuiltinError::invalid_argument(missing_text) when it is
// absent or not a string.
json::Result<std::string, BuiltinError> required_string(const ToolArguments& args,
                                                        std::string_view key,
                                                        std::string_view missing_text);
// A member of the wrong type counts as absent.
std::optional<std::string> optional_string(const ToolArguments& args, std::string_view key);
std::optional<bool> optional_bool(const ToolArguments& args, std::string_view key);
// Only a JSON number holding a non-negative integer; never clamped.
std::optional<std::uint64_t> optional_count(const ToolArguments& args, std::string_view key);
// The member when it has the wanted kind, else null.
const json::JsonValue* optional_array(const ToolArguments& args, std::string_view key);
const json::JsonValue* optional_object(const ToolArguments& args, std::string_view key);

// ---- results ----

// One text item.
ToolCallResult text_result(std::string text, bool is_error = false);

// ---- catalogue ----

// {"description", "type"} plus the optional members of a property object.
struct PropertySpec {
    std::string name;
    std::string type;  // "string", "integer", "number", "array", "object"
    std::string description;
    // Optional parts, which a designated initializer may leave out.
    std::optional<json::JsonValue> default_value = {};
    std::optional<std::string> items_type = {};  // arrays
    std::vector<std::string> enum_values = {};
};

// A plain string property, the most common kind.
PropertySpec string_property(std::string name, std::string description);

// {"properties": {...}, "required": [...], "type": "object"}; `required` none leaves
// the member out, an empty list writes [].
json::JsonValue object_schema(const std::vector<PropertySpec>& properties,
                              std::optional<std::vector<std::string>> required);

struct ToolHints {
    bool read_only = false;
    bool destructive = false;
    bool idempotent = false;
    bool open_world = false;
};

ToolDefinition tool_definition(std::string name, std::string description, json::JsonValue schema,
                               std::optional<std::string> title, ToolHints hints);

// ---- shared functions ----

using url::url_encode;
// The string elements, in order; other elements are skipped.
std::vector<std::string> collect_string_array(const json::JsonValue& array);
// "name" of each element that is an object with a string "name".
std::vector<std::string> collect_label_names(const json::JsonValue& array);
// "plain_text" of each element that is an object with a string "plain_text".
std::vector<std::string> collect_rich_text(const json::JsonValue& array);
// "  - {email} ({responseStatus or needsAction})"; attendees without an e-mail skipped.
std::vector<std::string> format_attendees(const json::JsonValue& array);
// "{displayName} <{emailAddress}>"; owners without an address skipped.
std::vector<std::string> format_drive_owners(const json::JsonValue& array);

// Joins with `separator` ("\n\n---\n\n" for most result lists).
std::string join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace nuvrel_core::mcp::builtin
