// Throughput of a local forward over the test sshd against the OpenSSH client's `ssh -N -L` on
// the same server, both on aes128-gcm: one 1 GiB stream and 32 parallel 32 MiB streams into a
// loopback sink that counts and hashes what arrives, the two sides alternating for five rounds;
// plus the growth of this program's resident memory during its first 1 GiB stream. Run under
// scripts/with-test-services:
//   scripts/with-test-services build/ci/bench/portforward/bench_portforward
// Counters: `*_ratio` is OpenSSH's median time divided by ours (at least 1.0 is the goal) and
// `rss_growth_mib` the peak resident growth (under 32 MiB is the goal); the label gives the
// cipher each side used and the load.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "../support/fair_compare.hpp"
#include "../support/loopback_socket.hpp"
#include "portforward/forwarding.hpp"
#include "runtime/runtime.hpp"
#include "session/actor.hpp"
#include "ssh/connection.hpp"
#include "ssh/driver.hpp"
#include "ssh/transport.hpp"

// Measures how fast a local port forward carries data, for this program's session code and for a
// spawned ssh client, both pointing at one in-process sink. A timed run opens one or more client
// streams to a forward's port, and each compares the digest the sink sends back with one computed
// beforehand, so damaged or cut data fails the run instead of counting as speed. Our forward is
// started through a session actor, and its port is learned from the event bus. Memory growth is
// sampled before the alternating rounds, since it concerns the first large stream.
extern char** environ;

namespace {

namespace bus = nuvrel_core::bus;
namespace model = nuvrel_core::model;
namespace runtime = nuvrel_core::runtime;
namespace session = nuvrel_core::session;
namespace ssh = nuvrel_core::ssh;
using namespace std::chrono_literals;

std::string env(const char* name) {
    // getenv returns null for an unset variable, from which a std::string must not be built;
    // callers see an empty string instead.
    const char* v = std::getenv(name);
    return v ? v : "";
}

using bench_support::connect_loopback;
using bench_support::free_port;

// The bytes every stream sends: one random block over and over, so a stream's hash is known.
const std::vector<std::uint8_t>& block() {
    // Filled once, on first use, and only read afterwards, so parallel streams can share it. The
    // xorshift steps need a nonzero start, as zero would yield zeros forever.
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(1 << 16);
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& c : b) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<std::uint8_t>(x);
        }
        return b;
    }();
    return bytes;
}

// What the sink must see of a stream of `size` bytes.
std::string expected_digest(std::size_t size) {
    bench_support::Sha256 hash;
    for (std::size_t left = size; left > 0;) {
        // The last piece is cut to what is left, so sizes that are no multiple of 64 KiB work too;
        // 1 GiB is exactly 16384 whole blocks.
        const std::size_t n = std::min(left, block().size());
        hash.add(block().data(), n);
        left -= n;
    }
    return hash.finish();
}

// Reads every connection to its end, hashing it, and answers with the hex digest, so that a
// sender knows every byte arrived intact.
class Sink {
public:
    Sink() {
        // The listener and port_ are set before the thread starts, because the accept loop reads
        // listener_.
        listener_ = bench_support::listen_loopback(128, port_);
        thread_ = std::thread([this] {
            for (;;) {
                int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                // accept fails once the destructor has shut the listener down, and that is how
                // this thread ends.
                if (fd < 0) return;
                // Nothing joins these threads. They capture only the descriptor, by value, so they
                // do not touch the Sink and may outlast it.
                std::thread([fd] {
                    std::vector<std::uint8_t> buffer(1 << 16);
                    bench_support::Sha256 hash;
                    for (;;) {
                        auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
                        // Zero means the sender has closed its writing side. An error ends the
                        // loop as well, and the digest then covers just what came in.
                        if (n <= 0) break;
                        hash.add(buffer.data(), static_cast<std::size_t>(n));
                    }
                    const std::string digest = hash.finish();
                    (void)::send(fd, digest.data(), digest.size(), MSG_NOSIGNAL);
                    ::close(fd);
                }).detach();
            }
        });
    }
    // The shutdown wakes the blocked accept so that the join can return. The descriptor is closed
    // last, so its number cannot be reused while the thread might still call accept on it.
    ~Sink() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    int listener_;
    std::uint16_t port_;
    std::thread thread_;
};

// Sends `size` bytes and reads the sink's digest of them; empty when all arrived intact.
std::string stream(std::uint16_t port, std::size_t size, const std::string& expected) {
    int fd = connect_loopback(port);
    if (fd < 0) return "cannot connect";
    std::size_t left = size;
    while (left > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the whole benchmark.
        auto n = ::send(fd, block().data(), std::min(left, block().size()), MSG_NOSIGNAL);
        if (n <= 0) break;
        left -= static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // The half-close above is what lets the sink see the end and answer; without it both sides
    // would wait for each other. MSG_WAITALL gathers the 64 hex characters even if they arrive in
    // pieces.
    std::string digest(64, '\0');
    const auto got = ::recv(fd, digest.data(), digest.size(), MSG_WAITALL);
    ::close(fd);
    // Checked before the digest, so that a broken connection is not reported as corrupted data.
    if (left != 0) return "the stream was cut";
    if (got != 64 || digest != expected) return "the sink's hash differs";
    return {};
}

bench_support::Run timed_streams(std::uint16_t port, int streams, std::size_t size) {
    // Digests are kept per stream size, so hashing 1 GiB for the comparison is done once, and
    // before the clock starts.
    static std::map<std::size_t, std::string> digests;
    auto& expected = digests[size];
    if (expected.empty()) expected = expected_digest(size);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::future<std::string>> all;
    for (int i = 0; i < streams; ++i)
        all.push_back(std::async(std::launch::async, stream, port, size, expected));
    std::string failure;
    // get() waits for each stream in turn, so the time runs until the slowest has its digest back.
    // If several fail, the last message is the one kept.
    for (auto& f : all)
        if (auto e = f.get(); !e.empty()) failure = e;
    return {bench_support::seconds_since(start), failure};
}

// stol skips the blanks after the label and stops at the unit, so "VmRSS:   20480 kB" gives 20480.
// The result is 0 when no such line is found.
long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// `ssh -N -L` of the OpenSSH client, waited for until its port answers.
class OpenSshForward {
public:
    OpenSshForward(std::uint16_t target) : port_(free_port()) {
        std::vector<std::string> args = {"ssh",
                                         "-N",
                                         "-c",
                                         bench_support::kPinnedCipher,
                                         "-o",
                                         "StrictHostKeyChecking=no",
                                         "-o",
                                         "UserKnownHostsFile=/dev/null",
                                         "-o",
                                         "BatchMode=yes",
                                         "-o",
                                         "LogLevel=ERROR",
                                         "-i",
                                         env("NUVREL_TEST_SSH_KEY"),
                                         "-p",
                                         env("NUVREL_TEST_SSH_PORT"),
                                         "-L",
                                         fmt(port_, target),
                                         env("NUVREL_TEST_SSH_USER") + "@127.0.0.1"};
        // These pointers lead into the strings of args, which must stay unchanged until the spawn;
        // the array has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::posix_spawnp(&pid_, "ssh", nullptr, nullptr, argv.data(), environ);
        // Tries for about five seconds, 200 times 25 ms. If the port never answers, the
        // constructor still returns, and the failure shows up later as "cannot connect" from a
        // stream.
        for (int i = 0; i < 200; ++i) {
            int fd = connect_loopback(port_);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            std::this_thread::sleep_for(25ms);
        }
    }
    ~OpenSshForward() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::uint16_t port() const { return port_; }

private:
    static std::string fmt(std::uint16_t local, std::uint16_t target) {
        return std::to_string(local) + ":127.0.0.1:" + std::to_string(target);
    }
    std::uint16_t port_;
    pid_t pid_ = -1;
};

// Holds what has to live as long as our forward is in use. start_ours fills it in, and a port of 0
// means there is no forward.
struct OurForward {
    runtime::Runtime rt{2};
    bus::EventBus bus;
    session::SessionHandle handle;
    std::uint16_t port = 0;
    std::string cipher;
};

bool start_ours(OurForward& f, std::uint16_t target) {
    session::LocalSessionWork local;
    auto work = std::make_shared<ssh::SshSessionWork>();
    nuvrel_core::portforward::install_forwarding(
        local, *work, std::make_shared<nuvrel_core::portforward::LiveForwards>());
    char tmpl[] = "/tmp/nuvrel-bench-XXXXXX";
    ssh::ConnectSettings settings;
    // mkdtemp replaces the X's in place, hence the writable array. The new directory starts
    // without known hosts from earlier runs.
    settings.known_hosts_dir = ::mkdtemp(tmpl);
    // The coroutine refers to the locals around it by reference; that holds because block_on
    // finishes it before this function goes on.
    auto connect = [&]() -> runtime::Task<std::optional<ssh::ConnectResult>> {
        co_return co_await ssh::SshConnection::connect(
            "127.0.0.1", static_cast<std::uint16_t>(std::stoi(env("NUVREL_TEST_SSH_PORT"))),
            env("NUVREL_TEST_SSH_USER"), model::AuthMethod::key_file(env("NUVREL_TEST_SSH_KEY")),
            80, 24, settings);
    };
    auto made = std::move(*f.rt.block_on(connect()));
    if (!made) return false;
    // Must be asked before the connection is moved into the transport further down.
    auto cipher = made->connection->driver()->call(
        [](ssh_session s) { return std::string(ssh_get_cipher_out(s)); });
    f.cipher = f.rt.block_on(std::move(cipher)).value_or("?");
    auto [tx, rx] = session::SessionCommandChannel::create(session::kSessionCommandCapacity);
    f.handle = std::move(tx);
    // Subscribing comes before the actor is spawned, so that the event announcing the forward
    // cannot be missed.
    auto events = f.bus.subscribe();
    f.rt.spawn(session::SessionActor::run(session::SessionActor::new_ssh(
        "bench", std::move(rx), f.bus,
        std::make_unique<ssh::SshTransport>(std::move(made->connection), work))));
    // The local port is given as 0, and the port to connect to is taken from the ForwardCreated
    // event.
    session::SessionCommand start = session::command::StartForward{"bench", 0, "127.0.0.1", target};
    f.rt.block_on(f.handle.send(std::move(start)));
    auto wait = [&]() -> runtime::Task<std::uint16_t> {
        for (;;) {
            auto item = co_await events.receive();
            if (item.status == runtime::RecvStatus::Closed) co_return 0;
            // Any status other than a value or a closed bus is skipped and the wait goes on. A
            // closed bus and a ForwardError both give 0, which the caller treats as failure.
            if (item.status != runtime::RecvStatus::Value) continue;
            if (auto* c = std::get_if<bus::event::ForwardCreated>(&*item.value))
                co_return c->local_port;
            if (std::holds_alternative<bus::event::ForwardError>(*item.value)) co_return 0;
        }
    };
    f.port = f.rt.block_on(wait());
    return f.port != 0;
}

constexpr int kRounds = 5;

void BM_ForwardAgainstOpenSsh(benchmark::State& state) {
    if (env("NUVREL_TEST_SSH_PORT").empty()) {
        state.SkipWithError("needs the test sshd: run under scripts/with-test-services");
        return;
    }
    // Declared first and so destroyed last: the sink is still listening while both forwards are
    // torn down.
    Sink sink;
    OurForward ours;
    if (!start_ours(ours, sink.port())) {
        state.SkipWithError("forward did not start");
        return;
    }
    OpenSshForward theirs(sink.port());
    for (auto _ : state) {
        // Resident growth during our first 1 GiB stream.
        long before = rss_kib();
        // Starts at the level before the stream, so the growth cannot come out negative. Only the
        // sampler writes it, and it is read after the join.
        std::atomic<long> peak{before};
        std::atomic<bool> sampling{true};
        std::thread sampler([&] {
            while (sampling) {
                peak = std::max(peak.load(), rss_kib());
                std::this_thread::sleep_for(5ms);
            }
        });
        // Has to be the first large transfer, because memory gained in earlier ones would already
        // be part of the starting level. The sender and the sink run in this process too, so their
        // buffers are included in the growth.
        auto first = timed_streams(ours.port, 1, 1ull << 30);
        // The sampler is stopped and joined before the failure check, since returning with a
        // joinable std::thread would terminate the program.
        sampling = false;
        sampler.join();
        if (!first.failure.empty()) return state.SkipWithError(first.failure.c_str());

        auto one = bench_support::alternate(
            kRounds, [&] { return timed_streams(ours.port, 1, 1ull << 30); },
            [&] { return timed_streams(theirs.port(), 1, 1ull << 30); });
        // 32 streams of 32 MiB add up to 1024 MiB, the same as the single stream, which is why
        // both throughputs below are 1024 divided by seconds.
        auto many = bench_support::alternate(
            kRounds, [&] { return timed_streams(ours.port, 32, 32u << 20); },
            [&] { return timed_streams(theirs.port(), 32, 32u << 20); });
        for (const auto* c : {&one, &many})
            if (!c->failure.empty()) return state.SkipWithError(c->failure.c_str());
        // Reports the sum of our two medians as the iteration's time, leaving out the memory run
        // and the OpenSSH side.
        state.SetIterationTime(one.ours_median() + many.ours_median());
        state.counters["one_stream_mib_s"] = 1024 / one.ours_median();
        state.counters["one_stream_openssh_mib_s"] = 1024 / one.theirs_median();
        state.counters["one_stream_ratio"] = one.ratio();
        state.counters["parallel_mib_s"] = 1024 / many.ours_median();
        state.counters["parallel_openssh_mib_s"] = 1024 / many.theirs_median();
        state.counters["parallel_ratio"] = many.ratio();
        // Both values are in KiB: from 51200 to a peak of 71680 gives a growth of 20 MiB.
        state.counters["rss_growth_mib"] = static_cast<double>(peak - before) / 1024.0;
        state.SetLabel("ours " + ours.cipher + ", OpenSSH -c " + bench_support::kPinnedCipher +
                       "; one stream " + one.load + "; parallel " + many.load);
    }
    (void)ours.handle.send_ahead(session::command::Close{});
    ours.handle = session::SessionHandle();
    // Nothing waits for the actor to finish, so this pause gives it time to act on the Close
    // before the runtime and the sink are destroyed.
    std::this_thread::sleep_for(500ms);
}
// One iteration is enough because the body runs its own rounds; manual time makes the library use
// the value passed to SetIterationTime.
BENCHMARK(BM_ForwardAgainstOpenSsh)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
