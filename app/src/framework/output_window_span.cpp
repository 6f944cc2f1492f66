#include "framework/output_window_span.hpp"

#include <algorithm>

namespace nuvrel_app_lib {

namespace {

// Pieces timed at once, at most: a window's worth with room for a late report.
constexpr std::size_t kMaxMarks = 4 * OutputWindowSpan::kTimedPieces;
// How slowly a span falls back towards the least once the emulator no longer waits.
constexpr std::chrono::seconds kShrinkTime{5};

}  // namespace

void OutputWindowSpan::sent(std::uint64_t end, std::uint64_t consumed, std::uint64_t fills,
                            Clock::time_point at, std::uint64_t spacing) {
    if (marks_.size() >= kMaxMarks) return;
    if (!marks_.empty() && end - marks_.back().end < spacing) return;
    marks_.push_back(Mark{end, consumed, fills, at});
}

void OutputWindowSpan::taken(std::uint64_t consumed, std::uint64_t rate, std::uint64_t fills,
                             Clock::time_point at) {
    shrink(at);
    if (marks_.empty() || marks_.front().end > consumed) return;
    Mark newest = marks_.front();
    while (!marks_.empty() && marks_.front().end <= consumed) {
        newest = marks_.front();
        marks_.pop_front();
    }
    // Output went on only while the window had room, so a wait with the window never full
    // meanwhile was the session's (it printed nothing more), not the window's.
    if (rate == 0 || fills == newest.fills) return;
    const std::chrono::duration<double> parsing(static_cast<double>(consumed - newest.consumed) /
                                                static_cast<double>(rate));
    const auto waited = std::chrono::round<Clock::duration>(at - newest.at - parsing) /
                        static_cast<Clock::rep>(kTimedPieces);
    // Each wait is seen by about kTimedPieces pieces in flight together: each adds its part.
    if (waited > Clock::duration::zero()) time_ = std::min(most_, time_ + waited);
}

void OutputWindowSpan::shrink(Clock::time_point at) {
    if (last_ != Clock::time_point{} && time_ > least_) {
        const double part = std::min(1.0, std::chrono::duration<double>(at - last_) / kShrinkTime);
        time_ -= std::chrono::round<Clock::duration>((time_ - least_) * part);
    }
    last_ = at;
}

}  // namespace nuvrel_app_lib
