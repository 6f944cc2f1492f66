// The output window and the tail: who gets a session's output, who holds it back, what
// releases it, and what a page that starts watching is shown first.
#include "framework/output_flow.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace nuvrel_app_lib {
namespace {

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// What one page was sent, in order: "s:<text>" for output, "tail s:<text>" for a replay.
class RecordingPage final : public OutputTarget {
public:
    void output(std::string_view session, std::span<const std::uint8_t> bytes) override {
        got.push_back(std::string(session) + ":" + text(bytes));
    }
    void replay(std::string_view session, std::span<const std::uint8_t> bytes) override {
        got.push_back("tail " + std::string(session) + ":" + text(bytes));
    }
    std::vector<std::string> got;

private:
    static std::string text(std::span<const std::uint8_t> bytes) {
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }
};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::uint8_t> filler(std::size_t n) {
    return std::vector<std::uint8_t>(n, 'x');
}

TEST(OutputFlowTest, OutputGoesToWatchingPagesOnlyAndAWatchMayAskForTheTailFirst) {
    OutputFlow flow({}, 16);
    auto early = std::make_shared<RecordingPage>();
    auto late = std::make_shared<RecordingPage>();
    auto torn_off = std::make_shared<RecordingPage>();
    flow.publish("s", bytes_of("before"));  // nobody watches: kept in the tail only
    flow.watch("early", "s", early, false);
    flow.publish("s", bytes_of("-one"));
    flow.publish("t", bytes_of("other"));  // a session "early" does not watch
    flow.watch("late", "s", late, true);
    flow.watch("torn", "s", torn_off, false);
    flow.publish("s", bytes_of("-two"));
    EXPECT_EQ(early->got, (std::vector<std::string>{"s:-one", "s:-two"}));
    EXPECT_EQ(late->got, (std::vector<std::string>{"tail s:before-one", "s:-two"}));
    EXPECT_EQ(torn_off->got, (std::vector<std::string>{"s:-two"}));

    // A tail that lost its start begins after its first line feed; an ended session's is gone.
    flow.publish("u", bytes_of("0123456789\nabcdef"));
    flow.publish("u", bytes_of("ghij"));  // 16 bytes kept: "56789\nabcdefghij"
    auto reloaded = std::make_shared<RecordingPage>();
    flow.watch("reloaded", "u", reloaded, true);
    flow.ended("t");
    flow.watch("reloaded", "t", reloaded, true);
    EXPECT_EQ(reloaded->got, (std::vector<std::string>{"tail u:abcdefghij", "tail t:"}));
}

TEST(OutputFlowTest, TheSlowestWatchingPageHoldsASessionAndGoingAwayReleasesIt) {
    OutputWindow window;
    window.floor = 1000;
    window.cap = 10'000;
    OutputFlow flow(window);
    auto page = std::make_shared<RecordingPage>();
    flow.publish("s", filler(5000));  // before anyone watched: nobody's to take
    EXPECT_EQ(flow.room("s"), kNoLimit);
    flow.watch("fast", "s", page, false);
    flow.watch("slow", "s", page, false);
    EXPECT_EQ(flow.room("s"), 1000u);  // the floor until a rate is known
    flow.publish("s", filler(1200));
    EXPECT_EQ(flow.in_flight("s"), 1200u);
    flow.consumed("fast", "s", 1200);
    EXPECT_EQ(flow.room("s"), 0u);
    flow.consumed("slow", "s", 300);
    EXPECT_EQ(flow.in_flight("s"), 900u);
    EXPECT_EQ(flow.room("s"), 0u) << "less than a quarter of the window free: no room yet";
    flow.consumed("slow", "s", 200);
    EXPECT_EQ(flow.room("s"), 300u);
    // Reports for sessions or pages that are not watched change nothing.
    flow.consumed("other", "s", 10'000);
    flow.consumed("slow", "t", 10'000);
    EXPECT_EQ(flow.in_flight("s"), 700u);
    flow.page_gone("slow");
    EXPECT_EQ(flow.in_flight("s"), 0u);
    flow.unwatch("fast", "s");
    EXPECT_EQ(flow.room("s"), kNoLimit);
}

TEST(OutputFlowTest, OutputFillsThePagesWholeWindowAndThenWaitsForAQuarterOfIt) {
    OutputWindow window;
    window.floor = 1000;
    OutputFlow flow(window);
    flow.watch("p", "s", std::make_shared<RecordingPage>(), false);
    flow.publish("s", filler(600));
    EXPECT_EQ(flow.room("s"), 400u);
    flow.publish("s", filler(300));
    EXPECT_EQ(flow.room("s"), 100u) << "the last part of the window is usable too";
    flow.publish("s", filler(100));
    EXPECT_EQ(flow.room("s"), 0u);
    flow.consumed("p", "s", 200);
    EXPECT_EQ(flow.room("s"), 0u) << "a fifth free: not yet";
    flow.consumed("p", "s", 100);
    EXPECT_EQ(flow.room("s"), 300u);
    flow.publish("s", filler(250));
    EXPECT_EQ(flow.room("s"), 50u);
}

TEST(OutputFlowTest, APagesWindowIsAboutATenthOfASecondOfItsDrawingWithinFloorAndCap) {
    OutputWindow window;
    window.floor = 64 * 1024;
    window.cap = 4 * 1024 * 1024;
    OutputFlow flow(window);
    flow.watch("p", "s", std::make_shared<RecordingPage>(), false);
    struct Case {
        std::uint64_t rate;
        std::size_t window;
    };
    for (const Case c : {Case{3'000'000, 300'000}, Case{100'000, 64 * 1024},
                         Case{400'000'000, 4 * 1024 * 1024}, Case{20'000'000, 2'000'000}}) {
        flow.consumed("p", "s", 0, c.rate);
        EXPECT_EQ(flow.window("p", "s"), c.window) << c.rate << " bytes per second";
    }
    flow.consumed("p", "s", 0);  // a report without a rate keeps the window
    EXPECT_EQ(flow.window("p", "s"), 2'000'000u);
}

TEST(OutputFlowTest, AWaitingForwarderWakesOnConsumptionAFasterPageOrThePageGoing) {
    enum class Release { consumed, faster, gone };
    for (Release release : {Release::consumed, Release::faster, Release::gone}) {
        OutputWindow window;
        window.floor = 100;
        OutputFlow flow(window);
        flow.watch("page", "s", std::make_shared<RecordingPage>(), false);
        flow.publish("s", filler(150));
        boost::asio::io_context io;
        auto wake = std::make_shared<nuvrel_core::runtime::Notify>();
        flow.watch_room("s", wake);
        bool resumed = false;
        boost::asio::co_spawn(
            io,
            [&]() -> nuvrel_core::runtime::Task<void> {
                while (flow.room("s") == 0)
                    co_await wake->notified();
                resumed = true;
            },
            boost::asio::detached);
        io.poll();
        EXPECT_FALSE(resumed);
        flow.consumed("page", "s", 40);  // still 110 behind
        io.restart();
        io.poll();
        EXPECT_FALSE(resumed);
        switch (release) {
            case Release::consumed:
                flow.consumed("page", "s", 20);  // 10 free: less than a quarter window
                io.restart();
                io.poll();
                EXPECT_FALSE(resumed);
                flow.consumed("page", "s", 20);
                break;
            case Release::faster:
                flow.consumed("page", "s", 0, 10'000'000);
                break;
            case Release::gone:
                flow.page_gone("page");
                break;
        }
        io.restart();
        io.poll();
        EXPECT_TRUE(resumed) << static_cast<int>(release);
        flow.unwatch_room("s", wake);
    }
}

}  // namespace
}  // namespace nuvrel_app_lib
