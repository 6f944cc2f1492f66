/*
 * Checks that a bounded tail of output passes appended pieces on whole while it keeps only the
 * newest bytes, up to its capacity. The tests feed pieces through append, then compare snapshot,
 * which starts at a line start once bytes were lost, and last, which gives raw bytes, with the
 * same cut taken from a plain string of all the input.
 */
#include "bus/output_tail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvrel_core::bus {
namespace {

std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string text(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The text is copied inside the callback, so nothing here relies on the span once snapshot
// returns.
std::string snapshot_of(const OutputTail& tail) {
    std::string shown;
    tail.snapshot([&](std::span<const std::uint8_t> b) { shown = text(b); });
    return shown;
}

TEST(OutputTail, KeepsTheLastBytesFromALineStartOnceAnyWereDropped) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string shown;
    };
    // In the third case 7 and 5 bytes make 12; the last 8 are "defgh", a line break and "ij", so
    // only "ij" follows the first break. In the second, 5 and 3 bytes just fit, nothing is dropped
    // and the first line stays.
    const std::vector<Case> cases = {
        {"all kept", {"ab\n", "cd"}, "ab\ncd"},
        {"exactly full", {"ab\ncd", "efg"}, "ab\ncdefg"},
        {"oldest dropped", {"ab\ncdef", "gh\nij"}, "ij"},
        {"one piece over the capacity", {"0123456789\nxy"}, "xy"},
        {"a whole piece of the capacity after others", {"ab", "cd\nefghi"}, "efghi"},
        {"dropped with no line break left", {"abcdef", "ghij"}, ""},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) {
        OutputTail tail(8);
        std::vector<std::string> emitted;
        for (const auto& piece : c.pieces)
            tail.append(bytes(piece), [&](auto b) { emitted.push_back(text(b)); });
        EXPECT_EQ(emitted, c.pieces) << c.name << ": every piece is emitted whole";
        EXPECT_EQ(snapshot_of(tail), c.shown) << c.name;
    }
}

TEST(OutputTail, WrapsAroundItsBufferManyTimes) {
    OutputTail tail(64);
    std::string all;
    for (int i = 0; i < 500; ++i) {
        const std::string line = "line " + std::to_string(i) + (i % 7 == 0 ? "\r\n" : "\n");
        all += line;
        tail.append(bytes(line), [](auto) {});
    }
    const std::string last = all.substr(all.size() - 64);
    EXPECT_EQ(snapshot_of(tail), last.substr(last.find('\n') + 1));
    EXPECT_TRUE(snapshot_of(tail).ends_with("line 499\n"));
}

TEST(OutputTail, GrowsWithWhatItKeepsAndGivesItsLastBytesAsTheyCame) {
    // A capacity over the buffer's first size: the buffer grows in steps, then wraps.
    OutputTail tail(20'000);
    std::string all;
    const auto last_of = [&](std::size_t n) {
        std::string got;
        tail.last(n, [&](std::span<const std::uint8_t> b) { got = text(b); });
        return got;
    };
    for (int i = 0; i < 12; ++i) {
        std::string piece(3001, static_cast<char>('a' + i));
        piece[0] = '\n';
        all += piece;
        tail.append(bytes(piece), [](auto) {});
        const std::size_t kept = std::min<std::size_t>(all.size(), 20'000);
        EXPECT_EQ(tail.size(), kept) << i;
        EXPECT_EQ(last_of(5000), all.substr(all.size() - std::min<std::size_t>(5000, kept))) << i;
        // Asking for more than is kept gives all that is kept, with no cut to a line start.
        EXPECT_EQ(last_of(1'000'000), all.substr(all.size() - kept)) << i;
    }
    // The last 20,000 of 36,012 bytes begin inside the sixth piece, so the snapshot starts after
    // the line break that opens the seventh.
    const std::string kept = all.substr(all.size() - 20'000);
    EXPECT_EQ(snapshot_of(tail), kept.substr(kept.find('\n') + 1));
}

}  // namespace
}  // namespace nuvrel_core::bus
