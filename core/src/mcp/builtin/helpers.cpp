/*
 * Shared plumbing for the built-in tool servers: it reads typed arguments out of a ToolArguments
 * map, builds tool results and input schemas, and turns JSON arrays into lists of strings. The
 * argument readers go through one lookup, and apart from required_string they report a missing or
 * mistyped member as none or null. The collectors and formatters skip elements that do not fit and
 * never fail, so their output can be shorter than the input. Nothing here keeps state between
 * calls.
 */
#include "mcp/builtin/helpers.hpp"

namespace nuvrel_core::mcp::builtin {
namespace {

// The pointer refers into `args`, so it must not be used after that map is changed or destroyed.
// Null means the key is absent; a key present with a JSON null still yields a pointer.
const json::JsonValue* member(const ToolArguments& args, std::string_view key) {
    auto it = args.find(std::string(key));
    return it == args.end() ? nullptr : &it->second;
}

// The string member `key` of an object element, or null.
const std::string* element_string(const json::JsonValue& element, std::string_view key) {
    const json::JsonValue* v = element.get(key);
    return v ? v->as_string() : nullptr;
}

// A value that is not an array gives an empty list, the same as an empty array. Since unfit
// elements are dropped, an index in the result need not match the index in `array`.
std::vector<std::string> collect_member(const json::JsonValue& array, std::string_view key) {
    std::vector<std::string> out;
    if (const auto* items = array.as_array()) {
        for (const auto& element : *items) {
            if (const std::string* s = element_string(element, key)) out.push_back(*s);
        }
    }
    return out;
}

}  // namespace

// An absent key and a value of another type give the same error text. An empty string counts as
// present and is returned, so a caller that needs content must test for it.
json::Result<std::string, BuiltinError> required_string(const ToolArguments& args,
                                                        std::string_view key,
                                                        std::string_view missing_text) {
    const json::JsonValue* v = member(args, key);
    if (!v || !v->is_string())
        return json::unexpected(BuiltinError::invalid_argument(std::string(missing_text)));
    return *v->as_string();
}

std::optional<std::string> optional_string(const ToolArguments& args, std::string_view key) {
    const json::JsonValue* v = member(args, key);
    if (!v || !v->is_string()) return std::nullopt;
    return *v->as_string();
}

std::optional<bool> optional_bool(const ToolArguments& args, std::string_view key) {
    const json::JsonValue* v = member(args, key);
    return v ? v->as_bool() : std::nullopt;
}

// The kind check lets signed integers through too; a negative one is then settled by as_u64.
std::optional<std::uint64_t> optional_count(const ToolArguments& args, std::string_view key) {
    const json::JsonValue* v = member(args, key);
    if (!v || !(v->is_u64() || v->is_i64())) return std::nullopt;
    return v->as_u64();
}

// The result is borrowed from `args`, as with member(): read it while the arguments are still
// alive.
const json::JsonValue* optional_array(const ToolArguments& args, std::string_view key) {
    const json::JsonValue* v = member(args, key);
    return v && v->is_array() ? v : nullptr;
}

const json::JsonValue* optional_object(const ToolArguments& args, std::string_view key) {
    const json::JsonValue* v = member(args, key);
    return v && v->is_object() ? v : nullptr;
}

ToolCallResult text_result(std::string text, bool is_error) {
    ToolCallResult result;
    result.content.push_back(ContentItem::make_text(std::move(text)));
    result.is_error = is_error;
    return result;
}

PropertySpec string_property(std::string name, std::string description) {
    return {.name = std::move(name), .type = "string", .description = std::move(description)};
}

// For one property q and `required` {"q"}, the result has type "object", a properties object with
// the single key q, and required ["q"]. Names in `required` are not checked against `properties`,
// and of two specs with the same name the later one replaces the earlier.
json::JsonValue object_schema(const std::vector<PropertySpec>& properties,
                              std::optional<std::vector<std::string>> required) {
    json::JsonValue props = json::JsonValue::object();
    for (const auto& p : properties) {
        json::JsonValue prop = json::JsonValue::object({
            {"type", p.type},
            {"description", p.description},
        });
        // The optional parts are written only when set, so a plain property has just its type and
        // description.
        if (p.default_value) prop["default"] = *p.default_value;
        if (p.items_type) prop["items"] = json::JsonValue::object({{"type", *p.items_type}});
        // An empty list means no restriction, so no "enum" is written.
        if (!p.enum_values.empty()) {
            json::JsonValue values = json::JsonValue::array();
            for (const auto& e : p.enum_values)
                values.push_back(e);
            prop["enum"] = std::move(values);
        }
        props[p.name] = std::move(prop);
    }
    json::JsonValue schema = json::JsonValue::object({
        {"type", "object"},
        {"properties", std::move(props)},
    });
    if (required) {
        json::JsonValue names = json::JsonValue::array();
        for (const auto& r : *required)
            names.push_back(r);
        schema["required"] = std::move(names);
    }
    return schema;
}

// The four hints are copied even when false, so a default ToolHints states false for each of them.
ToolDefinition tool_definition(std::string name, std::string description, json::JsonValue schema,
                               std::optional<std::string> title, ToolHints hints) {
    ToolDefinition tool;
    tool.name = std::move(name);
    tool.description = std::move(description);
    tool.input_schema = std::move(schema);
    tool.annotations = ToolAnnotations{
        .title = std::move(title),
        .read_only_hint = hints.read_only,
        .destructive_hint = hints.destructive,
        .idempotent_hint = hints.idempotent,
        .open_world_hint = hints.open_world,
    };
    return tool;
}

std::vector<std::string> collect_string_array(const json::JsonValue& array) {
    std::vector<std::string> out;
    if (const auto* items = array.as_array()) {
        for (const auto& element : *items) {
            if (const std::string* s = element.as_string()) out.push_back(*s);
        }
    }
    return out;
}

std::vector<std::string> collect_label_names(const json::JsonValue& array) {
    return collect_member(array, "name");
}

std::vector<std::string> collect_rich_text(const json::JsonValue& array) {
    return collect_member(array, "plain_text");
}

// A missing responseStatus prints as needsAction, while one that is present but empty prints as
// "()".
std::vector<std::string> format_attendees(const json::JsonValue& array) {
    std::vector<std::string> out;
    if (const auto* items = array.as_array()) {
        for (const auto& element : *items) {
            const std::string* email = element_string(element, "email");
            if (!email || email->empty()) continue;
            const std::string* status = element_string(element, "responseStatus");
            out.push_back("  - " + *email + " (" + (status ? *status : "needsAction") + ")");
        }
    }
    return out;
}

// The name is optional and the address is not: without displayName the entry starts with the space
// before "<".
std::vector<std::string> format_drive_owners(const json::JsonValue& array) {
    std::vector<std::string> out;
    if (const auto* items = array.as_array()) {
        for (const auto& element : *items) {
            const std::string* address = element_string(element, "emailAddress");
            if (!address || address->empty()) continue;
            const std::string* name = element_string(element, "displayName");
            out.push_back((name ? *name : std::string()) + " <" + *address + ">");
        }
    }
    return out;
}

// The separator goes before each part but the first: "a" and "b" with ", " give "a, b", and no
// parts give an empty string. Empty parts still get their separators.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(separator);
        out.append(parts[i]);
    }
    return out;
}

}  // namespace nuvrel_core::mcp::builtin
