// Notion answer values as text: rich text flattened, the title of a page or database,
// and one content block as one Markdown-like line.
#pragma once

#include <string>

#include "json/value.hpp"

namespace nuvrel_core::mcp::builtin {

// The "plain_text" runs of the value's "rich_text" array joined with nothing between.
std::string notion_rich_text(const json::JsonValue& value);
// Page rule: the first run of the first "title"-typed member of "properties" (by name
// order); otherwise the first run of the object's own "title"; "(제목 없음)" when none.
std::string notion_object_title(const json::JsonValue& object, bool page_rule);
std::string render_notion_block(const json::JsonValue& block);

}  // namespace nuvrel_core::mcp::builtin
