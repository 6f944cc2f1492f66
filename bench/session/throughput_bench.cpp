// Terminal output throughput: `cat` of a 256 MiB file inside a local session, from the pty to
// the "session:output" page JSON (reader thread, actor, event bus, output pump, page payload),
// against plain `cat` of the same file into a pty drained by a trivial reader.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "app/event_bridge.hpp"
#include "app/supervisor.hpp"
#include "bench_support.hpp"
#include "runtime/runtime.hpp"
#include "session/actor.hpp"
#include "session/local_pty.hpp"

namespace {

namespace app = nuvrel_core::app;
namespace bus = nuvrel_core::bus;
namespace session = nuvrel_core::session;
namespace runtime = nuvrel_core::runtime;

constexpr std::size_t kFileSize = 256u << 20;

// The page end: counts the bytes carried by "session:output" payloads and waits for the end.
class CountingEmitter final : public bus::PageEmitter {
public:
    void emit(std::string_view event, std::string_view payload) override {
        if (event == "session:output") {
            // {"data":[b,b,...],"session_id":"..."}: one element per byte.
            auto open = payload.find('[');
            auto close = payload.find(']', open);
            if (open != std::string_view::npos && close != open + 1) {
                std::size_t n = 1;
                for (std::size_t i = open + 1; i < close; ++i)
                    n += payload[i] == ',';
                bytes_ += n;
            }
            json_bytes_ += payload.size();
        } else if (event == "session:status" && payload.find("Exited") != std::string_view::npos) {
            std::lock_guard lock(mutex_);
            done_ = true;
            cv_.notify_all();
        }
    }
    void wait_done() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return done_; });
    }
    std::size_t bytes() const { return bytes_; }
    std::size_t json_bytes() const { return json_bytes_; }

private:
    std::atomic<std::size_t> bytes_{0};
    std::atomic<std::size_t> json_bytes_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

void BM_PlainCatIntoPty(benchmark::State& state) {
    nuvrel_bench::ScratchHome home;
    auto file = nuvrel_bench::make_text_file(home.path(), kFileSize);
    std::size_t total = 0;
    for (auto _ : state) {
        int master = -1;
        pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            ::execl("/bin/cat", "cat", file.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        char buf[4096];
        std::size_t got = 0;
        for (;;) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // EIO: cat is done
        }
        ::close(master);
        ::waitpid(pid, nullptr, 0);
        total += got;
        state.counters["bytes_read"] = static_cast<double>(got);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

void BM_SessionCatToPageJson(benchmark::State& state) {
    nuvrel_bench::ScratchHome home;
    auto file = nuvrel_bench::make_text_file(home.path(), kFileSize);
    runtime::Runtime rt;
    auto supervisor =
        app::AppState::from(app::AppSupervisor::create_in(home.path() + "/.nuvrel")).supervisor;
    std::size_t total = 0;
    for (auto _ : state) {
        auto emitter = std::make_shared<CountingEmitter>();
        // The shell runs cat and exits; the session's end tells the page side that all is there.
        auto pty = session::open_local_pty(200, 50, "/bin/sh", std::nullopt, {});
        if (!pty) {
            state.SkipWithError(pty.error().c_str());
            return;
        }
        bus::EventBus bus;
        auto rx = bus.subscribe();
        auto [tx, commands] =
            session::SessionCommandChannel::create(session::kSessionCommandCapacity);
        rt.spawn(app::pump_local_session_output(emitter, "bench", std::move(rx), supervisor));
        std::string line = "stty -echo; exec cat " + file + "\n";
        session::SessionCommand write =
            session::command::Write{session::Bytes(line.begin(), line.end())};
        (void)tx.try_send(std::move(write));
        auto actor =
            session::SessionActor::new_local("bench", std::move(commands), bus, std::move(*pty),
                                             std::make_shared<session::LocalSessionWork>());
        rt.spawn(session::SessionActor::run(std::move(actor)));
        emitter->wait_done();
        total += emitter->bytes();
        state.counters["bytes_delivered"] = static_cast<double>(emitter->bytes());
        // The terminal turns every "\n" of the 128-byte lines into "\r\n"; the command line
        // itself is echoed once (as "...\r\n") before the stty takes effect, after which the
        // shell prints its two-byte prompt.
        state.counters["bytes_lost"] =
            static_cast<double>(kFileSize + kFileSize / 128 + line.size() + 1 + 2) -
            static_cast<double>(emitter->bytes());
        state.counters["json_bytes"] = static_cast<double>(emitter->json_bytes());
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

BENCHMARK(BM_PlainCatIntoPty)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SessionCatToPageJson)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
