// How much of a page's drawing its window holds: it grows by the time the page's emulator
// waited for bytes while the window was full, never for a wait the session caused, and falls
// back slowly once the emulator no longer waits.
#include "framework/output_window_span.hpp"

#include <gtest/gtest.h>

namespace nuvrel_app_lib {
namespace {

using namespace std::chrono_literals;
using Clock = OutputWindowSpan::Clock;

constexpr std::uint64_t kRate = 1'000'000;  // bytes per second: 1000 bytes a millisecond
constexpr auto kPieces = static_cast<int>(OutputWindowSpan::kTimedPieces);

TEST(OutputWindowSpanTest, GrowsByTheEmulatorsWaitWhileTheWindowWasFullOnly) {
    struct Case {
        const char* name;
        std::uint64_t parsed;  // bytes the emulator took between the piece's sending and report
        std::uint64_t fills;   // times the window filled meanwhile
        std::uint64_t rate;
        Clock::duration grown;
    };
    const Case cases[] = {
        {"it waited 80 of 200 ms, the window full", 120'000, 1, kRate, 80ms / kPieces},
        {"it parsed all the time: no wait", 200'000, 1, kRate, 0ms},
        {"the window never filled: the session printed nothing more", 120'000, 0, kRate, 0ms},
        {"no rate known", 120'000, 1, 0, 0ms},
    };
    for (const Case& c : cases) {
        OutputWindowSpan span(100ms, 300ms);
        const Clock::time_point t0{10s};
        span.sent(50'000, 0, 0, t0, 1000);
        span.taken(c.parsed, c.rate, c.fills, t0 + 200ms);
        EXPECT_EQ(span.time(), 100ms + c.grown) << c.name;
    }
}

TEST(OutputWindowSpanTest, StaysWithinItsBoundsAndFallsBackSlowlyOnceTheEmulatorNoLongerWaits) {
    OutputWindowSpan span(100ms, 300ms);
    Clock::time_point t{10s};
    std::uint64_t end = 0;
    std::uint64_t fills = 0;
    // Every piece waited half a second: the span grows to its most and stays there.
    for (int i = 0; i < 40; ++i) {
        span.sent(end + 10'000, end, fills, t, 1000);
        end += 10'000;
        t += 510ms;
        span.taken(end, kRate, ++fills, t);
    }
    EXPECT_EQ(span.time(), 300ms);
    // A second's worth parsed in a second, without waiting: it has fallen a little, and after
    // several seconds all the way.
    span.sent(end + 10'000, end, fills, t, 1000);
    end += 1'000'000;
    t += 1s;
    span.taken(end, kRate, ++fills, t);
    EXPECT_GT(span.time(), 200ms);
    EXPECT_LT(span.time(), 300ms);
    span.taken(end, kRate, fills, t + 10s);
    EXPECT_EQ(span.time(), 100ms);
}

TEST(OutputWindowSpanTest, OnlyReportsThatCoverATimedPieceCount) {
    OutputWindowSpan span(100ms, 300ms);
    const Clock::time_point t0{10s};
    span.sent(10'000, 0, 0, t0, 50'000);
    span.sent(20'000, 0, 0, t0, 50'000);  // too close to the last timed piece: not timed
    span.taken(9'999, kRate, 1, t0 + 500ms);
    EXPECT_EQ(span.time(), 100ms) << "the timed piece is not taken yet";
    span.taken(20'000, kRate, 1, t0 + 500ms);
    EXPECT_EQ(span.time(), 100ms + 480ms / kPieces);
    span.forget();
    span.taken(40'000, kRate, 2, t0 + 900ms);
    EXPECT_LT(span.time(), 100ms + 480ms / kPieces) << "nothing timed is left: it only falls";
}

}  // namespace
}  // namespace nuvrel_app_lib
