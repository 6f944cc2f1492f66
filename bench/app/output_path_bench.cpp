// Terminal output from the bus through a session's event forwarder to page JSON: the path
// every byte a shell prints takes. 4 KiB chunks, valid UTF-8, so the port scan
// runs on each one. Reported as bytes of terminal output per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/event_forwarding.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace nuvrel_core;

class CountingEmitter final : public bus::PageEmitter {
public:
    // Called on the forwarder's thread only; wakes the publisher once per batch.
    void emit(std::string_view, std::string_view payload) override {
        json_bytes_ += payload.size();
        if (events_.fetch_add(1) + 1 >= target_.load()) {
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        }
    }
    void wait_for(std::uint64_t events) {
        target_.store(events);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return events_.load() >= events; });
    }
    std::uint64_t json_bytes() {
        std::lock_guard lock(mutex_);
        return json_bytes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<std::uint64_t> target_{~0ull};
    std::atomic<std::uint64_t> events_{0};
    std::uint64_t json_bytes_ = 0;
};

// Build-log-like output: colour codes, paths, numbers, some Hangul; cut on a
// character boundary at 4 KiB.
std::vector<bus::SharedBytes> make_chunks(std::size_t count, bool with_urls = false) {
    std::vector<std::string> lines = {
        "\x1b[32m   Compiling\x1b[0m nuvrel-core v0.2.13 (/home/dev/src/nuvrel/core)\r\n",
        "[ 42%] Building CXX object "
        "core/src/app/CMakeFiles/nuvrel_core_app.dir/supervisor.cpp.o\r\n",
        "\x1b[1;33mwarning:\x1b[0m unused variable `x` at src/main.rs:120:9\r\n",
        "drwxr-xr-x  5 dev dev   4096 Dec 15 03:42 node_modules\r\n",
        "\xEB\xB9\x8C\xEB\x93\x9C \xEC\x99\x84\xEB\xA3\x8C: 12\xEA\xB0\x9C "
        "\xED\x8C\x8C\xEC\x9D\xBC \xEC\xB2\x98\xEB\xA6\xAC\xEB\x90\xA8\r\n",
        "GET /api/v1/items?page=3 200 12.4 ms - 5321\r\n",
    };
    // A dev server's request log: every chunk names a local URL, so the full
    // pattern scan runs on each one (the port is reported only the first time).
    if (with_urls) lines.push_back("[vite] page reload http://localhost:5173/src/App.tsx\r\n");
    std::vector<bus::SharedBytes> chunks;
    std::string text;
    std::size_t next = 0;
    while (chunks.size() < count) {
        while (text.size() < 4096)
            text += lines[next++ % lines.size()];
        std::size_t cut = 4096;
        while ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;  // keep characters whole
        chunks.emplace_back(std::string_view(text.data(), cut));
        text.erase(0, cut);
    }
    return chunks;
}

void BM_OutputThroughForwarder(benchmark::State& state) {
    const bool with_urls = state.range(0) != 0;
    runtime::Runtime rt(2);
    auto dir = std::filesystem::temp_directory_path() / "nuvrel-bench-home";
    app::AppState app_state = app::AppState::from(app::AppSupervisor::create_in(dir / ".nuvrel"));
    bus::EventBus bus = app_state.supervisor->try_lock().value()->event_bus;
    auto emitter = std::make_shared<CountingEmitter>();
    rt.spawn(app::forward_ssh_session_events(emitter, "bench-session", bus.subscribe(),
                                             app_state.supervisor));

    const auto chunks = make_chunks(64, with_urls);
    constexpr std::size_t kBatch = 128;  // well inside the ring of 256: nothing is lost
    std::uint64_t published = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBatch; ++i) {
            const auto& chunk = chunks[(published + i) % chunks.size()];
            bus.publish(bus::event::SessionOutput{"bench-session", chunk});
            bytes += chunk.size();
        }
        published += kBatch;
        emitter->wait_for(published);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["json_bytes_per_output_byte"] =
        static_cast<double>(emitter->json_bytes()) / static_cast<double>(bytes);
    bus.publish(bus::event::SessionStatus{"bench-session", "Closed"});
}
BENCHMARK(BM_OutputThroughForwarder)
    ->ArgName("urls")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The page payload alone, for comparison.
void BM_OutputPayload(benchmark::State& state) {
    const auto chunks = make_chunks(1);
    bus::CoreEvent event = bus::event::SessionOutput{"bench-session", chunks[0]};
    for (auto _ : state) {
        auto page = bus::to_page_event(event);
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunks[0].size()));
}
BENCHMARK(BM_OutputPayload);

// The port scan of one chunk that announces nothing (the common case).
void BM_PortScan(benchmark::State& state) {
    const auto chunks = make_chunks(1, state.range(0) != 0);
    portforward::PortDetector detector;
    for (auto _ : state) {
        auto found = detector.detect(chunks[0].text());
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunks[0].size()));
}
BENCHMARK(BM_PortScan)->ArgName("urls")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
