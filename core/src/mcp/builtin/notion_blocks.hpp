// The body of a new Notion page made from a text: one plain paragraph block per line.
#pragma once

#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace nuvrel_core::mcp {

// Splits at every line feed (nothing else) and keeps every piece as it is, empty
// ones included, so a text with n line feeds gives n + 1 blocks; never empty.
std::vector<json::JsonValue> text_to_notion_blocks(std::string_view text);

}  // namespace nuvrel_core::mcp
