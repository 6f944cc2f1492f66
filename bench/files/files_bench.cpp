// Uploads and downloads of a 512 MiB file (NUVREL_BENCH_FILE_MIB sets another size) through exec
// channels, against OpenSSH's `scp` on the
// same test sshd of scripts/with-test-services, both on aes128-gcm, the two sides alternating for
// three rounds; every file that arrives is hashed against its source. The ratios are scp's median
// time over ours (1.0: as fast as scp). The test sshd has no SFTP subsystem, so scp speaks its
// classic protocol (-O).
//
// Like with like: both sides are logged in before the clock starts (ours on its connection, scp
// through an OpenSSH master connection made first, -o ControlPath), so each run is one new
// channel on a live connection and no run pays for a login. Both make the arrived file durable:
// ours flushes it before it renames it into place, so each scp run ends with `sync` of the file
// it wrote (on the remote host through the same master for an upload, here for a download).
// The link_cut run puts a relay between both sides and the sshd that holds every byte for 30 s,
// once a quarter of the file has passed it, as a link that drops and comes back (one round each
// way).
//   scripts/with-test-services build/ci/bench/files/bench_files
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../core/tests/ssh/tcp_relay.hpp"
#include "../support/fair_compare.hpp"
#include "../support/test_sshd.hpp"
#include "bus/event_bus.hpp"
#include "remotefs/remote_exec.hpp"
#include "remotefs/remote_path.hpp"
#include "remotefs/transfers.hpp"
#include "runtime/runtime.hpp"
#include "ssh/connection.hpp"
#include "ssh/driver.hpp"

namespace {

namespace bus = nuvrel_core::bus;
namespace model = nuvrel_core::model;
namespace remotefs = nuvrel_core::remotefs;
namespace runtime = nuvrel_core::runtime;
namespace session = nuvrel_core::session;
namespace ssh = nuvrel_core::ssh;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::size_t kFileSize = [] {
    const char* mib = std::getenv("NUVREL_BENCH_FILE_MIB");
    const long n = mib != nullptr ? std::strtol(mib, nullptr, 10) : 0;
    return static_cast<std::size_t>(n > 0 ? n : 512) << 20;
}();

using Server = bench_support::TestSshd;

// A local folder with the source file (random bytes: nothing compresses).
class LocalFiles {
public:
    LocalFiles() {
        char tmpl[] = "/tmp/nuvrel-files-bench-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::ofstream out(source(), std::ios::binary);
        std::vector<char> block(1 << 20);
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (std::size_t done = 0; done < kFileSize; done += block.size()) {
            for (auto& c : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                c = static_cast<char>(x);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    ~LocalFiles() { fs::remove_all(dir_); }
    std::string source() const { return (dir_ / "source.bin").string(); }
    std::string target(const std::string& name) const { return (dir_ / name).string(); }

private:
    fs::path dir_;
};

using bench_support::Run;
using bench_support::seconds_since;

// An OpenSSH master connection to the test sshd, logged in once; the scp and ssh runs given its
// options go through it without logging in again.
class MasterConnection {
public:
    explicit MasterConnection(const Server& server) : server_(server) {
        char tmpl[] = "/tmp/nuvrel-files-bench-mux-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        const std::string command =
            "ssh -M -f -N -o ControlPersist=yes -c " + std::string(bench_support::kPinnedCipher) +
            " " + common_options() + " -p " + std::to_string(server.port) + " " + target();
        up_ = std::system(command.c_str()) == 0;
    }
    ~MasterConnection() {
        if (up_) (void)std::system(("ssh " + ssh_options() + " -O exit " + target()).c_str());
        fs::remove_all(dir_);
    }
    MasterConnection(const MasterConnection&) = delete;
    MasterConnection& operator=(const MasterConnection&) = delete;

    bool up() const { return up_; }
    std::string target() const { return server_.user + "@127.0.0.1"; }
    // Never a connection of their own: the master's, or a failure.
    std::string ssh_options() const {
        return common_options() + " -o ControlMaster=no -p " + std::to_string(server_.port);
    }
    std::string scp_options() const {
        return common_options() + " -o ControlMaster=no -P " + std::to_string(server_.port);
    }

private:
    std::string common_options() const {
        return "-q -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
               "-o ControlPath=" +
               remotefs::quote_literal_path((dir_ / "control").string()) + " -i " +
               remotefs::quote_literal_path(server_.key);
    }
    const Server& server_;
    fs::path dir_;
    bool up_ = false;
};

// One scp run, then `synced`: the `sync` of the file it wrote, where it landed.
Run run_scp(const MasterConnection& master, const std::string& from, const std::string& to,
            const std::string& synced) {
    const std::string command = "scp -O " + master.scp_options() + " " +
                                remotefs::quote_literal_path(from) + " " +
                                remotefs::quote_literal_path(to);
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return {0, "scp failed"};
    if (std::system(synced.c_str()) != 0) return {0, "sync failed"};
    return {seconds_since(start), {}};
}

constexpr int kRounds = 3;

// Holds the relay's bytes for `cut` once a quarter of the file has passed it, while a run goes
// on: each side is cut in the middle of its transfer, however fast it is.
class LinkCut {
public:
    LinkCut(nuvrel_core::ssh::testing::TcpRelay* relay, std::chrono::seconds cut) : relay_(relay) {
        if (relay_ == nullptr) return;
        const std::size_t from = relay_->carried();
        thread_ = std::thread([this, cut, from] {
            const auto give_up = Clock::now() + std::chrono::minutes(2);
            while (relay_->carried() - from < kFileSize / 4 && Clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            relay_->set_holding(true);
            std::this_thread::sleep_for(cut);
            relay_->set_holding(false);
        });
    }
    ~LinkCut() {
        if (thread_.joinable()) thread_.join();
    }
    LinkCut(const LinkCut&) = delete;
    LinkCut& operator=(const LinkCut&) = delete;

private:
    nuvrel_core::ssh::testing::TcpRelay* relay_;
    std::thread thread_;
};

void BM_TransfersAgainstScp(benchmark::State& state, std::chrono::seconds cut) {
    auto server = bench_support::test_sshd();
    if (!server) return state.SkipWithError("needs scripts/with-test-services");
    std::optional<nuvrel_core::ssh::testing::TcpRelay> relay;
    if (cut.count() > 0) {
        relay.emplace(server->port);
        server->port = relay->port();
    }
    nuvrel_core::ssh::testing::TcpRelay* cutting = relay ? &*relay : nullptr;
    const int rounds = cutting ? 1 : kRounds;
    runtime::Runtime rt(2);
    char known[] = "/tmp/nuvrel-files-bench-kh-XXXXXX";
    const fs::path known_dir = ::mkdtemp(known);
    ssh::ConnectSettings settings;
    settings.known_hosts_dir = known_dir;
    auto made = rt.block_on(ssh::SshConnection::connect("127.0.0.1", server->port, server->user,
                                                        model::AuthMethod::key_file(server->key),
                                                        80, 24, settings));
    if (!made) return state.SkipWithError("cannot connect");
    auto& conn = *made->connection;
    auto folder_out = rt.block_on(remotefs::run_remote(
        conn, "mktemp -d /tmp/nuvrel-files-bench-XXXXXX", remotefs::kSmallOutput));
    if (!folder_out) return state.SkipWithError("no remote folder");
    const std::string remote_dir(
        remotefs::trim_space(std::string(folder_out->bytes.begin(), folder_out->bytes.end())));
    const std::string remote_up = remote_dir + "/up.bin";
    const std::string remote_scp = remote_dir + "/scp.bin";

    LocalFiles files;
    bus::EventBus events;
    std::string session_id = "bench";
    auto forward = session::ForwardConnectionChannel::create(1);
    session::ActorContext context{session_id, events, forward.first};
    auto completed = events.subscribe();

    // Empty when the transfer's last event says it completed, else what went wrong.
    auto last_failure = [&]() -> std::string {
        std::optional<bus::CoreEvent> last;
        for (;;) {
            auto item = completed.try_receive();
            if (item.status == runtime::RecvStatus::Value) {
                last = std::move(item.value);
            } else if (item.status != runtime::RecvStatus::Lagged) {
                break;
            }
        }
        if (!last) return "no event";
        if (auto* f = std::get_if<bus::event::TransferFailed>(&*last)) return f->error;
        if (auto* f = std::get_if<bus::event::DownloadFailed>(&*last)) return f->error;
        if (std::holds_alternative<bus::event::TransferCompleted>(*last) ||
            std::holds_alternative<bus::event::DownloadCompleted>(*last))
            return {};
        return "no final event";
    };
    const std::string source_digest = bench_support::file_digest(files.source()).first;
    // Empty when the file holds the source's bytes.
    auto local_intact = [&, digest = source_digest](const std::string& path) -> std::string {
        auto [got, size] = bench_support::file_digest(path);
        fs::remove(path);
        return got == digest && size == kFileSize ? "" : "the downloaded file differs";
    };
    auto remote_intact = [&, digest = source_digest](const std::string& path) -> std::string {
        auto out = rt.block_on(remotefs::run_remote(
            conn, "sha256sum -- " + remotefs::quote_literal_path(path), remotefs::kSmallOutput));
        if (!out) return "no remote hash";
        const std::string text(out->bytes.begin(), out->bytes.end());
        return text.starts_with(digest) ? "" : "the uploaded file differs";
    };
    // Checked after the clock stops: the hash is not part of the time.
    auto checked = [](Run run, const std::string& failure) {
        if (run.failure.empty()) run.failure = failure;
        return run;
    };
    auto ours_up = [&] {
        LinkCut link(cutting, cut);
        auto start = Clock::now();
        rt.block_on(
            remotefs::upload_file(conn, context, {"up", files.source(), remote_up, nullptr}));
        Run run{seconds_since(start), last_failure()};
        return checked(run, run.failure.empty() ? remote_intact(remote_up) : "");
    };
    auto ours_down = [&] {
        LinkCut link(cutting, cut);
        auto start = Clock::now();
        rt.block_on(remotefs::download_file(
            conn, context, {"down", remote_up, files.target("down.bin"), nullptr}));
        Run run{seconds_since(start), last_failure()};
        return checked(run, run.failure.empty() ? local_intact(files.target("down.bin")) : "");
    };
    MasterConnection master(*server);
    if (!master.up()) return state.SkipWithError("no OpenSSH master connection");
    const std::string at = master.target() + ":";
    auto scp_up = [&] {
        LinkCut link(cutting, cut);
        Run run =
            run_scp(master, files.source(), at + remote_scp,
                    "ssh " + master.ssh_options() + " " + master.target() + " sync -- " +
                        remotefs::quote_literal_path(remotefs::quote_literal_path(remote_scp)));
        return checked(run, run.failure.empty() ? remote_intact(remote_scp) : "");
    };
    auto scp_down = [&] {
        const std::string local = files.target("scp-down.bin");
        LinkCut link(cutting, cut);
        Run run = run_scp(master, at + remote_scp, local,
                          "sync -- " + remotefs::quote_literal_path(local));
        return checked(run, run.failure.empty() ? local_intact(local) : "");
    };
    auto cipher_job =
        conn.driver()->call([](ssh_session s) { return std::string(ssh_get_cipher_out(s)); });
    const std::string cipher = rt.block_on(std::move(cipher_job)).value_or("?");

    // The first round of each direction writes the remote file the downloads read.
    bench_support::Comparison up, down;
    for (auto _ : state) {
        up = bench_support::alternate(rounds, ours_up, scp_up);
        if (up.failure.empty()) down = bench_support::alternate(rounds, ours_down, scp_down);
    }
    (void)rt.block_on(remotefs::run_remote(
        conn, "rm -rf -- " + remotefs::quote_literal_path(remote_dir), remotefs::kSmallOutput));
    conn.disconnect();
    fs::remove_all(known_dir);

    for (const auto* c : {&up, &down})
        if (!c->failure.empty()) return state.SkipWithError(c->failure.c_str());
    const double mib = static_cast<double>(kFileSize) / (1 << 20);
    state.counters["upload_MiB_per_s"] = mib / up.ours_median();
    state.counters["download_MiB_per_s"] = mib / down.ours_median();
    state.counters["scp_upload_MiB_per_s"] = mib / up.theirs_median();
    state.counters["scp_download_MiB_per_s"] = mib / down.theirs_median();
    state.counters["file_MiB"] = mib;
    state.counters["upload_s"] = up.ours_median();
    state.counters["download_s"] = down.ours_median();
    state.counters["scp_upload_s"] = up.theirs_median();
    state.counters["scp_download_s"] = down.theirs_median();
    state.counters["upload_ratio"] = up.ratio();
    state.counters["download_ratio"] = down.ratio();
    state.SetLabel("both logged in before timing, both sync the file; ours " + cipher +
                   ", scp through a master on " + bench_support::kPinnedCipher + "; upload " +
                   up.load + "; download " + down.load);
}
BENCHMARK_CAPTURE(BM_TransfersAgainstScp, steady_link, std::chrono::seconds(0))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_TransfersAgainstScp, link_cut, std::chrono::seconds(30))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
