// The MCP conformance suite's client scenarios against our client (core/tests/conformance/
// client.cpp), each against the suite's own test server on loopback.
#include <gtest/gtest.h>

#include "../conformance/run_suite.hpp"
#include "../test_services.hpp"

namespace {

TEST(ConformanceClient, OurClientPassesTheSuitesClientScenarios) {
    NUVREL_NEED_SERVICE(conformance::available(),
                        "the MCP conformance suite (scripts/setup: npm ci in core/tests/mcp/npm)");
    // "initialize" is listed as an expected failure (see expected-failures.yml): the suite
    // fails the run if it passes or if anything else fails.
    for (const char* scenario : {"initialize", "tools_call"}) {
        SCOPED_TRACE(scenario);
        auto run = conformance::run_suite(
            "client", {"--command", NUVREL_CONFORMANCE_CLIENT, "--scenario", scenario});
        EXPECT_EQ(run.exit_code, 0) << run.output;
    }
}

}  // namespace
