/*
 * Splits incoming bytes into lines and passes them one at a time to take_line, which gathers data
 * until a blank line releases it to the callback. Unfinished lines and data stay in members
 * between calls, so a chunk may end anywhere.
 */
#include "mcp/transport/event_stream.hpp"

namespace nuvrel_core::mcp::transport {

bool EventStreamReader::feed(std::string_view bytes,
                             const std::function<bool(std::string)>& on_event) {
    for (char c : bytes) {
        if (c == '\n' && after_cr_) {
            after_cr_ = false;
            continue;
        }
        after_cr_ = c == '\r';
        if (c == '\r' || c == '\n') {
            std::string line = std::move(line_);
            line_.clear();
            if (!take_line(line, on_event)) return false;
            continue;
        }
        // A line of exactly `limit_` bytes fits: with a limit of 4, the fifth byte fails.
        if (line_.size() >= limit_) return false;
        line_.push_back(c);
    }
    return true;
}

bool EventStreamReader::take_line(std::string_view line,
                                  const std::function<bool(std::string)>& on_event) {
    if (line.empty()) {
        if (!has_data_) return true;
        std::string data = std::move(data_);
        data_.clear();
        has_data_ = false;
        return on_event(std::move(data));
    }
    if (line.front() == ':') return true;
    auto colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field != "data") return true;
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
    // Joining line feeds count too: "ab" and "cd" make 5 bytes.
    return data_.size() <= limit_;
}

}  // namespace nuvrel_core::mcp::transport
