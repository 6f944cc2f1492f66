// SSH session output and echo, against the test sshd of scripts/with-test-services:
// `cat` of a 256 MiB text file in an SSH session up to the session's output events, against the
// OpenSSH client's `ssh -tt user@host cat file` on the same server (both through a pseudo-terminal
// on the server, both on aes128-gcm, connection and login included), each side's bytes counted
// and hashed against what the terminal makes of the file, the two sides alternating for three
// rounds; and the time from a keystroke to its echo in the output events. `output_ratio` is
// OpenSSH's median time over ours (at least 0.9 is the goal).
//   scripts/with-test-services build/ci/bench/ssh/bench_ssh
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "../support/fair_compare.hpp"
#include "../support/test_sshd.hpp"
#include "bench_support.hpp"
#include "bus/event_bus.hpp"
#include "runtime/runtime.hpp"
#include "session/actor.hpp"
#include "ssh/connection.hpp"
#include "ssh/driver.hpp"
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
        // What a terminal shows of it: each line feed becomes CR LF.
        std::ifstream in(path_, std::ios::binary);
        bench_support::Sha256 hash;
        std::vector<char> buffer(1 << 20);
        std::string shown;
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            shown.clear();
            for (std::streamsize i = 0; i < in.gcount(); ++i) {
                if (buffer[static_cast<std::size_t>(i)] == '\n') shown += '\r';
                shown += buffer[static_cast<std::size_t>(i)];
            }
            hash.add(shown.data(), shown.size());
        }
        shown_size_ = hash.count();
        shown_digest_ = hash.finish();
    }
    // The file's first bytes, which begin what a session's output must hash to.
    static constexpr std::string_view kStart = "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFG";
    const std::string& shown_digest() const { return shown_digest_; }
    std::uint64_t shown_size() const { return shown_size_; }
    ~SharedFile() { std::filesystem::remove_all(dir_); }
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
    std::string shown_digest_;
    std::uint64_t shown_size_ = 0;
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
    // Hashes the output from the first `start` on (set before the session starts).
    void hash_from(std::string start) { state_->start = std::move(start); }
    // After the end: the hash of the output from `start` on and its byte count.
    std::pair<std::string, std::uint64_t> hashed() {
        std::lock_guard lock(state_->mutex);
        return {state_->digest, state_->hashed_bytes};
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::atomic<std::size_t> bytes{0};
        std::string tail;
        bool ended = false;
        std::atomic<bool> keep_text{false};
        std::string start;
        std::string before_start;  // output so far while `start` has not shown
        bool hashing = false;
        bench_support::Sha256 hash;
        std::string digest;
        std::uint64_t hashed_bytes = 0;

        void hash_output(std::string_view data) {
            if (start.empty()) return;
            if (!hashing) {
                before_start.append(data);
                const auto at = before_start.find(start);
                if (at == std::string::npos) return;
                hashing = true;
                data = std::string_view(before_start).substr(at);
            }
            hash.add(data.data(), data.size());
        }
    };
    static runtime::Task<void> collect(bus::EventBus::Receiver rx, std::shared_ptr<State> s) {
        for (;;) {
            auto item = co_await rx.receive();
            if (item.status == runtime::RecvStatus::Closed) co_return;
            if (item.status != runtime::RecvStatus::Value) continue;
            if (auto* out = std::get_if<bus::event::SessionOutput>(&*item.value)) {
                s->bytes += out->data.size();
                s->hash_output(out->data.text());
                if (s->keep_text) {
                    std::lock_guard lock(s->mutex);
                    s->tail.append(out->data.text());
                    s->cv.notify_all();
                }
            } else if (auto* st = std::get_if<bus::event::SessionStatus>(&*item.value)) {
                if (st->status.starts_with("Exited") || st->status == "Disconnected" ||
                    st->status == "Closed") {
                    std::lock_guard lock(s->mutex);
                    if (!s->start.empty() && !s->ended) {
                        s->hashed_bytes = s->hash.count();
                        s->digest = s->hash.finish();
                    }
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
    SshSession(runtime::Runtime& rt, const Server& server, const std::string& known_hosts_dir,
               std::string hash_from = {})
        : rt_(rt), counter_(rt, bus_) {
        counter_.hash_from(std::move(hash_from));
        ssh::ConnectSettings settings;
        settings.known_hosts_dir = known_hosts_dir;
        auto made = rt.block_on(ssh::SshConnection::connect("127.0.0.1", server.port, server.user,
                                                            model::AuthMethod::key_file(server.key),
                                                            200, 50, settings));
        if (!made) {
            error_ = made.error().display();
            return;
        }
        auto cipher = made->connection->driver()->call(
            [](ssh_session s) { return std::string(ssh_get_cipher_out(s)); });
        cipher_ = rt.block_on(std::move(cipher)).value_or("?");
        auto [tx, rx] = session::SessionCommandChannel::create(session::kSessionCommandCapacity);
        handle_ = std::move(tx);
        auto actor = session::SessionActor::new_ssh(
            "bench", std::move(rx), bus_,
            std::make_unique<ssh::SshTransport>(std::move(made->connection),
                                                std::make_shared<ssh::SshSessionWork>()));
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
    const std::string& cipher() const { return cipher_; }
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
    std::string cipher_;
};

using bench_support::Run;

// Empty when the bytes are what the terminal makes of the file.
std::string check_shown(const SharedFile& file, const std::string& digest, std::uint64_t size) {
    if (size != file.shown_size())
        return "got " + std::to_string(size) + " bytes of " + std::to_string(file.shown_size());
    return digest == file.shown_digest() ? "" : "the output's hash differs";
}

// `ssh -tt user@host cat file`, its output read and hashed here as the session's is.
Run openssh_cat(const Server& server, const SharedFile& file) {
    const std::string command =
        std::string("ssh -tt -c ") + bench_support::kPinnedCipher +
        " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
        "-o LogLevel=ERROR -i " +
        server.key + " -p " + std::to_string(server.port) + " " + server.user + "@127.0.0.1 cat " +
        file.path() + " < /dev/null";
    const auto start = Clock::now();
    std::unique_ptr<FILE, int (*)(FILE*)> out(::popen(command.c_str(), "r"), ::pclose);
    if (!out) return {0, "cannot start ssh"};
    bench_support::Sha256 hash;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const auto n = std::fread(buffer.data(), 1, buffer.size(), out.get());
        if (n == 0) break;
        hash.add(buffer.data(), n);
    }
    const int status = ::pclose(out.release());
    Run run{bench_support::seconds_since(start), {}};
    const auto size = hash.count();
    run.failure = status != 0 ? "ssh failed" : check_shown(file, hash.finish(), size);
    return run;
}

// The session's `cat`, from the connection to the last output event.
Run session_cat(runtime::Runtime& rt, const Server& server, const std::string& home,
                const SharedFile& file, std::string& cipher) {
    const auto start = Clock::now();
    SshSession s(rt, server, home, std::string(SharedFile::kStart));
    if (!s.error().empty()) return {0, s.error()};
    cipher = s.cipher();
    s.type("stty -echo; exec cat " + file.path() + "\n");
    s.output().wait_ended();
    Run run{bench_support::seconds_since(start), {}};
    auto [digest, size] = s.output().hashed();
    run.failure = check_shown(file, digest, size);
    return run;
}

void BM_SessionOutputAgainstSshTt(benchmark::State& state) {
    auto server = bench_support::test_sshd();
    if (!server) return state.SkipWithError("run under scripts/with-test-services");
    SharedFile file(kFileSize);
    nuvrel_bench::ScratchHome home;
    runtime::Runtime rt;
    std::string cipher;
    bench_support::Comparison c;
    for (auto _ : state) {
        c = bench_support::alternate(
            3, [&] { return session_cat(rt, *server, home.path(), file, cipher); },
            [&] { return openssh_cat(*server, file); });
    }
    if (!c.failure.empty()) return state.SkipWithError(c.failure.c_str());
    const double mib = static_cast<double>(kFileSize) / (1 << 20);
    state.counters["output_MiB_per_s"] = mib / c.ours_median();
    state.counters["ssh_tt_MiB_per_s"] = mib / c.theirs_median();
    state.counters["output_ratio"] = c.ratio();
    state.SetLabel("ours " + cipher + ", ssh -tt -c " + bench_support::kPinnedCipher + "; " +
                   c.load);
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

BENCHMARK(BM_SessionOutputAgainstSshTt)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_KeystrokeEcho)->Unit(benchmark::kMicrosecond)->Iterations(300)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
