// The remote agent's bridge, as remote-access set-up writes it on the test sshd's host, measured
// through its SSH reverse forward with the SDK's stdio client (bridge_calls.mjs), against the
// SDK's Streamable HTTP client straight to the relay; the clients in one Node process, three
// rounds, the sides taking turns going first, medians given, with the load before and after.
//   BM_BridgeReplyVersusRelay: a 5 MiB reply through the bridge (ratio: over the reply straight
//   from the relay to the SDK's Streamable HTTP client, the same kind of client on both sides;
//   goal <= 1.5), and through the same script sending to the relay's own port (ratio_no_ssh: what
//   the script and the stdio client cost without the forward), beside what the SDK's stdio client
//   alone spends reading such a reply (sdk_stdio_read_5mib_ms). Without the SDK on either side:
//   a client of the bridge that joins a reply's pieces once (bridge_raw_5mib_ms) over one plain
//   POST straight to the relay (raw_5mib_ms), ratio_raw: what the bridge and the forward cost;
//   a 2 MiB argument through the bridge and straight (bridge_2mib_argument_ms and
//   straight_2mib_argument_ms, the SDK's clients both);
//   and, in the same run, a fast call through the bridge alone against the same call sent 200 ms
//   after a slow one (3 s). Goal: the fast one beside the slow one answers as fast as alone.
// Run as root (the bridge runs as the sshd's test user through runuser) under
// scripts/with-test-services; idle, and under `stress-ng --cpu $(nproc)` for the loaded figures.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../app/tests/commands/bulk_tools.hpp"
#include "../../core/tests/ssh/remote_home_lock.hpp"
#include "../support/fair_compare.hpp"
#include "app/supervisor.hpp"
#include "commands/remote_access_commands.hpp"
#include "commands/session_commands.hpp"
#include "commands/ssh_session_commands.hpp"
#include "json/reader.hpp"
#include "mcp/builtin/handler.hpp"
#include "mcp/builtin/server_info.hpp"
#include "mcp/registry.hpp"
#include "relay/relay_control.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"
#include "ssh/sh_script.hpp"

namespace {

namespace fs = std::filesystem;
namespace core = nuvrel_core;
namespace mcp = nuvrel_core::mcp;
using core::json::JsonValue;

constexpr int kRounds = 3;
constexpr int kSlowMs = 3000;

const fs::path kSource = NUVREL_SOURCE_DIR;
const fs::path kModules = kSource / "core/tests/mcp/npm/node_modules";

using bulk_tools::BulkHandler;

// Discards the pages' events: nobody watches the session's terminal here.
class NoPage final : public core::bus::PageEmitter {
public:
    void emit(std::string_view, std::string_view) override {}
};

core::runtime::Task<bool> add_bulk_server(mcp::SharedMcpRegistry registry) {
    {
        auto r = co_await registry->lock();
        r->register_builtin_handler(std::make_shared<BulkHandler>());
        mcp::McpServerConfig config;
        config.id = "bulk-builtin";
        config.name = "Bulk";
        config.transport = mcp::TransportType::builtin("bulk");
        if (!r->register_server(config)) co_return false;
    }
    co_return static_cast<bool>(co_await mcp::start_server(registry, "bulk-builtin"));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<double> numbers(const JsonValue& array) {
    std::vector<double> out;
    if (const auto* items = array.as_array())
        for (const auto& n : *items)
            out.push_back(n.as_f64().value_or(0));
    return out;
}

void BM_BridgeReplyVersusRelay(benchmark::State& state) {
    const char* user = std::getenv("NUVREL_TEST_SSH_USER");
    const char* port = std::getenv("NUVREL_TEST_SSH_PORT");
    const char* key = std::getenv("NUVREL_TEST_SSH_KEY");
    if (!user || !port || !key) {
        state.SkipWithError("run under scripts/with-test-services (the test sshd)");
        return;
    }
    // The bridge files go into the one home of the sshd's test user, as the tests' do.
    core::testing::RemoteHomeLock home_lock;
    char tmpl[] = "/tmp/nuvrel-bridge-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    core::runtime::Runtime runtime;
    auto supervisor =
        core::app::AppState::from(core::app::AppSupervisor::create_in(dir)).supervisor;
    auto registry = runtime.block_on(
        [](core::app::SharedSupervisor s) -> core::runtime::Task<mcp::SharedMcpRegistry> {
            auto guard = co_await s->lock();
            guard->relay.port = 0;  // a free port
            co_return guard->mcp_registry;
        }(supervisor));
    auto cleanup = [&] {
        runtime.block_on(core::relay::stop_supervisor_relay(supervisor));
        std::error_code ec;
        fs::remove_all(dir, ec);
    };
    if (!runtime.block_on(add_bulk_server(registry))) {
        state.SkipWithError("the bench's tool server did not start");
        cleanup();
        return;
    }

    core::model::CreateSessionRequest request;
    request.host = "127.0.0.1";
    request.port = static_cast<std::uint16_t>(std::stoi(port));
    request.username = user;
    request.auth = core::model::AuthMethod::key_file(key);
    auto session = runtime.block_on(
        nuvrel_app_lib::create_session(supervisor, std::make_shared<NoPage>(), request));
    if (!session) {
        state.SkipWithError(("SSH session: " + session.error()).c_str());
        cleanup();
        return;
    }
    auto access =
        runtime.block_on(nuvrel_app_lib::setup_remote_access(supervisor, *session, std::nullopt));
    if (!access) {
        state.SkipWithError(("remote access: " + access.error()).c_str());
        runtime.block_on(nuvrel_app_lib::close_session(supervisor, *session));
        cleanup();
        return;
    }
    const auto relay_port = (*access)["relay_port"].as_u64().value_or(0);
    // The straight side's own token, of the same session.
    const std::string token = core::app::generate_relay_token();
    runtime.block_on(core::relay::register_relay_token(
        supervisor, token, core::app::RelayTokenInfo{*session, "0", false}));

    // The bridge as an agent started from the set-up shell runs it (its exports), and the same
    // script sending to the relay's own port with the straight side's token: no forward.
    const std::string run_as = "runuser -u " + std::string(user) + " -- ";
    const JsonValue commands = JsonValue::object(
        {{"bridge", JsonValue::array({"bash", "-c",
                                      run_as + "bash -c '. ~/.nuvrel/mcp-bridge.env && exec "
                                               "~/.nuvrel/mcp-bridge.sh'"})},
         {"bridge_no_ssh",
          JsonValue::array({"bash", "-c",
                            run_as + "env NUVREL_MCP_PORT=" + std::to_string(relay_port) +
                                " NUVREL_MCP_TOKEN=" + token +
                                " bash -c 'exec ~/.nuvrel/mcp-bridge.sh'"})}});
    using core::ssh::shell_quote;
    const std::string command =
        "node " + shell_quote((kSource / "bench/relay/bridge_calls.mjs").string()) + " " +
        shell_quote(kModules.string()) + " " + std::to_string(kRounds) + " " +
        std::to_string(kSlowMs) + " " + std::to_string(relay_port) + " " + token + " " +
        shell_quote(core::json::to_string(commands));
    JsonValue figures;
    std::string before, after;
    for (auto _ : state) {
        before = bench_support::load_average();
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "re")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
                out.append(buffer, n);
            ::pclose(p);
        }
        after = bench_support::load_average();
        figures = core::json::parse(out).value_or(JsonValue());
    }
    runtime.block_on(nuvrel_app_lib::close_session(supervisor, *session));
    cleanup();
    if (!figures.as_object() || figures.contains("error")) {
        state.SkipWithError(("the clients: " + core::json::to_string(figures)).c_str());
        return;
    }
    const double bridge = median(numbers(figures["bridge_5mib_ms"]));
    const double no_ssh = median(numbers(figures["bridge_no_ssh_5mib_ms"]));
    const double straight = median(numbers(figures["straight_5mib_ms"]));
    const double bridge_raw = median(numbers(figures["bridge_raw_5mib_ms"]));
    const double raw = median(numbers(figures["raw_5mib_ms"]));
    state.counters["bridge_5mib_ms"] = bridge;
    state.counters["bridge_no_ssh_5mib_ms"] = no_ssh;
    state.counters["straight_5mib_ms"] = straight;
    state.counters["ratio"] = bridge / straight;
    state.counters["ratio_no_ssh"] = no_ssh / straight;
    state.counters["bridge_raw_5mib_ms"] = bridge_raw;
    state.counters["raw_5mib_ms"] = raw;
    state.counters["ratio_raw"] = bridge_raw / raw;
    state.counters["bridge_2mib_argument_ms"] = median(numbers(figures["bridge_2mib_argument_ms"]));
    state.counters["straight_2mib_argument_ms"] =
        median(numbers(figures["straight_2mib_argument_ms"]));
    state.counters["sdk_stdio_read_5mib_ms"] = median(numbers(figures["sdk_stdio_read_5mib_ms"]));
    state.counters["fast_alone_ms"] = median(numbers(figures["fast_alone_ms"]));
    state.counters["fast_beside_slow_ms"] = median(numbers(figures["fast_beside_slow_ms"]));
    state.SetLabel("load " + before + " -> " + after);
}
BENCHMARK(BM_BridgeReplyVersusRelay)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
