// Every server scenario of the MCP conformance suite against the relay, with the SDK's server
// over stdio behind it (core/tests/conformance/backend.mjs) and a policy that allows every
// call. The suite reaches the relay with a token as an agent's bridge does.
#include <gtest/gtest.h>

#include "../conformance/run_suite.hpp"
#include "../test_services.hpp"
#include "mcp/client.hpp"
#include "policy/engine.hpp"
#include "relay_fixture.hpp"

namespace relay_test {
namespace {

// Adds nothing to the fixture but a suite name of its own. SetUp has already started the relay and
// the desk server when the body runs, so the backend below joins a running registry.
class ConformanceServerTest : public RelayFixture {};

TEST_F(ConformanceServerTest, TheRelayPassesTheSuitesServerScenarios) {
    NUVREL_NEED_SERVICE(conformance::available(),
                        "the MCP conformance suite (scripts/setup: npm ci in core/tests/mcp/npm)");
    // Checks inside the coroutine are EXPECT, since a fatal ASSERT expands to a plain return,
    // which a coroutine may not contain. Capturing by reference works because block_on waits for
    // the end while the lambda still exists.
    rt_.block_on([&]() -> core::runtime::Task<void> {
        {
            // Overwrites the engine behind the shared handle that start() gave to the relay, so no
            // restart is needed. The braces end the guard's life before the registry is locked.
            auto engine = co_await policy_->lock();
            *engine = core::policy::PolicyEngine({}, core::model::PolicyDecision::Allow);
        }
        {
            // This scope releases the registry before start_server below, which is handed the same
            // registry.
            auto r = co_await registry_->lock();
            // The relay talks to this server as a child process over stdio: node runs backend.mjs
            // with the modules directory as its only argument.
            mcp::McpServerConfig config;
            config.id = "conformance";
            config.name = "Conformance";
            config.transport = mcp::TransportType::stdio();
            config.command = conformance::suite_node().string();
            config.args = {(conformance::source_dir() / "backend.mjs").string(),
                           conformance::npm_modules().string()};
            EXPECT_TRUE(r->register_server(config));
        }
        auto started = co_await mcp::start_server(registry_, "conformance");
        EXPECT_TRUE(started) << (started ? "" : started.error().display());
    }());

    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/mcp";
    // NODE_OPTIONS makes node load with_token.mjs ahead of the suite's own code. The token must be
    // kToken, because that is the one start() entered in the relay's table.
    const std::vector<std::pair<std::string, std::string>> env = {
        {"NODE_OPTIONS", "--import=" + (conformance::source_dir() / "with_token.mjs").string()},
        {"NUVREL_RELAY_TOKEN", kToken},
        {"NUVREL_RELAY_URL", url}};
    // Every server scenario of the suite: those of expected-failures.yml must fail, the rest
    // pass.
    for (const char* scenario : {"server-initialize",
                                 "logging-set-level",
                                 "ping",
                                 "completion-complete",
                                 "tools-list",
                                 "tools-call-simple-text",
                                 "tools-call-image",
                                 "tools-call-audio",
                                 "tools-call-embedded-resource",
                                 "tools-call-mixed-content",
                                 "tools-call-with-logging",
                                 "tools-call-error",
                                 "tools-call-with-progress",
                                 "tools-call-sampling",
                                 "tools-call-elicitation",
                                 "json-schema-2020-12",
                                 "elicitation-sep1034-defaults",
                                 "server-sse-polling",
                                 "server-sse-multiple-streams",
                                 "elicitation-sep1330-enums",
                                 "resources-list",
                                 "resources-read-text",
                                 "resources-read-binary",
                                 "resources-templates-read",
                                 "resources-subscribe",
                                 "resources-unsubscribe",
                                 "prompts-list",
                                 "prompts-get-simple",
                                 "prompts-get-with-args",
                                 "prompts-get-embedded-resource",
                                 "prompts-get-with-image",
                                 "dns-rebinding-protection"}) {
        // Adds the scenario name to a failure message, as the check below is the same line for
        // each of them.
        SCOPED_TRACE(scenario);
        // The expected_failures argument keeps its default here, unlike in the next test, so exit
        // code 0 also covers a listed scenario that failed as expected.
        auto run = conformance::run_suite("server", {"--url", url, "--scenario", scenario}, env);
        EXPECT_EQ(run.exit_code, 0) << run.output;
    }
}

// Each server scenario the relay is expected to fail passes when backend.mjs is served straight
// by the SDK's Streamable HTTP server: what fails is the relay's, as the reasons in the list say,
// not the backend's.
TEST(ConformanceExpectedFailures, TheBackendServedStraightPassesThem) {
    NUVREL_NEED_SERVICE(conformance::available(),
                        "the MCP conformance suite (scripts/setup: npm ci in core/tests/mcp/npm)");
    // The extra "http" argument makes backend.mjs listen on a port itself; the stdio configuration
    // above passes only the modules directory.
    nuvrel_core::mcp::ChildProcess backend(
        nuvrel_core::mcp::ChildSpec{conformance::suite_node().string(),
                                    {(conformance::source_dir() / "backend.mjs").string(),
                                     conformance::npm_modules().string(), "http"},
                                    {},
                                    std::nullopt});
    // The backend's first output line names its port and doubles as the sign that it is up, so no
    // scenario starts before it. The wait is limited to 20 seconds.
    auto first = backend.read_line(std::chrono::seconds(20));
    ASSERT_EQ(first.status, nuvrel_core::mcp::ReadStatus::Line) << backend.stderr_tail();
    ASSERT_TRUE(first.line.starts_with("port ")) << first.line;
    // Drops the five characters of "port ", so a line "port 40123" yields "40123".
    const std::string url = "http://127.0.0.1:" + first.line.substr(5) + "/mcp";
    const auto scenarios = conformance::expected_failures("server");
    // With an empty list the loop would run no scenario and the test would pass without having
    // shown anything.
    ASSERT_FALSE(scenarios.empty());
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario);
        // No token variables are passed, since the relay is not involved. With expected_failures
        // off, exit code 0 means that the scenario itself passed.
        auto run = conformance::run_suite("server", {"--url", url, "--scenario", scenario}, {},
                                          /*expected_failures=*/false);
        EXPECT_EQ(run.exit_code, 0) << run.output;
    }
    // Closing stdin comes first, so that a child watching for end of input can finish before
    // terminate is called.
    backend.close_stdin();
    backend.terminate(std::chrono::seconds(5));
}

}  // namespace
}  // namespace relay_test
