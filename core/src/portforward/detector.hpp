#pragma once
// Finds dev-server announcements ("Local: http://localhost:5173/") in terminal
// output and reports each port of a session once. It reads the output as the
// user sees it: escape sequences (colours around the port) are taken out, and
// what a port is reported with does not depend on where the output was split:
// the line a chunk ends inside of is read again with the next chunk, and the
// label comes from the port's line and the few lines before it.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "portforward/escape_stripper.hpp"

namespace nuvrel_core::portforward {

struct DetectedPort {
    std::uint16_t port = 0;
    std::string host;                  // always "127.0.0.1"
    std::string scheme;                // always "http"
    std::optional<std::string> label;  // framework named in the same text

    bool operator==(const DetectedPort&) const = default;
};

class PortDetector {
public:
    // Ports announced in the next chunk of a session's output (with the line
    // the last chunk ended inside of) that this detector has not reported
    // before, in the order found: pattern by pattern, then left to right. A
    // port whose digits end the chunk waits for the next one (more may follow).
    std::vector<DetectedPort> detect(std::string_view chunk);

    const std::unordered_set<std::uint16_t>& reported_ports() const { return reported_ports_; }

private:
    void scan(std::string_view text, bool long_s, std::vector<DetectedPort>& found);
    void remember_lines(std::string_view text);

    std::unordered_set<std::uint16_t> reported_ports_;
    EscapeStripper strip_;
    std::string open_line_;                // text after the last line end
    std::deque<std::string> ended_lines_;  // the last few, for labels
};

}  // namespace nuvrel_core::portforward
