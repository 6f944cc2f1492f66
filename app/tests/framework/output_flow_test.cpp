// The output window: who holds a session back, and what releases it.
#include "framework/output_flow.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace nuvrel_app_lib {
namespace {

TEST(OutputFlowTest, TheSlowestWatchingPageHoldsASessionAndGoingAwayReleasesIt) {
    OutputFlow flow(1000);
    flow.sent("s", 5000);  // before anyone watched: nobody's to take
    EXPECT_TRUE(flow.has_room("s"));
    flow.watch("fast", "s");
    flow.watch("slow", "s");
    flow.sent("s", 1200);
    EXPECT_EQ(flow.in_flight("s"), 1200u);
    flow.consumed("fast", "s", 1200);
    EXPECT_FALSE(flow.has_room("s"));
    flow.consumed("slow", "s", 300);
    EXPECT_EQ(flow.in_flight("s"), 900u);
    EXPECT_TRUE(flow.has_room("s"));
    flow.sent("s", 500);
    EXPECT_FALSE(flow.has_room("s"));
    // Reports for sessions or pages that are not watched change nothing.
    flow.consumed("other", "s", 10'000);
    flow.consumed("slow", "t", 10'000);
    EXPECT_EQ(flow.in_flight("s"), 1400u);
    flow.page_gone("slow");
    EXPECT_EQ(flow.in_flight("s"), 500u);
    flow.unwatch("fast", "s");
    EXPECT_EQ(flow.in_flight("s"), 0u);
}

TEST(OutputFlowTest, AWaitingPumpResumesOnConsumptionOrWhenThePageGoes) {
    for (bool by_consumption : {true, false}) {
        OutputFlow flow(100);
        flow.watch("page", "s");
        flow.sent("s", 150);
        boost::asio::io_context io;
        bool resumed = false;
        boost::asio::co_spawn(
            io,
            [&]() -> nuvrel_core::runtime::Task<void> {
                co_await flow.wait_for_room("s");
                resumed = true;
            },
            boost::asio::detached);
        io.poll();
        EXPECT_FALSE(resumed);
        flow.consumed("page", "s", 40);  // still 110 behind
        io.poll();
        EXPECT_FALSE(resumed);
        if (by_consumption)
            flow.consumed("page", "s", 20);
        else
            flow.page_gone("page");
        io.restart();
        io.poll();
        EXPECT_TRUE(resumed) << (by_consumption ? "consumed" : "page gone");
    }
}

}  // namespace
}  // namespace nuvrel_app_lib
