// The output window and the tail: who gets a session's output, who holds it back, what
// releases it, what a page that starts watching is shown first, and what becomes of a page
// that stops reading and of a session that ends.
#include "framework/output_flow.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <utility>
#include <vector>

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

// A torn-off tab's page starts from the screen another page handed over: it gets, as its tail,
// what that page took after the screen and what came on the way to it, else nothing.
TEST(OutputFlowTest, APageHandedAScreenGetsWhatCameAfterItOnce) {
    struct Case {
        const char* name;
        bool handed_over;
        std::size_t tail_bytes;
        std::vector<std::string> torn;
    };
    const Case cases[] = {
        {"after the screen", true, 64, {"tail s:-taken-\non the way", "s:-live"}},
        {"nothing handed over", false, 64, {"tail s:", "s:-live"}},
        {"more than the tail", true, 12, {"tail s:on the way", "s:-live"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutputFlow flow({}, c.tail_bytes);
        auto main = std::make_shared<RecordingPage>();
        auto torn = std::make_shared<RecordingPage>();
        flow.watch("main", "s", main, false);
        flow.publish("s", bytes_of("screen"));
        flow.consumed("main", "s", 6);
        if (c.handed_over) flow.hand_over("main", "s");
        flow.publish("s", bytes_of("-taken-"));
        flow.consumed("main", "s", 7);  // taken after the screen was
        flow.publish("s", bytes_of("\non the way"));
        flow.watch("torn", "s", torn, false, true);
        flow.publish("s", bytes_of("-live"));
        EXPECT_EQ(torn->got, c.torn);
        // A view made again for the screen (a second mount) starts from it as well.
        if (c.handed_over && c.tail_bytes == 64) {
            auto again = std::make_shared<RecordingPage>();
            flow.watch("again", "s", again, false, true);
            EXPECT_EQ(again->got, (std::vector<std::string>{"tail s:-taken-\non the way-live"}));
        }
    }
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

TEST(OutputFlowTest, AWindowHoldsItsSpanOfDrawingAndWhatThePageReportsAtOnce) {
    using namespace std::chrono_literals;
    OutputWindow window;
    window.floor = 1000;
    window.cap = 1'000'000;
    struct Case {
        std::optional<std::uint64_t> rate;
        std::chrono::milliseconds span;
        std::size_t lump;
        std::size_t bytes;
    };
    for (const Case& c :
         {Case{1'000'000, 50ms, 0, 100'000}, Case{1'000'000, 200ms, 0, 200'000},
          Case{1'000'000, 1000ms, 0, 300'000}, Case{1'000'000, 200ms, 50'000, 250'000},
          Case{10'000'000, 300ms, 0, 1'000'000}, Case{std::nullopt, 200ms, 0, 1000}})
        EXPECT_EQ(window.for_rate(c.rate, c.span, c.lump), c.bytes)
            << c.rate.value_or(0) << " bytes a second over " << c.span.count() << " ms";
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

// The flow's clock, moved by hand, and the looks it asked for, run by hand.
struct ManualTime {
    FlowTime::Clock::time_point now{std::chrono::seconds(1000)};
    std::vector<std::pair<FlowTime::Clock::time_point, std::function<void()>>> looks;

    FlowTime time() {
        FlowTime t;
        t.now = [this] { return now; };
        t.later = [this](FlowTime::Clock::duration delay, std::function<void()> run) {
            looks.emplace_back(now + delay, std::move(run));
        };
        return t;
    }
    // Moves the clock on and runs the looks due by then.
    void pass(FlowTime::Clock::duration d) {
        now += d;
        auto due = std::move(looks);
        looks.clear();
        for (auto& [at, run] : due) {
            if (at <= now)
                run();
            else
                looks.emplace_back(at, std::move(run));
        }
    }
};

TEST(OutputFlowTest,
     APageThatStopsReadingStopsHoldingTheSessionAndGetsWhatItMissedWhenItReadsAgain) {
    struct Case {
        const char* name;
        std::size_t missed;   // printed while the page did not read
        std::string resumed;  // what the page gets when it reads again
    };
    const std::string line(99, 'm');
    for (const Case& c : {Case{"the tail still holds all it missed", 300, std::string(300, 'x')},
                          Case{"the tail no longer reaches back", 2000, std::string(99, 'z')}}) {
        ManualTime clock;
        OutputWindow window;
        window.floor = 1000;
        OutputFlow flow(window, 1024, clock.time());
        auto reading = std::make_shared<RecordingPage>();
        auto frozen = std::make_shared<RecordingPage>();
        flow.watch("reading", "s", reading, false);
        flow.watch("frozen", "s", frozen, false);
        flow.publish("s", filler(1000));
        flow.consumed("reading", "s", 1000);
        EXPECT_EQ(flow.room("s"), 0u) << c.name << ": held by the page that does not read";
        ASSERT_EQ(clock.looks.size(), 1u) << c.name;
        clock.pass(kStoppedReading - std::chrono::milliseconds(1));
        EXPECT_EQ(flow.room("s"), 0u) << c.name << ": not yet";
        clock.pass(std::chrono::milliseconds(1));
        EXPECT_TRUE(flow.stopped_reading("frozen", "s")) << c.name;
        EXPECT_EQ(flow.room("s"), 1000u) << c.name << ": only the reading page counts";

        // What the session prints meanwhile goes to the reading page only.
        if (c.missed <= 1000) {
            flow.publish("s", bytes_of(std::string(c.missed, 'x')));
        } else {
            flow.publish("s", filler(c.missed - 100));
            flow.publish("s", bytes_of("\n" + std::string(99, 'z')));
        }
        EXPECT_EQ(frozen->got.size(), 1u) << c.name;
        flow.consumed("frozen", "s", 999);
        EXPECT_EQ(frozen->got.size(), 1u) << c.name << ": it has not taken all it was sent";
        flow.consumed("frozen", "s", 1);
        ASSERT_EQ(frozen->got.size(), 2u) << c.name;
        EXPECT_EQ(frozen->got[1], "s:" + c.resumed) << c.name;
        EXPECT_FALSE(flow.stopped_reading("frozen", "s")) << c.name;
        // It counts again from what it was given.
        flow.consumed("reading", "s", c.missed);
        EXPECT_EQ(flow.in_flight("s"), c.resumed.size()) << c.name;
        flow.publish("s", bytes_of("next"));
        EXPECT_EQ(frozen->got.back(), "s:next") << c.name;
    }
}

TEST(OutputFlowTest, APageThatReadsSlowlyOrIsAloneKeepsHoldingTheSession) {
    ManualTime clock;
    OutputWindow window;
    window.floor = 1000;
    OutputFlow flow(window, 1024, clock.time());
    flow.watch("slow", "s", std::make_shared<RecordingPage>(), false);
    flow.watch("fast", "s", std::make_shared<RecordingPage>(), false);
    flow.watch("alone", "t", std::make_shared<RecordingPage>(), false);
    flow.publish("s", filler(1000));
    flow.publish("t", filler(1000));
    for (int i = 0; i < 5; ++i) {
        clock.pass(std::chrono::milliseconds(900));
        flow.consumed("fast", "s", i == 0 ? 1000 : 0);
        flow.consumed("slow", "s", 10);  // under a quarter: the window stays full
        EXPECT_EQ(flow.room("s"), 0u) << i;
        // A page alone that reads nothing stalls its session, however long.
        EXPECT_EQ(flow.room("t"), 0u) << i;
    }
    EXPECT_FALSE(flow.stopped_reading("slow", "s"));
    EXPECT_FALSE(flow.stopped_reading("alone", "t"));
    EXPECT_LE(clock.looks.size(), 1u) << "nothing to look at again for the page alone";
}

TEST(OutputFlowTest, AKeyHoldsWhatIsInFlightToAFrameOfDrawingUntilItAndWhatWasAheadIsDrawn) {
    using namespace std::chrono_literals;
    ManualTime clock;
    OutputWindow window;
    window.floor = 100'000;
    window.cap = 10'000'000;
    window.key_span = 40ms;
    window.key_floor = 1000;
    window.key_hold = 600ms;
    OutputFlow flow(window, 1024, clock.time());
    flow.watch("p", "s", std::make_shared<RecordingPage>(), false);
    flow.watch("q", "quiet", std::make_shared<RecordingPage>(), false);
    flow.typed("quiet");  // no rate known yet: the least
    EXPECT_EQ(flow.window("q", "quiet"), 1000u);

    flow.consumed("p", "s", 0, 10'000'000);
    ASSERT_EQ(flow.window("p", "s"), 1'000'000u);  // 100 ms of drawing
    flow.publish("s", filler(900'000));
    flow.typed("s");
    EXPECT_EQ(flow.window("p", "s"), 400'000u) << "40 ms of drawing while the key waits";
    EXPECT_EQ(flow.room("s"), 0u) << "nothing more until what is in flight drains";
    flow.consumed("p", "s", 600'000);
    EXPECT_EQ(flow.room("s"), 100'000u);
    flow.publish("s", filler(100'000));  // the echo is in here
    EXPECT_EQ(flow.room("s"), 0u);
    clock.pass(700ms);
    flow.consumed("p", "s", 50'000);
    EXPECT_EQ(flow.window("p", "s"), 400'000u)
        << "past its time, but what was ahead of the key is not drawn yet";
    flow.consumed("p", "s", 250'000);  // all before the key drawn
    EXPECT_GE(flow.window("p", "s"), 1'000'000u) << "no key waits: the window grows back";

    // Another key, at the end of what the page was sent: it waits its time.
    flow.typed("s");
    flow.consumed("p", "s", 100'000);
    EXPECT_EQ(flow.window("p", "s"), 400'000u);
    EXPECT_EQ(flow.room("s"), 400'000u);
    clock.pass(600ms);
    flow.consumed("p", "s", 0);
    EXPECT_GE(flow.window("p", "s"), 1'000'000u);
    EXPECT_EQ(flow.room("s"), flow.window("p", "s"));
}

TEST(OutputFlowTest, AnEndedSessionTakesItsTailAndItsWatchesWithIt) {
    OutputFlow flow;
    auto page = std::make_shared<RecordingPage>();
    for (int i = 0; i < 500; ++i) {
        const std::string id = "s" + std::to_string(i);
        flow.watch("page", id, page, true);
        flow.publish(id, filler(4096));
        flow.ended(id);  // closed without an unwatch first
    }
    EXPECT_EQ(flow.sessions(), 0u);
    flow.consumed("page", "s1", 4096);  // late reports change nothing
    flow.unwatch("page", "s1");
    EXPECT_EQ(flow.sessions(), 0u);
}

}  // namespace
}  // namespace nuvrel_app_lib
