// Keystroke echo latency: `session_write` of one byte until its echo arrives in a
// "session:output" page event, through the command, the actor, the pty, bash's line editor,
// the reader thread, the event bus and the output pump. Median and 99th percentile over 1000.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/supervisor.hpp"
#include "bench_support.hpp"
#include "commands/session_commands.hpp"
#include "json/reader.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace app = nuvrel_core::app;
namespace bus = nuvrel_core::bus;
namespace model = nuvrel_core::model;
namespace runtime = nuvrel_core::runtime;
using Clock = std::chrono::steady_clock;

class EchoEmitter final : public bus::PageEmitter {
public:
    void emit(std::string_view event, std::string_view payload) override {
        if (event != "session:output") return;
        auto v = nuvrel_core::json::parse(payload);
        if (!v) return;
        std::lock_guard lock(mutex_);
        for (const auto& b : *v->get("data")->as_array())
            output_.push_back(static_cast<char>(*b.as_u64()));
        cv_.notify_all();
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return output_.size();
    }
    // Waits until `c` shows up at or after `from`.
    bool wait_for(char c, std::size_t from, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit,
                            [&] { return output_.find(c, from) != std::string::npos; });
    }
    bool wait_for_text(const std::string& s, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return output_.find(s) != std::string::npos; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string output_;
};

template <class T>
T run_task(runtime::Runtime& rt, runtime::Task<T> task) {
    auto wrapped = [](runtime::Task<T> t) -> runtime::Task<std::optional<T>> {
        co_return co_await std::move(t);
    };
    return std::move(*rt.block_on(wrapped(std::move(task))));
}

void BM_KeystrokeEcho(benchmark::State& state) {
    nuvrel_bench::ScratchHome home;
    runtime::Runtime rt;
    auto supervisor =
        app::AppState::from(app::AppSupervisor::create_in(home.path() + "/.nuvrel")).supervisor;
    for (auto _ : state) {
        auto emitter = std::make_shared<EchoEmitter>();
        model::CreateLocalSessionRequest request;
        request.cols = 200;
        request.rows = 50;
        request.shell_path = "/bin/bash";
        auto id = run_task(rt, nuvrel_app_lib::create_local_session(supervisor, emitter, request));
        if (!id) {
            state.SkipWithError(id.error().c_str());
            return;
        }
        // Wait for the prompt line to settle.
        const std::string ready = "echo ready$((1+1))\n";
        (void)run_task(rt, nuvrel_app_lib::session_write(
                               supervisor, *id, nuvrel_app_lib::Bytes(ready.begin(), ready.end())));
        emitter->wait_for_text("ready2", std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

        std::vector<double> samples;
        samples.reserve(1000);
        for (int i = 0; i < 1000; ++i) {
            char c = static_cast<char>('a' + i % 26);
            std::size_t from = emitter->size();
            auto t0 = Clock::now();
            (void)run_task(
                rt, nuvrel_app_lib::session_write(
                        supervisor, *id, nuvrel_app_lib::Bytes{static_cast<std::uint8_t>(c)}));
            if (!emitter->wait_for(c, from, std::chrono::seconds(5))) {
                state.SkipWithError("no echo");
                return;
            }
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        rt.block_on(nuvrel_app_lib::close_session(supervisor, *id));
        std::sort(samples.begin(), samples.end());
        state.counters["median_us"] = samples[samples.size() / 2];
        state.counters["p99_us"] = samples[samples.size() * 99 / 100];
        state.counters["max_us"] = samples.back();
    }
}

BENCHMARK(BM_KeystrokeEcho)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
