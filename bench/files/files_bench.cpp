// Uploads and downloads of a 512 MiB file through exec channels, against OpenSSH's `scp` on the
// same test sshd of scripts/with-test-services, in one run. The ratios are scp's time over ours
// (1.0: as fast as scp). The test sshd has no SFTP subsystem, so scp speaks its classic
// protocol (-O).
//   scripts/with-test-services build/dev/bench/files/bench_files
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../support/test_sshd.hpp"
#include "bus/event_bus.hpp"
#include "remotefs/remote_exec.hpp"
#include "remotefs/remote_path.hpp"
#include "remotefs/transfers.hpp"
#include "runtime/runtime.hpp"
#include "ssh/connection.hpp"

namespace {

namespace bus = nuvrel_core::bus;
namespace model = nuvrel_core::model;
namespace remotefs = nuvrel_core::remotefs;
namespace runtime = nuvrel_core::runtime;
namespace session = nuvrel_core::session;
namespace ssh = nuvrel_core::ssh;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 512u << 20;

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

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double run_scp(const Server& server, const std::string& from, const std::string& to) {
    const std::string command =
        "scp -O -q -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
        "-i " +
        remotefs::quote_literal_path(server.key) + " -P " + std::to_string(server.port) + " " +
        remotefs::quote_literal_path(from) + " " + remotefs::quote_literal_path(to);
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return seconds_since(start);
}

void BM_TransfersAgainstScp(benchmark::State& state) {
    auto server = bench_support::test_sshd();
    if (!server) return state.SkipWithError("needs scripts/with-test-services");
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
    const std::string at = server->user + "@127.0.0.1:";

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
    std::string outcome;
    double ours_up = 0, ours_down = 0, scp_up = 0, scp_down = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        rt.block_on(
            remotefs::upload_file(conn, context, {"up", files.source(), remote_up, nullptr}));
        ours_up = seconds_since(start);
        if (auto failure = last_failure(); !failure.empty()) outcome = "upload: " + failure;
        start = Clock::now();
        rt.block_on(remotefs::download_file(
            conn, context, {"down", remote_up, files.target("down.bin"), nullptr}));
        ours_down = seconds_since(start);
        if (auto failure = last_failure(); !failure.empty()) outcome = "download: " + failure;
        scp_up = run_scp(*server, files.source(), at + remote_scp);
        scp_down = run_scp(*server, at + remote_scp, files.target("scp-down.bin"));
        fs::remove(files.target("down.bin"));
        fs::remove(files.target("scp-down.bin"));
    }
    (void)rt.block_on(remotefs::run_remote(
        conn, "rm -rf -- " + remotefs::quote_literal_path(remote_dir), remotefs::kSmallOutput));
    conn.disconnect();
    fs::remove_all(known_dir);

    if (!outcome.empty()) return state.SkipWithError(outcome.c_str());
    if (scp_up < 0 || scp_down < 0) return state.SkipWithError("scp failed");
    const double mib = static_cast<double>(kFileSize) / (1 << 20);
    state.counters["upload_MiB_per_s"] = mib / ours_up;
    state.counters["download_MiB_per_s"] = mib / ours_down;
    state.counters["scp_upload_MiB_per_s"] = mib / scp_up;
    state.counters["scp_download_MiB_per_s"] = mib / scp_down;
    state.counters["upload_ratio"] = scp_up / ours_up;
    state.counters["download_ratio"] = scp_down / ours_down;
}
BENCHMARK(BM_TransfersAgainstScp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
