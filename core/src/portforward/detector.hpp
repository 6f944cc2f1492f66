#pragma once
// Finds dev-server announcements ("Local: http://localhost:5173/") in terminal
// output and reports each port of a session once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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
    // Ports announced in `text` (UTF-8) that this detector has not reported
    // before, in the order found: pattern by pattern, then left to right.
    std::vector<DetectedPort> detect(std::string_view text);

    const std::unordered_set<std::uint16_t>& reported_ports() const { return reported_ports_; }

private:
    std::unordered_set<std::uint16_t> reported_ports_;
};

}  // namespace nuvrel_core::portforward
