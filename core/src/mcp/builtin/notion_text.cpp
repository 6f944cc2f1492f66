/*
 * Turns the JSON of Notion answers into display text. Titles come from a first text run alone,
 * while block bodies join all their runs and then get a Markdown-like form chosen by the block's
 * type. Absent or wrongly typed members lead to an empty text or the no-title text, not to an
 * error.
 */
#include "mcp/builtin/notion_text.hpp"

#include <fmt/format.h>

#include "mcp/builtin/service_request.hpp"

namespace nuvrel_core::mcp::builtin {
namespace {

constexpr const char* kNoTitle = "(제목 없음)";

// The first run's "plain_text" of a rich-text array, if it is a string.
const std::string* first_run(const json::JsonValue* array) {
    const json::JsonArray* runs = array ? array->as_array() : nullptr;
    if (!runs || runs->empty()) return nullptr;
    const json::JsonValue* text = runs->front().get("plain_text");
    return text ? text->as_string() : nullptr;
}

}  // namespace

std::string notion_rich_text(const json::JsonValue& value) {
    std::string out;
    for (const auto& run : array_of(value, "rich_text"))
        if (const json::JsonValue* t = run.get("plain_text"); t && t->is_string())
            out += *t->as_string();
    return out;
}

std::string notion_object_title(const json::JsonValue& object, bool page_rule) {
    if (!page_rule) {
        const std::string* title = first_run(object.get("title"));
        return title ? *title : kNoTitle;
    }
    const json::JsonValue* properties = object.get("properties");
    const json::JsonObject* members = properties ? properties->as_object() : nullptr;
    if (!members) return kNoTitle;
    for (const auto& [name, property] : *members) {  // a std::map: ascending byte order
        // A database may give its title property any name, so it is found by its type and not by
        // its key.
        if (text_of(property, "type") != "title") continue;
        // A title property without a usable first run does not end the search; the loop goes on to
        // the next member.
        if (const std::string* title = first_run(property.get("title"))) return *title;
    }
    return kNoTitle;
}

std::string render_notion_block(const json::JsonValue& block) {
    const std::string type = text_of(block, "type");
    // Notion keeps a block's content under a member named like its type: for "quote" this is
    // block["quote"]. Without that member the body is null and the text empty.
    const json::JsonValue& body = member_of(block, type);
    std::string text = notion_rich_text(body);
    if (type == "paragraph") return text;
    if (type == "heading_1") return "# " + text;
    if (type == "heading_2") return "## " + text;
    if (type == "heading_3") return "### " + text;
    if (type == "bulleted_list_item") return "- " + text;
    if (type == "numbered_list_item") return "1. " + text;
    if (type == "to_do") {
        const json::JsonValue* checked = body.get("checked");
        // Anything but a JSON true, an absent member included, counts as unchecked.
        bool done = checked && checked->as_bool() == std::optional<bool>(true);
        return fmt::format("[{}] {}", done ? "x" : " ", text);
    }
    if (type == "quote") return "> " + text;
    if (type == "code") return fmt::format("```{}\n{}\n```", text_of(body, "language"), text);
    if (type == "divider") return "---";
    return fmt::format("[{} 블록]", type);
}

}  // namespace nuvrel_core::mcp::builtin
