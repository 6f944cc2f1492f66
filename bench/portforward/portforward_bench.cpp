// Throughput of a local forward over the test sshd against the OpenSSH client's `ssh -N -L` on
// the same server: one 1 GiB stream and 32 parallel 16 MiB streams into a loopback sink, plus
// the growth of this program's resident memory during the 1 GiB stream. Run under
// scripts/with-test-services:
//   scripts/with-test-services build/dev/bench/portforward/bench_portforward
// Counters: `ratio` is OpenSSH's time divided by ours (at least 1.0 is the goal) and
// `rss_growth_mib` the peak resident growth (under 32 MiB is the goal).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "portforward/forwarding.hpp"
#include "runtime/runtime.hpp"
#include "session/actor.hpp"
#include "ssh/connection.hpp"
#include "ssh/transport.hpp"

extern char** environ;

namespace {

namespace bus = nuvrel_core::bus;
namespace model = nuvrel_core::model;
namespace runtime = nuvrel_core::runtime;
namespace session = nuvrel_core::session;
namespace ssh = nuvrel_core::ssh;
using namespace std::chrono_literals;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Reads every connection to its end and answers one byte, so a sender knows all arrived.
class Sink {
public:
    Sink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 128);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                std::thread([fd] {
                    std::vector<char> buffer(1 << 16);
                    while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {}
                    char done = 1;
                    (void)::send(fd, &done, 1, MSG_NOSIGNAL);
                    ::close(fd);
                }).detach();
            }
        });
    }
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

bool stream(std::uint16_t port, std::size_t size) {
    int fd = connect_loopback(port);
    if (fd < 0) return false;
    std::vector<char> chunk(1 << 16, 'x');
    std::size_t left = size;
    while (left > 0) {
        auto n = ::send(fd, chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL);
        if (n <= 0) break;
        left -= static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char done = 0;
    bool ok = left == 0 && ::recv(fd, &done, 1, 0) == 1;
    ::close(fd);
    return ok;
}

double seconds_for(std::uint16_t port, int streams, std::size_t size) {
    auto start = std::chrono::steady_clock::now();
    std::vector<std::future<bool>> all;
    for (int i = 0; i < streams; ++i)
        all.push_back(std::async(std::launch::async, stream, port, size));
    for (auto& f : all)
        if (!f.get()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::posix_spawnp(&pid_, "ssh", nullptr, nullptr, argv.data(), environ);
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

struct OurForward {
    runtime::Runtime rt{2};
    bus::EventBus bus;
    session::SessionHandle handle;
    std::uint16_t port = 0;
};

bool start_ours(OurForward& f, std::uint16_t target) {
    nuvrel_core::portforward::install_forwarding();
    char tmpl[] = "/tmp/nuvrel-bench-XXXXXX";
    ssh::ConnectSettings settings;
    settings.known_hosts_dir = ::mkdtemp(tmpl);
    auto connect = [&]() -> runtime::Task<std::optional<ssh::ConnectResult>> {
        co_return co_await ssh::SshConnection::connect(
            "127.0.0.1", static_cast<std::uint16_t>(std::stoi(env("NUVREL_TEST_SSH_PORT"))),
            env("NUVREL_TEST_SSH_USER"), model::AuthMethod::key_file(env("NUVREL_TEST_SSH_KEY")),
            80, 24, settings);
    };
    auto made = std::move(*f.rt.block_on(connect()));
    if (!made) return false;
    auto [tx, rx] = session::SessionCommandChannel::create(session::kSessionCommandCapacity);
    f.handle = std::move(tx);
    auto events = f.bus.subscribe();
    f.rt.spawn(session::SessionActor::run(session::SessionActor::new_ssh(
        "bench", std::move(rx), f.bus,
        std::make_unique<ssh::SshTransport>(std::move(made->connection)))));
    session::SessionCommand start = session::command::StartForward{"bench", 0, "127.0.0.1", target};
    f.rt.block_on(f.handle.send(std::move(start)));
    auto wait = [&]() -> runtime::Task<std::uint16_t> {
        for (;;) {
            auto item = co_await events.receive();
            if (item.status == runtime::RecvStatus::Closed) co_return 0;
            if (item.status != runtime::RecvStatus::Value) continue;
            if (auto* c = std::get_if<bus::event::ForwardCreated>(&*item.value))
                co_return c->local_port;
            if (std::holds_alternative<bus::event::ForwardError>(*item.value)) co_return 0;
        }
    };
    f.port = f.rt.block_on(wait());
    return f.port != 0;
}

void BM_ForwardAgainstOpenSsh(benchmark::State& state) {
    if (env("NUVREL_TEST_SSH_PORT").empty()) {
        state.SkipWithError("needs the test sshd: run under scripts/with-test-services");
        return;
    }
    Sink sink;
    OurForward ours;
    if (!start_ours(ours, sink.port())) {
        state.SkipWithError("forward did not start");
        return;
    }
    OpenSshForward theirs(sink.port());
    for (auto _ : state) {
        long before = rss_kib();
        std::atomic<long> peak{before};
        std::atomic<bool> sampling{true};
        std::thread sampler([&] {
            while (sampling) {
                peak = std::max(peak.load(), rss_kib());
                std::this_thread::sleep_for(5ms);
            }
        });
        double ours_one = seconds_for(ours.port, 1, 1ull << 30);
        sampling = false;
        sampler.join();
        double theirs_one = seconds_for(theirs.port(), 1, 1ull << 30);
        double ours_many = seconds_for(ours.port, 32, 16u << 20);
        double theirs_many = seconds_for(theirs.port(), 32, 16u << 20);
        if (ours_one < 0 || theirs_one < 0 || ours_many < 0 || theirs_many < 0) {
            state.SkipWithError("a stream failed");
            return;
        }
        state.SetIterationTime(ours_one + ours_many);
        state.counters["one_stream_mib_s"] = 1024 / ours_one;
        state.counters["one_stream_openssh_mib_s"] = 1024 / theirs_one;
        state.counters["one_stream_ratio"] = theirs_one / ours_one;
        state.counters["parallel_mib_s"] = 512 / ours_many;
        state.counters["parallel_openssh_mib_s"] = 512 / theirs_many;
        state.counters["parallel_ratio"] = theirs_many / ours_many;
        state.counters["rss_growth_mib"] = static_cast<double>(peak - before) / 1024.0;
    }
    (void)ours.handle.send_ahead(session::command::Close{});
    ours.handle = session::SessionHandle();
    std::this_thread::sleep_for(500ms);
}
BENCHMARK(BM_ForwardAgainstOpenSsh)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
