/*
 * Keeps the newest capacity_ bytes of a stream in a ring. append grows ring_ until it holds
 * capacity_ bytes, then overwrites from start_, the position of the oldest byte, and copy unrolls
 * the ring from there. Once append has lost a byte it sets dropped_, which makes copy cut the
 * first, possibly partial, line.
 */
#include "framework/output_tail.hpp"

#include <algorithm>

namespace nuvrel_app_lib {

void OutputTail::append(std::span<const std::uint8_t> bytes) {
    if (capacity_ == 0 || bytes.empty()) return;
    if (bytes.size() >= capacity_) {
        // Exactly capacity_ bytes arriving at an empty tail lose nothing, so dropped_ stays as it
        // was.
        dropped_ = dropped_ || size_ > 0 || bytes.size() > capacity_;
        bytes = bytes.last(capacity_);
        ring_.assign(bytes.begin(), bytes.end());
        start_ = 0;
        size_ = capacity_;
        return;
    }
    if (ring_.size() < capacity_) {
        // Still filling: appended in place, nothing wraps yet.
        const std::size_t fits = std::min(bytes.size(), capacity_ - ring_.size());
        ring_.insert(ring_.end(), bytes.begin(), bytes.begin() + fits);
        size_ = ring_.size();
        bytes = bytes.subspan(fits);
        if (bytes.empty()) return;
    }
    // Full: each new byte takes the place of the oldest.
    dropped_ = true;
    // With capacity 8, start_ 6 and 5 bytes, runs of 2 and 3 are written and start_ becomes 3.
    std::size_t at = start_;
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t run = std::min(bytes.size() - done, capacity_ - at);
        std::copy_n(bytes.begin() + done, run, ring_.begin() + at);
        done += run;
        at = (at + run) % capacity_;
    }
    start_ = at;
}

std::vector<std::uint8_t> OutputTail::copy() const {
    std::vector<std::uint8_t> out;
    out.reserve(size_);
    out.insert(out.end(), ring_.begin() + start_, ring_.end());
    out.insert(out.end(), ring_.begin(), ring_.begin() + start_);
    if (dropped_) {
        auto line_end = std::find(out.begin(), out.end(), '\n');
        if (line_end != out.end()) out.erase(out.begin(), line_end + 1);
    }
    return out;
}

}  // namespace nuvrel_app_lib
