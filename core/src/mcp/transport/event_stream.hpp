#pragma once
// Reads a text/event-stream body as it arrives: each event's data lines, joined by line
// feeds, once the blank line that ends the event has come. Comments, "event", "id" and
// "retry" fields are skipped; an event without data is no event.
//
//   EventStreamReader events(kLimit);
//   while (auto chunk = next_chunk())
//       if (!events.feed(*chunk, [&](std::string data) { handle(data); })) fail();
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace nuvrel_core::mcp::transport {

class EventStreamReader {
public:
    // A line or an event's data longer than `limit` bytes fails the stream.
    explicit EventStreamReader(std::size_t limit) : limit_(limit) {}

    // Calls `on_event` for each event completed by `bytes`; it returns false to stop
    // reading. False when the stream went over the limit or the caller stopped.
    bool feed(std::string_view bytes, const std::function<bool(std::string)>& on_event);

private:
    bool take_line(std::string_view line, const std::function<bool(std::string)>& on_event);

    std::size_t limit_;
    std::string line_;
    std::string data_;
    bool has_data_ = false;
    bool after_cr_ = false;  // a "\r" ended the last line: a "\n" right after it adds none
};

}  // namespace nuvrel_core::mcp::transport
