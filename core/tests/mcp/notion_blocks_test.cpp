/*
 * Checks the conversion of plain text into Notion paragraph blocks: a text with n line feeds gives
 * n + 1 blocks, with nothing trimmed, merged or cut. The helpers compare each block whole and hand
 * back its text, so the tables need to list only the pieces.
 */
#include "mcp/builtin/notion_blocks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.hpp"

namespace json = nuvrel_core::json;
using nuvrel_core::mcp::text_to_notion_blocks;

namespace {

// The pointer leads into `block` and is good only as long as that block lives; null means there is
// no first rich_text item or its content is no string.
const std::string* content_of(const json::JsonValue& block) {
    const json::JsonValue* rich = block["paragraph"]["rich_text"].get(std::size_t{0});
    return rich ? (*rich)["text"]["content"].as_string() : nullptr;
}

// The `content` of each block, checking that every block has exactly the paragraph shape.
std::vector<std::string> contents(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& block : text_to_notion_blocks(text)) {
        const std::string* content = content_of(block);
        EXPECT_TRUE(content != nullptr);
        std::string expected =
            "{\"object\":\"block\",\"paragraph\":{\"rich_text\":[{\"text\":{\"content\":";
        json::write_string(expected, content ? *content : "");
        expected += "},\"type\":\"text\"}]},\"type\":\"paragraph\"}";
        EXPECT_EQ(json::to_string(block), expected);
        // A block of the wrong shape still takes its place in the list, so the pieces after it
        // stay lined up.
        out.push_back(content ? *content : "<missing>");
    }
    return out;
}

using Lines = std::vector<std::string>;

}  // namespace

// Only \n separates: \r, \f and \v stay in the piece, and empty text still gives one empty block.
TEST(NotionBlocks, OneBlockPerLineFeedSeparatedPiece) {
    struct Case {
        std::string text;
        Lines pieces;
    } cases[] = {
        {"", {""}},
        {"one line", {"one line"}},
        {"a\n", {"a", ""}},
        {"a\n\n", {"a", "", ""}},
        {"\n", {"", ""}},
        {"a\n\nb", {"a", "", "b"}},
        {"\nfirst", {"", "first"}},
        {"a\r\nb\r\nc", {"a\r", "b\r", "c"}},
        {"  indented\t\n\ttab  ", {"  indented\t", "\ttab  "}},
        {"x\ry\fz\v", {"x\ry\fz\v"}},
        {"첫 줄\n둘째 줄 🚀\n", {"첫 줄", "둘째 줄 🚀", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(contents(c.text), c.pieces);
    }
}

TEST(NotionBlocks, NothingIsCutOrLeftOut) {
    const std::string long_line(200000, 'x');
    EXPECT_EQ(contents(long_line), Lines{long_line});

    std::string many;
    for (int i = 0; i < 5000; ++i)
        many += "line " + std::to_string(i) + "\n";
    auto blocks = text_to_notion_blocks(many);
    ASSERT_EQ(blocks.size(), 5001u);
    EXPECT_EQ(*content_of(blocks[4321]), "line 4321");
    EXPECT_EQ(*content_of(blocks[5000]), "");
}
