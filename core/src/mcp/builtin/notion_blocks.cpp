/*
 * Turns plain text into the JSON paragraph blocks of a Notion page: the text is walked once, cut
 * at each line feed, and every piece is wrapped in a block with a single text run.
 */
#include "mcp/builtin/notion_blocks.hpp"

#include <string>

namespace nuvrel_core::mcp {
namespace {

json::JsonValue paragraph_block(std::string_view piece) {
    using json::JsonValue;
    JsonValue rich_text = JsonValue::object({
        {"type", "text"},
        {"text", JsonValue::object({{"content", JsonValue(std::string(piece))}})},
    });
    return JsonValue::object({
        {"object", "block"},
        {"type", "paragraph"},
        {"paragraph", JsonValue::object({{"rich_text", JsonValue::array({std::move(rich_text)})}})},
    });
}

}  // namespace

std::vector<json::JsonValue> text_to_notion_blocks(std::string_view text) {
    std::vector<json::JsonValue> blocks;
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            // The rest after the last line feed may be empty: "a\n" gives "a" and "", and an empty
            // text still gives one block.
            blocks.push_back(paragraph_block(text.substr(start)));
            return blocks;
        }
        blocks.push_back(paragraph_block(text.substr(start, nl - start)));
        start = nl + 1;
    }
}

}  // namespace nuvrel_core::mcp
