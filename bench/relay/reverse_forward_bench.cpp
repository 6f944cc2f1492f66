// A 5 MiB reply through this program's SSH reverse forward against OpenSSH's own `ssh -N -R` on
// the same test sshd, both on the cipher the program negotiated (pinned on OpenSSH's side with
// -c), and against the same reply straight from the local server (no SSH): what the forward
// alone adds to the bridge's big replies. The local server answers one HTTP POST a connection
// with a 5 MiB body, as the relay does; on the host's side (this machine) a client posts to the
// forwarded port and reads the reply to its end: a raw socket client (the forward alone) and curl
// as the bridge runs it (its start-up and its reads included). Nine rounds, the sides taking
// turns going first, medians given, with the load before and after.
//   BM_ReverseForwardReplyVersusOpenSsh: `<client>_<side>_ms` for the clients raw and curl and
//   the sides direct, ours and openssh; `<client>_ratio` is ours over OpenSSH (goal <= 1.0) and
//   `<client>_ours_added_ms` what our forward adds over the direct reply; `_max_ms` the slowest
//   run of each.
// Run under scripts/with-test-services (the test sshd); idle, and under
// `stress-ng --cpu $(nproc)` for the loaded figures.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../support/fair_compare.hpp"
#include "../support/loopback_socket.hpp"
#include "../support/test_sshd.hpp"
#include "runtime/runtime.hpp"
#include "ssh/connection.hpp"
#include "ssh/reverse_forward.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace model = nuvrel_core::model;
namespace runtime = nuvrel_core::runtime;
namespace ssh = nuvrel_core::ssh;
using namespace std::chrono_literals;

constexpr int kRounds = 9;
constexpr std::size_t kReplyBytes = 5u << 20;

using bench_support::connect_loopback;
using bench_support::free_port;

// Answers each connection's one POST (its headers and its Content-Length body read first) with
// a 5 MiB JSON body, then closes it, as the relay answers a call.
class ReplyServer {
public:
    ReplyServer() {
        const std::string body(kReplyBytes, 'r');
        reply_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        listener_ = bench_support::listen_loopback(64, port_);
        thread_ = std::thread([this] {
            for (;;) {
                int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                std::thread([this, fd] { answer(fd); }).detach();
            }
        });
    }
    ~ReplyServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    void answer(int fd) const {
        std::string request;
        char buffer[4096];
        std::size_t want = std::string::npos;
        while (want == std::string::npos || request.size() < want) {
            auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
            const auto end = request.find("\r\n\r\n");
            if (want != std::string::npos || end == std::string::npos) continue;
            std::size_t length = 0;
            if (auto at = request.find("Content-Length: "); at != std::string::npos && at < end)
                length = std::stoul(request.substr(at + 16));
            want = end + 4 + length;
        }
        if (want != std::string::npos && request.size() >= want) {
            for (std::size_t off = 0; off < reply_.size();) {
                auto n = ::send(fd, reply_.data() + off, reply_.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
            }
        }
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {}
        ::close(fd);
    }

    std::string reply_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// The reply's body bytes as a raw client reads them, to the server's close.
bench_support::Run raw_client(std::uint16_t port) {
    const auto start = std::chrono::steady_clock::now();
    int fd = connect_loopback(port);
    if (fd < 0) return {0, "cannot connect"};
    const std::string request =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 2\r\n\r\n{}";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::vector<char> buffer(1 << 16);
    std::size_t total = 0;
    for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
        total += static_cast<std::size_t>(n);
    ::close(fd);
    const double seconds = bench_support::seconds_since(start);
    if (total < kReplyBytes) return {seconds, "a reply of " + std::to_string(total) + " bytes"};
    return {seconds, {}};
}

// curl as the bridge runs it: the body on its standard input, the reply into a file.
bench_support::Run curl_client(std::uint16_t port, const fs::path& dir) {
    const std::string command =
        "printf '{}' | curl -s -X POST http://127.0.0.1:" + std::to_string(port) +
        "/mcp -H 'Content-Type: application/json' --data-binary @- -o " + (dir / "reply").string() +
        " -w '%{size_download}'";
    const auto start = std::chrono::steady_clock::now();
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "re")) {
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        ::pclose(p);
    }
    const double seconds = bench_support::seconds_since(start);
    if (out != std::to_string(kReplyBytes)) return {seconds, "curl read " + out + " bytes"};
    return {seconds, {}};
}

// `ssh -N -R` of the OpenSSH client, waited for until its port on the host answers.
class OpenSshReverse {
public:
    OpenSshReverse(const bench_support::TestSshd& sshd, const std::string& cipher,
                   std::uint16_t target)
        : port_(free_port()) {
        std::vector<std::string> args = {
            "ssh",
            "-N",
            "-c",
            cipher,
            "-o",
            "StrictHostKeyChecking=no",
            "-o",
            "UserKnownHostsFile=/dev/null",
            "-o",
            "BatchMode=yes",
            "-o",
            "ExitOnForwardFailure=yes",
            "-o",
            "LogLevel=ERROR",
            "-i",
            sshd.key,
            "-p",
            std::to_string(sshd.port),
            "-R",
            "127.0.0.1:" + std::to_string(port_) + ":127.0.0.1:" + std::to_string(target),
            sshd.user + "@127.0.0.1"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "ssh", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        for (int i = 0; pid_ > 0 && i < 400 && !ready_; ++i) {
            if (int fd = connect_loopback(port_); fd >= 0) {
                ::close(fd);
                ready_ = true;
            } else {
                std::this_thread::sleep_for(25ms);
            }
        }
    }
    ~OpenSshReverse() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

struct OurReverse {
    runtime::Runtime rt{2};
    std::unique_ptr<ssh::SshConnection> connection;
    std::uint16_t port = 0;
    std::string cipher;
    std::string failure;
};

void start_ours(OurReverse& f, const bench_support::TestSshd& sshd, const fs::path& dir,
                std::uint16_t target) {
    ssh::ConnectSettings settings;
    settings.known_hosts_dir = dir;
    auto made = f.rt.block_on(ssh::SshConnection::connect("127.0.0.1", sshd.port, sshd.user,
                                                          model::AuthMethod::key_file(sshd.key), 80,
                                                          24, settings));
    if (!made) {
        f.failure = made.error().display();
        return;
    }
    f.connection = std::move(made->connection);
    f.cipher = f.rt.block_on(f.connection->driver()->call(
                                 [](ssh_session s) { return std::string(ssh_get_cipher_out(s)); }))
                   .value_or("?");
    auto bound = f.rt.block_on(ssh::request_remote_forward(*f.connection, 0));
    if (!bound) {
        f.failure = bound.error().display();
        return;
    }
    f.connection->reverse_forwards()->insert(*bound, target);
    f.port = static_cast<std::uint16_t>(*bound);
}

double median_ms(std::vector<double> seconds) {
    return bench_support::Comparison::median(std::move(seconds)) * 1000;
}

void BM_ReverseForwardReplyVersusOpenSsh(benchmark::State& state) {
    const auto sshd = bench_support::test_sshd();
    if (!sshd) {
        state.SkipWithError("needs the test sshd: run under scripts/with-test-services");
        return;
    }
    char tmpl[] = "/tmp/nuvrel-reverse-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    ReplyServer server;
    OurReverse ours;
    start_ours(ours, *sshd, dir, server.port());
    if (!ours.failure.empty()) {
        state.SkipWithError(("our forward: " + ours.failure).c_str());
        return;
    }
    OpenSshReverse theirs(*sshd, ours.cipher, server.port());
    if (!theirs.ready()) {
        state.SkipWithError("OpenSSH's forward did not start");
        return;
    }
    const std::vector<std::pair<std::string, std::uint16_t>> sides = {
        {"direct", server.port()}, {"ours", ours.port}, {"openssh", theirs.port()}};
    using Client = std::function<bench_support::Run(std::uint16_t)>;
    const std::vector<std::pair<std::string, Client>> clients = {
        {"raw", raw_client}, {"curl", [&](std::uint16_t p) { return curl_client(p, dir); }}};
    std::map<std::string, std::vector<double>> times;
    std::string failure, before, after;
    for (auto _ : state) {
        before = bench_support::load_average();
        // Every side warmed up once (the first channel, the page cache of curl).
        for (const auto& [client, run] : clients)
            for (const auto& [side, port] : sides)
                (void)run(port);
        for (int round = 0; round < kRounds && failure.empty(); ++round) {
            for (const auto& [client, run] : clients) {
                for (std::size_t turn = 0; turn < sides.size(); ++turn) {
                    const auto& [side, port] = sides[(round + turn) % sides.size()];
                    auto got = run(port);
                    if (!got.failure.empty()) {
                        failure = client + " " + side + ": " + got.failure;
                        break;
                    }
                    times[client + "_" + side].push_back(got.seconds);
                }
            }
        }
        after = bench_support::load_average();
    }
    ours.connection->disconnect();
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }
    for (const auto& [client, run] : clients) {
        for (const auto& [side, port] : sides) {
            const auto& runs = times[client + "_" + side];
            state.counters[client + "_" + side + "_ms"] = median_ms(runs);
            // A stall (a wake-up missed until the driver's bounded sleep) shows as the slowest.
            state.counters[client + "_" + side + "_max_ms"] =
                *std::max_element(runs.begin(), runs.end()) * 1000;
        }
        const double mine = median_ms(times[client + "_ours"]);
        state.counters[client + "_ratio"] = mine / median_ms(times[client + "_openssh"]);
        state.counters[client + "_ours_added_ms"] = mine - median_ms(times[client + "_direct"]);
    }
    state.SetLabel("cipher " + ours.cipher + "; load " + before + " -> " + after);
}
BENCHMARK(BM_ReverseForwardReplyVersusOpenSsh)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
