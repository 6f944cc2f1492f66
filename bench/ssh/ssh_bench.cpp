// SSH session output and echo, against the test sshd of scripts/with-test-services:
// `cat` of a 256 MiB file in an SSH session up to the session's output events, against the
// OpenSSH client's `ssh -T user@host cat file > /dev/null` on the same server (and `ssh -tt`,
// through a pseudo-terminal on the server like the session's); and the time
// from a keystroke to its echo in the output events.
//   scripts/with-test-services build/main/bench/ssh/bench_ssh
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "../support/test_sshd.hpp"
#include "bench_support.hpp"
#include "bus/event_bus.hpp"
#include "runtime/runtime.hpp"
#include "session/actor.hpp"
#include "ssh/connection.hpp"
#include "ssh/transport.hpp"

namespace {

namespace bus = nuvrel_core::bus;
namespace model = nuvrel_core::model;
namespace runtime = nuvrel_core::runtime;
namespace session = nuvrel_core::session;
namespace ssh = nuvrel_core::ssh;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 256u << 20;

using Server = bench_support::TestSshd;

// The test user must read the file: it lives in a world-readable folder of its own.
class SharedFile {
public:
    explicit SharedFile(std::size_t size) {
        char tmpl[] = "/tmp/nuvrel-ssh-bench-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::chmod(dir_.c_str(), 0755);
        path_ = nuvrel_bench::make_text_file(dir_, size);
        ::chmod(path_.c_str(), 0644);
    }
    ~SharedFile() { std::filesystem::remove_all(dir_); }
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

// Output bytes of the session's events, and whether the session has ended.
class OutputCounter {
public:
    OutputCounter(runtime::Runtime& rt, bus::EventBus& bus) {
        rt.spawn(collect(bus.subscribe(), state_));
    }
    std::size_t bytes() const { return state_->bytes; }
    // Waits until the output holds `needle` after `from`, or the session ended.
    bool wait_for(const std::string& needle, std::size_t from) {
        std::unique_lock lock(state_->mutex);
        return state_->cv.wait_for(lock, std::chrono::seconds(10), [&] {
            return state_->tail.find(needle, from) != std::string::npos || state_->ended;
        }) && !state_->ended;
    }
    std::size_t text_size() {
        std::lock_guard lock(state_->mutex);
        return state_->tail.size();
    }
    void wait_ended() {
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [&] { return state_->ended; });
    }
    // Keeps the output text too, for echo matching.
    void keep_text(bool on) { state_->keep_text = on; }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::atomic<std::size_t> bytes{0};
        std::string tail;
        bool ended = false;
        std::atomic<bool> keep_text{false};
    };
    static runtime::Task<void> collect(bus::EventBus::Receiver rx, std::shared_ptr<State> s) {
        for (;;) {
            auto item = co_await rx.receive();
            if (item.status == runtime::RecvStatus::Closed) co_return;
            if (item.status != runtime::RecvStatus::Value) continue;
            if (auto* out = std::get_if<bus::event::SessionOutput>(&*item.value)) {
                s->bytes += out->data.size();
                if (s->keep_text) {
                    std::lock_guard lock(s->mutex);
                    s->tail.append(out->data.text());
                    s->cv.notify_all();
                }
            } else if (auto* st = std::get_if<bus::event::SessionStatus>(&*item.value)) {
                if (st->status.starts_with("Exited") || st->status == "Disconnected" ||
                    st->status == "Closed") {
                    std::lock_guard lock(s->mutex);
                    s->ended = true;
                    s->cv.notify_all();
                }
            }
        }
    }
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One SSH session through the session actor, as the program runs it.
class SshSession {
public:
    SshSession(runtime::Runtime& rt, const Server& server, const std::string& known_hosts_dir)
        : rt_(rt), counter_(rt, bus_) {
        ssh::ConnectSettings settings;
        settings.known_hosts_dir = known_hosts_dir;
        auto made = rt.block_on(ssh::SshConnection::connect("127.0.0.1", server.port, server.user,
                                                            model::AuthMethod::key_file(server.key),
                                                            200, 50, settings));
        if (!made) {
            error_ = made.error().display();
            return;
        }
        auto [tx, rx] = session::SessionCommandChannel::create(session::kSessionCommandCapacity);
        handle_ = std::move(tx);
        auto actor = session::SessionActor::new_ssh(
            "bench", std::move(rx), bus_,
            std::make_unique<ssh::SshTransport>(std::move(made->connection)));
        auto run = [](session::SessionActor a,
                      std::shared_ptr<std::atomic<bool>> done) -> runtime::Task<void> {
            co_await session::SessionActor::run(std::move(a));
            *done = true;
        };
        rt.spawn(run(std::move(actor), ended_));
    }
    ~SshSession() {
        handle_ = session::SessionHandle();
        while (!ended_->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string& error() const { return error_; }
    OutputCounter& output() { return counter_; }
    void type(std::string_view text) {
        (void)rt_.block_on(
            handle_.send(session::command::Write{session::Bytes(text.begin(), text.end())}));
    }

private:
    runtime::Runtime& rt_;
    bus::EventBus bus_;
    OutputCounter counter_;
    session::SessionHandle handle_;
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(true);
    std::string error_;
};

// The OpenSSH client's `cat` of the file; `-T` is the goal's baseline, and `-tt` shows what the
// server's pseudo-terminal alone allows, since a shell session always reads through one.
void openssh_client_cat(benchmark::State& state, const char* tty_flag) {
    auto server = bench_support::test_sshd();
    if (!server) return state.SkipWithError("run under scripts/with-test-services");
    SharedFile file(kFileSize);
    const std::string command =
        std::string("ssh ") + tty_flag +
        " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
        "-o LogLevel=ERROR -i " +
        server->key + " -p " + std::to_string(server->port) + " " + server->user +
        "@127.0.0.1 cat " + file.path() + " < /dev/null > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) return state.SkipWithError("ssh failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_OpenSshClientCat(benchmark::State& state) {
    openssh_client_cat(state, "-T");
}
void BM_OpenSshClientCatOnATerminal(benchmark::State& state) {
    openssh_client_cat(state, "-tt");
}

void BM_SessionCatToOutputEvents(benchmark::State& state) {
    auto server = bench_support::test_sshd();
    if (!server) return state.SkipWithError("run under scripts/with-test-services");
    SharedFile file(kFileSize);
    nuvrel_bench::ScratchHome home;
    runtime::Runtime rt;
    std::size_t total = 0;
    for (auto _ : state) {
        SshSession s(rt, *server, home.path());
        if (!s.error().empty()) return state.SkipWithError(s.error().c_str());
        s.type("stty -echo; exec cat " + file.path() + "\n");
        s.output().wait_ended();
        total += s.output().bytes();
        state.counters["bytes_delivered"] = static_cast<double>(s.output().bytes());
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

// Time from one typed character to its echo, over 300 keystrokes; the median is the figure.
void BM_KeystrokeEcho(benchmark::State& state) {
    auto server = bench_support::test_sshd();
    if (!server) return state.SkipWithError("run under scripts/with-test-services");
    nuvrel_bench::ScratchHome home;
    runtime::Runtime rt;
    SshSession s(rt, *server, home.path());
    if (!s.error().empty()) return state.SkipWithError(s.error().c_str());
    s.output().keep_text(true);
    // cat echoes through the terminal's own line discipline, like a shell's prompt would.
    s.type("exec cat\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> micros;
    for (auto _ : state) {
        const char key = static_cast<char>('a' + micros.size() % 26);
        const std::size_t from = s.output().text_size();
        const auto start = Clock::now();
        s.type(std::string_view(&key, 1));
        if (!s.output().wait_for(std::string(1, key), from)) return state.SkipWithError("no echo");
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["echo_median_us"] = micros[micros.size() / 2];
    state.counters["echo_p99_us"] = micros[micros.size() * 99 / 100];
}

BENCHMARK(BM_OpenSshClientCat)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenSshClientCatOnATerminal)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_SessionCatToOutputEvents)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_KeystrokeEcho)->Unit(benchmark::kMicrosecond)->Iterations(300)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
