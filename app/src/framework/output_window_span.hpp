#pragma once
// How much of a page's drawing its output window holds, found from whether its emulator waits
// for bytes. A window too small for the road (socket, the page's worker and turns, the report
// back, each a wait for a processor on a busy machine) empties before the next output arrives,
// and the emulator sits idle though the session has more. That idle time shows natively: a
// piece handed to the page at t0 is reported taken at t1, and the emulator parsed C bytes
// meanwhile at its rate R; t1 - t0 - C / R is the time it waited. When the window was full
// meanwhile (so the wait was the window's doing) the span grows by that time; it shrinks again
// slowly, so that a machine that quiets down gets its short echo back.
//
//   span.sent(published, consumed, fills, now, window / OutputWindowSpan::kTimedPieces);
//   span.taken(consumed, rate, fills, now);       // the page reported what its emulator took
//   span.time();                                  // between the least and the most
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace nuvrel_app_lib {

class OutputWindowSpan {
public:
    using Clock = std::chrono::steady_clock;

    OutputWindowSpan(Clock::duration least, Clock::duration most)
        : least_(least), most_(most), time_(least) {}

    // Output up to `end` (the session's count of bytes published) went to the page at `at`,
    // when the page had taken `consumed` and its window had filled `fills` times. Only one
    // piece in every `spacing` bytes is timed.
    void sent(std::uint64_t end, std::uint64_t consumed, std::uint64_t fills, Clock::time_point at,
              std::uint64_t spacing);
    // The page's emulator has taken everything up to `consumed` by `at`, parsing at `rate`
    // bytes per second.
    void taken(std::uint64_t consumed, std::uint64_t rate, std::uint64_t fills,
               Clock::time_point at);
    // Pieces sent and not yet timed are forgotten (the page stopped getting output).
    void forget() { marks_.clear(); }

    Clock::duration time() const { return time_; }

    // A window's journey is timed on about this many of its pieces.
    static constexpr std::size_t kTimedPieces = 8;

private:
    struct Mark {
        std::uint64_t end;
        std::uint64_t consumed;
        std::uint64_t fills;
        Clock::time_point at;
    };
    void shrink(Clock::time_point at);

    Clock::duration least_;
    Clock::duration most_;
    Clock::duration time_;
    std::deque<Mark> marks_;
    Clock::time_point last_{};
};

}  // namespace nuvrel_app_lib
