// tools/call requests per second through the relay against the SDK's Streamable HTTP server
// answering the same tool on this machine, in the same run, both measured by wrk: a client in
// a process of its own, as an agent is, on keep-alive connections, 5 s per run, three runs a
// side, the sides taking turns going first, medians compared. The relay runs in this process
// on the program's supervisor (its runtime sized as the program's, the servers it starts with
// the relay running beside the bench's); the SDK server in a Node process. Beside the rates:
// each side's median and 99th-percentile latency, the processor time per call of the relay
// and of each side's server, and this process's context switches per call (its hand-overs
// between threads).
//   BM_RelayToStdioServerVersusSdk/<clients>: the path agents take, the relay in front of the
//   SDK's server over stdio, the policy allowing the call (a session grant), 1, 8 and 64
//   clients. Goal: ratio (relay / SDK) >= 1.5 at each.
//   BM_RelayToStdioServerVersusProxy/<clients>: the same path against the SDK's Streamable HTTP
//   server fronting the same stdio server (the proxy an agent would otherwise be given),
//   1, 8 and 64 clients. Goal: ratio (relay / proxy) >= 2 at each.
//   BM_RelayBuiltinToolVersusSdk/64: a built-in tool behind the relay. Goal: ratio >= 5.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../support/fair_compare.hpp"
#include "app/supervisor.hpp"
#include "mcp/builtin/handler.hpp"
#include "mcp/builtin/server_info.hpp"
#include "mcp/registry.hpp"
#include "policy/engine.hpp"
#include "relay/relay_control.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
namespace core = nuvrel_core;
namespace mcp = nuvrel_core::mcp;
using tcp = asio::ip::tcp;

constexpr int kRounds = 3;
constexpr const char* kRunSeconds = "5";
constexpr const char* kSession = "bench-session";

const fs::path kSource = NUVREL_SOURCE_DIR;
const fs::path kModules = kSource / "core/tests/mcp/npm/node_modules";

// The same tool as the SDK server's: read-only, answers its text.
class EchoHandler final : public mcp::builtin::BuiltinHandler {
public:
    std::string id() const override { return "bench"; }
    mcp::InitializeResult server_info() const override {
        return mcp::builtin::builtin_server_info("Bench", "bench tools");
    }
    std::vector<mcp::ToolDefinition> list_tools() const override {
        mcp::ToolDefinition t;
        t.name = "echo";
        t.description = "Echoes its text";
        t.input_schema = core::json::JsonValue::object({{"type", "object"}});
        t.annotations = mcp::ToolAnnotations{};
        t.annotations->read_only_hint = true;
        return {t};
    }

protected:
    core::runtime::Task<mcp::builtin::ToolOutcome> run_tool(
        std::string, mcp::builtin::ToolArguments arguments) const override {
        mcp::ToolCallResult r;
        r.content.push_back(
            mcp::ContentItem::make_text(std::string(arguments["text"].string_or_empty())));
        co_return r;
    }
};

// Where wrk sends its calls, the headers each call carries ("Name: value"), and the process of
// the server that runs the tool.
struct Target {
    std::uint16_t port = 0;
    std::vector<std::string> headers;
    pid_t server = 0;
};

// One wrk run: replies that carried the echoed text, per second.
struct WrkRun {
    double calls_per_s = 0;
    double bytes_per_call = 0;
    std::string failure;
    // Context switches of this process's threads per call: the hand-overs between threads.
    double switches_per_call = 0;
    double p50_us = 0;  // median latency of a call
    double p99_us = 0;  // and the latency of the slowest hundredth
    // Processor time per call: of this process (the relay's side) and of the tool's server.
    double own_cpu_us = 0;
    double server_cpu_us = 0;
};

// Processor seconds a process has used so far (user and system time).
double cpu_seconds(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos) return 0;
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n)
        if (n == 14 || n == 15) ticks += std::stod(field);  // utime, stime
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A child process of this one whose command line holds `word`; 0 when there is none.
pid_t child_with(std::string_view word) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (pid_t pid; children >> pid;) {
            std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
            const std::string text((std::istreambuf_iterator<char>(cmdline)),
                                   std::istreambuf_iterator<char>());
            if (text.find(word) != std::string::npos) return pid;
        }
    }
    return 0;
}

// Voluntary and involuntary context switches of every thread of this process so far.
std::uint64_t context_switches() {
    std::uint64_t total = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:"))
                total += std::stoull(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

WrkRun run_wrk(const Target& target, int clients, const char* seconds) {
    std::string headers;
    for (const auto& h : target.headers)
        headers += h + "\n";
    ::setenv("NUVREL_BENCH_HEADERS", headers.c_str(), 1);
    const int threads = std::min(clients, 4);
    const std::string cmd = "wrk -t" + std::to_string(threads) + " -c" + std::to_string(clients) +
                            " -d" + seconds + "s -s '" +
                            (kSource / "bench/relay/tools_call.lua").string() +
                            "' http://127.0.0.1:" + std::to_string(target.port) + "/mcp";
    const std::uint64_t switches_before = context_switches();
    const std::string server = std::to_string(target.server);
    const double own_before = cpu_seconds("self"), server_before = cpu_seconds(server);
    FILE* pipe = ::popen(cmd.c_str(), "re");
    if (!pipe) return {0, 0, "wrk did not start"};
    unsigned long long good = 0, bad = 0, bytes = 0, micros = 0, p50 = 0, p99 = 0;
    bool summed = false;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        if (std::sscanf(line,
                        "nuvrel-bench good=%llu bad=%llu bytes=%llu us=%llu p50=%llu p99=%llu",
                        &good, &bad, &bytes, &micros, &p50, &p99) == 6)
            summed = true;
    }
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !summed)
        return {0, 0, "wrk failed (is it installed?)"};
    if (bad || !good || !micros) return {0, 0, std::to_string(bad) + " bad replies"};
    const auto calls = static_cast<double>(good);
    const auto switches = static_cast<double>(context_switches() - switches_before);
    return {calls * 1e6 / static_cast<double>(micros),
            static_cast<double>(bytes) / calls,
            {},
            switches / calls,
            static_cast<double>(p50),
            static_cast<double>(p99),
            (cpu_seconds("self") - own_before) * 1e6 / calls,
            (cpu_seconds(server) - server_before) * 1e6 / calls};
}

// One blocking request; the reply.
std::optional<http::response<http::string_body>> post_once(const Target& target, std::string body) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    beast::error_code ec;
    stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), target.port), ec);
    if (ec) return std::nullopt;
    http::request<http::string_body> req{http::verb::post, "/mcp", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(target.port));
    req.set(http::field::content_type, "application/json");
    req.set(http::field::accept, "application/json, text/event-stream");
    for (const auto& h : target.headers) {
        const auto colon = h.find(':');
        req.set(h.substr(0, colon), h.substr(colon + 2));
    }
    req.body() = std::move(body);
    req.prepare_payload();
    http::write(stream, req, ec);
    if (ec) return std::nullopt;
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res, ec);
    if (ec) return std::nullopt;
    return res;
}

struct SdkServer {
    FILE* pipe = nullptr;
    pid_t pid = 0;
    std::uint16_t port = 0;
    // `mode`: "" for the SDK's server answering itself, "proxy" for it fronting the stdio one.
    explicit SdkServer(const std::string& mode) {
        std::string cmd = "node '" + (kSource / "bench/relay/sdk_server.mjs").string() + "' '" +
                          kModules.string() + "' " + mode;
        pipe = ::popen(cmd.c_str(), "re");
        if (!pipe) return;
        unsigned p = 0;
        int id = 0;
        if (std::fscanf(pipe, "%u %d", &p, &id) == 2) {
            port = static_cast<std::uint16_t>(p);
            pid = id;
        }
    }
    ~SdkServer() {
        if (pid > 0) ::kill(pid, SIGTERM);
        if (pipe) ::pclose(pipe);
    }
    SdkServer(const SdkServer&) = delete;
    SdkServer& operator=(const SdkServer&) = delete;
};

// The SDK server's session: initialize, then the initialized notification.
std::optional<Target> sdk_session(std::uint16_t port, pid_t pid) {
    Target target{port, {}, pid};
    auto init = post_once(
        target,
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    if (!init || init->result() != http::status::ok) return std::nullopt;
    auto session = (*init)["mcp-session-id"];
    if (session.empty()) return std::nullopt;
    target.headers = {"mcp-session-id: " + std::string(session),
                      "mcp-protocol-version: 2025-03-26"};
    if (!post_once(target, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"))
        return std::nullopt;
    return target;
}

core::runtime::Task<bool> add_builtin_server(mcp::SharedMcpRegistry registry) {
    {
        auto r = co_await registry->lock();
        r->register_builtin_handler(std::make_shared<EchoHandler>());
        mcp::McpServerConfig config;
        config.id = "bench-builtin";
        config.name = "Bench";
        config.transport = mcp::TransportType::builtin("bench");
        if (!r->register_server(config)) co_return false;
    }
    co_return static_cast<bool>(co_await mcp::start_server(registry, "bench-builtin"));
}

core::runtime::Task<bool> add_stdio_server(mcp::SharedMcpRegistry registry) {
    {
        auto r = co_await registry->lock();
        mcp::McpServerConfig config;
        config.id = "bench-stdio";
        config.name = "Bench stdio";
        config.transport = mcp::TransportType::stdio();
        config.command = "node";
        config.args = {(kSource / "bench/relay/sdk_server.mjs").string(), kModules.string(),
                       "stdio"};
        if (!r->register_server(config)) co_return false;
    }
    co_return static_cast<bool>(co_await mcp::start_server(registry, "bench-stdio"));
}

// The servers the program starts with its relay on a machine without service tokens (System
// Tools, HTTP Fetch): their tools are among those every call is routed through.
core::runtime::Task<bool> start_auto_start_servers(mcp::SharedMcpRegistry registry) {
    std::vector<std::string> ids;
    {
        auto r = co_await registry->lock();
        ids = r->collect_auto_start_ids();
    }
    for (auto& id : ids)
        if (!co_await mcp::start_server(registry, id)) co_return false;
    co_return !ids.empty();
}

// The program's supervisor and relay in this process, with the servers it starts with the
// relay and one more that offers the bench's tool.
class BenchRelay {
public:
    BenchRelay() : dir_(make_dir()) {
        supervisor_ =
            core::app::AppState::from(core::app::AppSupervisor::create_in(dir_)).supervisor;
        handles_ =
            runtime_.block_on([](core::app::SharedSupervisor s) -> core::runtime::Task<Handles> {
                auto guard = co_await s->lock();
                guard->relay.port = 0;
                co_return Handles{guard->mcp_registry, guard->policy_engine};
            }(supervisor_));
        started_with_relay_ = runtime_.block_on(start_auto_start_servers(handles_.registry));
    }
    ~BenchRelay() {
        runtime_.block_on(core::relay::stop_supervisor_relay(supervisor_));
        if (stdio_) (void)runtime_.block_on(mcp::stop_server(handles_.registry, "bench-stdio"));
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    BenchRelay(const BenchRelay&) = delete;
    BenchRelay& operator=(const BenchRelay&) = delete;

    bool add_builtin() {
        return started_with_relay_ && runtime_.block_on(add_builtin_server(handles_.registry));
    }
    bool add_stdio() {
        if (!started_with_relay_) return false;
        stdio_ = runtime_.block_on(add_stdio_server(handles_.registry));
        if (!stdio_) return false;
        // The user allowed the tool for the agent's session: no approval waits.
        runtime_.block_on([](core::app::SharedPolicyEngine policy) -> core::runtime::Task<void> {
            auto engine = co_await policy->lock();
            engine->record_session_decision(kSession, core::model::Capability::tool_call("echo"),
                                            core::model::PolicyDecision::Allow);
        }(handles_.policy));
        return true;
    }

    // The relay on a free port, with a token of the agent's session.
    std::optional<Target> start(std::string& error) {
        using Started = core::json::Result<std::uint16_t, core::relay::RelayError>;
        auto port = runtime_.block_on(
            [](core::app::SharedSupervisor s) -> core::runtime::Task<std::optional<Started>> {
                co_return co_await core::relay::ensure_relay(std::move(s));
            }(supervisor_));
        if (!*port) {
            error = port->error().display();
            return std::nullopt;
        }
        const std::string token = core::app::generate_relay_token();
        runtime_.block_on(core::relay::register_relay_token(
            supervisor_, token, core::app::RelayTokenInfo{kSession, "0", false}));
        // The stdio server behind it is a child of this process; a built-in tool runs here.
        const pid_t stdio = child_with("stdio");
        return Target{**port, {"X-Nuvrel-Token: " + token}, stdio ? stdio : ::getpid()};
    }

private:
    struct Handles {
        mcp::SharedMcpRegistry registry;
        core::app::SharedPolicyEngine policy;
    };
    static fs::path make_dir() {
        char tmpl[] = "/tmp/nuvrel-relay-bench-XXXXXX";
        return ::mkdtemp(tmpl);
    }

    fs::path dir_;
    core::runtime::Runtime runtime_;  // as many workers as the program's
    core::app::SharedSupervisor supervisor_;
    Handles handles_;
    bool started_with_relay_ = false;
    bool stdio_ = false;
};

// Who the relay is measured against: the SDK's server answering the tool itself ("sdk"), or
// fronting the same stdio server as the relay does ("proxy").
struct Peer {
    const char* name;
    const char* mode;
};
constexpr Peer kSdk{"sdk", ""};
constexpr Peer kProxy{"proxy", "proxy"};

// The relay against the peer at `clients` connections; the counters of the state.
void compare(benchmark::State& state, const Target& relay, int clients, const Peer& peer) {
    SdkServer sdk(peer.mode);
    auto sdk_target = sdk.port ? sdk_session(sdk.port, sdk.pid) : std::nullopt;
    if (!sdk_target) {
        state.SkipWithError("the SDK server did not start (node and core/tests/mcp/npm?)");
        return;
    }
    // Both sides warmed up first (Node's compiler, the connections' first calls).
    for (const Target* t : {&relay, static_cast<const Target*>(&*sdk_target)}) {
        if (auto warm = run_wrk(*t, clients, "1"); !warm.failure.empty()) {
            state.SkipWithError(("warm-up: " + warm.failure).c_str());
            return;
        }
    }
    WrkRun relay_run, sdk_run;
    auto side = [&](const Target& t, WrkRun& last) {
        last = run_wrk(t, clients, kRunSeconds);
        // Seconds per call: the comparison's ratio is then the relay's rate over the SDK's.
        return bench_support::Run{last.failure.empty() ? 1.0 / last.calls_per_s : 0, last.failure};
    };
    bench_support::Comparison result;
    for (auto _ : state) {
        result = bench_support::alternate(
            kRounds, [&] { return side(relay, relay_run); },
            [&] { return side(*sdk_target, sdk_run); });
    }
    if (!result.failure.empty()) {
        state.SkipWithError(result.failure.c_str());
        return;
    }
    const std::string other = peer.name;
    state.counters["relay_calls_per_s"] = 1.0 / result.ours_median();
    state.counters[other + "_calls_per_s"] = 1.0 / result.theirs_median();
    state.counters["ratio"] = result.ratio();
    state.counters["relay_bytes_per_call"] = relay_run.bytes_per_call;
    state.counters[other + "_bytes_per_call"] = sdk_run.bytes_per_call;
    state.counters["relay_switches_per_call"] = relay_run.switches_per_call;
    state.counters["relay_p50_us"] = relay_run.p50_us;
    state.counters[other + "_p50_us"] = sdk_run.p50_us;
    state.counters["relay_p99_us"] = relay_run.p99_us;
    state.counters[other + "_p99_us"] = sdk_run.p99_us;
    state.counters["relay_cpu_us_per_call"] = relay_run.own_cpu_us;
    state.counters["relay_server_cpu_us_per_call"] = relay_run.server_cpu_us;
    // The proxy's own processor time: the stdio server behind it is its child, not counted.
    state.counters[other + "_server_cpu_us_per_call"] = sdk_run.server_cpu_us;
    state.SetLabel(result.load);
}

// The relay with the server that `add` puts behind it, against the peer.
void relay_versus(benchmark::State& state, bool (BenchRelay::*add)(), const char* not_started,
                  const Peer& peer) {
    BenchRelay bench;
    if (!(bench.*add)()) {
        state.SkipWithError(not_started);
        return;
    }
    std::string error;
    auto relay = bench.start(error);
    if (!relay) {
        state.SkipWithError(error.c_str());
        return;
    }
    compare(state, *relay, static_cast<int>(state.range(0)), peer);
}

constexpr const char* kStdioNotStarted =
    "the SDK stdio server did not start (node and core/tests/mcp/npm?)";

void BM_RelayToStdioServerVersusSdk(benchmark::State& state) {
    relay_versus(state, &BenchRelay::add_stdio, kStdioNotStarted, kSdk);
}
BENCHMARK(BM_RelayToStdioServerVersusSdk)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_RelayToStdioServerVersusProxy(benchmark::State& state) {
    relay_versus(state, &BenchRelay::add_stdio, kStdioNotStarted, kProxy);
}
BENCHMARK(BM_RelayToStdioServerVersusProxy)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_RelayBuiltinToolVersusSdk(benchmark::State& state) {
    relay_versus(state, &BenchRelay::add_builtin, "the bench tool server did not start", kSdk);
}
BENCHMARK(BM_RelayBuiltinToolVersusSdk)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
