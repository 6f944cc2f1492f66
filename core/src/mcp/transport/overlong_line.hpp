#pragma once
// A line from a server too long to read whole. Only its two ends are kept, so that the response
// it carries can still be matched to its request and that request alone fails: a response's
// top-level "id" is either among its first members (most servers) or its last (the TypeScript
// SDK writes {"result":...,"jsonrpc":"2.0","id":N}).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/protocol/jsonrpc.hpp"

namespace nuvrel_core::mcp::transport {

class OverlongLine {
public:
    // How much of each end is kept.
    static constexpr std::size_t kEndBytes = 64 * 1024;

    // Takes the next bytes of the line (none of them its line feed).
    void add(std::string_view bytes);
    // The id of the response the line carries, when one of its ends shows it.
    std::optional<JsonRpcId> response_id() const;
    // Bytes of the line seen so far.
    std::size_t size() const { return size_; }

private:
    std::string head_;
    std::string tail_;
    std::size_t size_ = 0;
};

// The value of the top-level "id" member among the first members of `head` (the start of an
// object); none when `head` ends before it.
std::optional<std::string_view> leading_id_token(std::string_view head);
// The value of the top-level "id" member when it is the last member of the object `tail` ends.
std::optional<std::string_view> trailing_id_token(std::string_view tail);

}  // namespace nuvrel_core::mcp::transport
