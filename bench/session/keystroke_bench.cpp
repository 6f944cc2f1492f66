// Keystroke echo as a page feels it, through serve mode's WebSocket with no browser: the real
// program (`nuvrel --serve`), a page connection that watches a local session running
// `cat -u` on a raw terminal, and one `session_write` of one byte at a time until the output
// frame with its echo has been read. 300 keys per run, three runs (a fresh program each).
// Goal: median <= 2 ms, p99 <= 15 ms.
//
//   scripts/with-test-services build/ci/bench/session/bench_session_keystroke
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../app/tests/commands/served_program.hpp"

namespace {

using nuvrel_app_lib::testing::byte_array;
using nuvrel_app_lib::testing::ServedProgram;
using nuvrel_core::json::JsonValue;
using Clock = std::chrono::steady_clock;

constexpr int kKeys = 300;

std::string machine_load() {
    std::ifstream in("/proc/loadavg");
    std::string text;
    std::getline(in, text);
    return text;
}

double percentile(std::vector<double> xs, double p) {
    std::sort(xs.begin(), xs.end());
    const auto at = static_cast<std::size_t>(std::ceil(p / 100.0 * xs.size())) - 1;
    return xs[std::min(at, xs.size() - 1)];
}

void BM_KeystrokeEchoThroughTheServeSocket(benchmark::State& state) {
    for (auto _ : state) {
        ServedProgram program;
        if (!program.serving() || !program.connect()) {
            state.SkipWithError("the program did not serve");
            return;
        }
        auto created = program.call(
            "create_local_session",
            JsonValue::object(
                {{"request",
                  JsonValue::object({{"cols", 120}, {"rows", 40}, {"shell_path", "/bin/bash"}})}}));
        if (!created || !created->get("ok") || !created->get("ok")->as_string()) {
            state.SkipWithError("no session");
            return;
        }
        const std::string sid = *created->get("ok")->as_string();
        program.watch(sid);
        auto write = [&](std::string_view text) {
            program.send("session_write",
                         JsonValue::object({{"sessionId", sid}, {"data", byte_array(text)}}));
        };
        write("stty raw -echo; printf 'cat-%s\\n' ready; exec cat -u\n");
        if (program.output_until(sid, "cat-ready").find("cat-ready") == std::string::npos) {
            state.SkipWithError("cat did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        std::vector<double> ms;
        for (int i = 0; i < kKeys; ++i) {
            const char key = static_cast<char>('a' + i % 26);
            const auto t0 = Clock::now();
            write(std::string(1, key));
            bool echoed = false;
            while (!echoed) {
                auto piece = program.next_output(sid, t0 + std::chrono::seconds(5));
                if (!piece) break;
                echoed = piece->text.find(key) != std::string::npos;
            }
            if (!echoed) {
                state.SkipWithError("a key was not echoed within 5 s");
                return;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            // Not in step with anything of the program's.
            std::this_thread::sleep_for(std::chrono::milliseconds(3 + i % 7));
        }
        state.counters["median_ms"] = percentile(ms, 50);
        state.counters["p99_ms"] = percentile(ms, 99);
        state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    }
}
BENCHMARK(BM_KeystrokeEchoThroughTheServeSocket)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext("load", machine_load());
    benchmark::AddCustomContext("goal", "median <= 2 ms, p99 <= 15 ms");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::fprintf(stderr, "load after: %s\n", machine_load().c_str());
    benchmark::Shutdown();
    return 0;
}
