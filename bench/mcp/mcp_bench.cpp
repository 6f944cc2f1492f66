// tools/call round trips per second over stdio against a trivial server (the line server
// fixture), through McpClient, and through the SDK's own client against the same server in
// the same run. Goal: ratio (ours / SDK's) of at least 1.0.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "json/value.hpp"
#include "mcp/client.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
namespace mcp = nuvrel_core::mcp;
namespace rt = nuvrel_core::runtime;
namespace json = nuvrel_core::json;

// Compares how fast the project's MCP client and the SDK's client complete the same number of echo
// calls against the same server script. Our client connects once, warms up and is timed around its
// calls; the SDK client runs as a separate Node process and prints its own seconds. Both times are
// added up over the passes, and the counters are worked out from the sums after the client has
// been closed.
constexpr int kCalls = 2000;

const fs::path kSource = NUVREL_SOURCE_DIR;
const fs::path kServer = kSource / "core/tests/mcp/fixtures/line_server.mjs";
const fs::path kModules = kSource / "core/tests/mcp/npm/node_modules";

// Awaits each reply before sending the next call, so only one is in flight and the time is pure
// round trips. The first failed call ends the run with false.
rt::Task<bool> call_many(mcp::McpClient::Shared client, int n) {
    for (int i = 0; i < n; ++i) {
        auto args = json::JsonValue::object({{"i", i}});
        auto r = co_await client->call_tool("echo", std::move(args));
        if (!r) co_return false;
    }
    co_return true;
}

rt::Task<std::optional<mcp::McpClient::Shared>> connect(mcp::McpServerConfig config) {
    auto r = co_await mcp::McpClient::connect(std::move(config));
    if (!r) co_return std::nullopt;
    co_return *r;
}

// Seconds the SDK client took for `n` calls, or a negative number on failure.
double sdk_seconds(int n) {
    // popen hands this line to a shell; the single quotes keep paths with spaces in one piece.
    std::string cmd = "node '" + (kSource / "bench/mcp/sdk_client_calls.mjs").string() + "' '" +
                      kModules.string() + "' " + std::to_string(n) + " node '" + kServer.string() +
                      "' plain";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[64] = {};
    const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
    // pclose waits for the child and returns its exit status, so it is called even when nothing
    // was read. A printed number counts only if the script also exited with 0.
    const int status = ::pclose(p);
    return got && status == 0 ? std::stod(buf) : -1;
}

void BM_ToolCallRoundTrips(benchmark::State& state) {
    rt::Runtime runtime(2);
    mcp::McpServerConfig config;
    config.id = "bench";
    config.name = "bench";
    config.command = "node";
    config.args = {kServer.string(), "plain"};
    auto client = runtime.block_on(connect(config));
    if (!client) {
        state.SkipWithError("the line server fixture did not start (node installed?)");
        return;
    }
    (void)runtime.block_on(call_many(*client, 50));  // warm-up
    double ours_seconds = 0;
    double sdk_total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!runtime.block_on(call_many(*client, kCalls))) {
            state.SkipWithError("a call failed");
            break;
        }
        ours_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double sdk = sdk_seconds(kCalls);
        if (sdk <= 0) {
            state.SkipWithError("the SDK client run failed");
            break;
        }
        sdk_total += sdk;
    }
    runtime.block_on((*client)->close());
    if (ours_seconds > 0 && sdk_total > 0) {
        // Three passes of 2000 calls make 6000; if ours took 1.5 s in total, that is 4000 calls
        // per second. The ratio puts the SDK's time on top, so above 1 means ours was faster.
        const double calls = static_cast<double>(state.iterations()) * kCalls;
        state.counters["nuvrel_calls_per_s"] = calls / ours_seconds;
        state.counters["sdk_calls_per_s"] = calls / sdk_total;
        state.counters["ratio"] = sdk_total / ours_seconds;
    }
}
// The time the library reports for a pass also contains the SDK run, so the counters are the
// figures to read.
BENCHMARK(BM_ToolCallRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
