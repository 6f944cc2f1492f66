// Which request a line too long to read answers, from its two ends alone.

#include "mcp/transport/overlong_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using nuvrel_core::mcp::JsonRpcId;
using nuvrel_core::mcp::transport::OverlongLine;

TEST(OverlongLine, FindsTheTopLevelIdAtEitherEnd) {
    // At 307200 bytes, the filler makes every case but the pure filler slightly longer than that,
    // so cut at 65536 each line takes five add calls and its two ends arrive in different pieces.
    const std::string big(300 * 1024, 'x');
    struct Case {
        const char* name;
        std::string line;
        // nullopt means the two ends show no top-level id, so response_id must give none rather
        // than an id found deeper or inside a string.
        std::optional<JsonRpcId> id;
    };
    const Case cases[] = {
        {"last member, as the TypeScript SDK writes",
         R"({"result":{"content":[{"type":"text","text":")" + big +
             R"("}]},"jsonrpc":"2.0","id":7})",
         JsonRpcId(7)},
        {"first members", R"({"jsonrpc":"2.0","id":"a-1","result":{"text":")" + big + "\"}}",
         JsonRpcId("a-1")},
        {"blanks around", " { \"id\" : 12 , \"result\" : \"" + big + "\" } ", JsonRpcId(12)},
        {"a string id with escapes last", R"({"result":")" + big + R"(","id":"q\"}"})",
         JsonRpcId("q\"}")},
        // An "id" inside the result is not the response's.
        {"nested id last", R"({"jsonrpc":"2.0","result":{"x":")" + big + R"(","id":5}})",
         std::nullopt},
        {"id inside a string at the end",
         R"({"jsonrpc":"2.0","result":")" + big + R"(\",\"id\":9}"})", std::nullopt},
        {"a notification",
         R"({"jsonrpc":"2.0","method":"notifications/message","params":")" + big + "\"}",
         std::nullopt},
        {"not JSON", big, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OverlongLine line;
        // In pieces, as the pipe gives them.
        for (std::size_t at = 0; at < c.line.size(); at += 65536)
            line.add(std::string_view(c.line).substr(at, 65536));
        // The size must add up over the pieces, whatever part of the line is kept.
        EXPECT_EQ(line.size(), c.line.size());
        EXPECT_EQ(line.response_id(), c.id);
    }
}

}  // namespace
