// tools/call requests per second through the relay, clients on keep-alive connections, against
// the SDK's Streamable HTTP server answering the same tool on this machine, in the same run.
//   BM_RelayToolCallsVersusSdk: a built-in tool, 64 clients. Goal: ratio (relay / SDK) >= 5.
//   BM_RelayToStdioServerVersusSdk/<clients>: the path agents take, the relay in front of the
//   SDK's server over stdio with the policy allowing the call, 1 and 64 clients; three runs,
//   the two sides alternating, medians compared. Goal: ratio >= 2.0 at both.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

constexpr int kClients = 64;
constexpr int kRuns = 3;
constexpr auto kRun = std::chrono::seconds(3);
constexpr auto kWarmUp = std::chrono::milliseconds(500);
constexpr const char* kCall =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"bench"}}})";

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

struct Target {
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> headers;
};

http::request<http::string_body> make_request(const Target& target, std::string body) {
    http::request<http::string_body> req{http::verb::post, "/mcp", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(target.port));
    req.set(http::field::content_type, "application/json");
    req.set(http::field::accept, "application/json, text/event-stream");
    for (const auto& [name, value] : target.headers)
        req.set(name, value);
    req.keep_alive(true);
    req.body() = std::move(body);
    req.prepare_payload();
    return req;
}

struct Counts {
    std::atomic<std::uint64_t> ok{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> bytes{0};  // reply bodies of the counted calls
    std::atomic<bool> counting{false};
    std::atomic<bool> stop{false};
};

asio::awaitable<void> client_loop(Target target, Counts& counts) {
    auto executor = co_await asio::this_coro::executor;
    beast::tcp_stream stream(executor);
    auto [cec] = co_await stream.socket().async_connect(
        {asio::ip::make_address_v4("127.0.0.1"), target.port}, asio::as_tuple(asio::use_awaitable));
    if (cec) {
        counts.failed++;
        co_return;
    }
    stream.socket().set_option(tcp::no_delay(true));
    auto req = make_request(target, kCall);
    beast::flat_buffer buffer;
    while (!counts.stop) {
        auto [wec, wn] =
            co_await http::async_write(stream, req, asio::as_tuple(asio::use_awaitable));
        if (wec) break;
        http::response<http::string_body> res;
        auto [rec, rn] =
            co_await http::async_read(stream, buffer, res, asio::as_tuple(asio::use_awaitable));
        if (rec) break;
        bool good =
            res.result() == http::status::ok && res.body().find("\"bench\"") != std::string::npos;
        if (counts.counting) {
            (good ? counts.ok : counts.failed)++;
            counts.bytes += res.body().size();
        }
        if (!good) break;
    }
}

struct Rate {
    double calls_per_s = 0;
    double bytes_per_call = 0;
};

// Requests answered per second by `clients` clients over the measured span.
double requests_per_second(const Target& target, std::uint64_t& failures, int clients = kClients,
                           Rate* rate = nullptr) {
    asio::io_context io;
    Counts counts;
    for (int i = 0; i < clients; ++i)
        asio::co_spawn(io, client_loop(target, counts), asio::detached);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] { io.run(); });
    std::this_thread::sleep_for(kWarmUp);
    counts.counting = true;
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kRun);
    counts.counting = false;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    counts.stop = true;
    for (auto& t : threads)
        t.join();
    failures += counts.failed;
    if (rate && counts.ok) {
        rate->calls_per_s = static_cast<double>(counts.ok) / seconds;
        rate->bytes_per_call = static_cast<double>(counts.bytes) / static_cast<double>(counts.ok);
    }
    return static_cast<double>(counts.ok) / seconds;
}

// One blocking request; the reply.
std::optional<http::response<http::string_body>> post_once(const Target& target, std::string body) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    beast::error_code ec;
    stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), target.port), ec);
    if (ec) return std::nullopt;
    auto req = make_request(target, std::move(body));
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
    SdkServer() {
        std::string cmd = "node '" + (kSource / "bench/relay/sdk_server.mjs").string() + "' '" +
                          kModules.string() + "'";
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
};

// The SDK server's session: initialize, then the initialized notification.
std::optional<Target> sdk_session(std::uint16_t port) {
    Target target{port, {}};
    auto init = post_once(
        target,
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    if (!init || init->result() != http::status::ok) return std::nullopt;
    auto session = (*init)["mcp-session-id"];
    if (session.empty()) return std::nullopt;
    target.headers = {{"mcp-session-id", std::string(session)},
                      {"mcp-protocol-version", "2025-03-26"}};
    auto note = post_once(target, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    if (!note) return std::nullopt;
    return target;
}

core::runtime::Task<bool> add_bench_server(mcp::SharedMcpRegistry registry) {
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

// The supervisor's relay on a free port, with a token of the agent's session "bench-session".
std::optional<Target> start_bench_relay(core::runtime::Runtime& runtime,
                                        const core::app::SharedSupervisor& supervisor,
                                        std::string& error) {
    using Started = core::json::Result<std::uint16_t, core::relay::RelayError>;
    auto port = runtime.block_on(
        [](core::app::SharedSupervisor s) -> core::runtime::Task<std::optional<Started>> {
            co_return co_await core::relay::ensure_relay(std::move(s));
        }(supervisor));
    if (!*port) {
        error = port->error().display();
        return std::nullopt;
    }
    const std::string token = core::app::generate_relay_token();
    runtime.block_on(core::relay::register_relay_token(
        supervisor, token, core::app::RelayTokenInfo{"bench-session", "0", false}));
    return Target{**port, {{"X-Nuvrel-Token", token}}};
}

void BM_RelayToolCallsVersusSdk(benchmark::State& state) {
    char tmpl[] = "/tmp/nuvrel-relay-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    core::runtime::Runtime runtime(4);
    auto supervisor =
        core::app::AppState::from(core::app::AppSupervisor::create_in(dir)).supervisor;
    auto registry = runtime.block_on(
        [](core::app::SharedSupervisor s) -> core::runtime::Task<mcp::SharedMcpRegistry> {
            auto guard = co_await s->lock();
            guard->relay.port = 0;
            co_return guard->mcp_registry;
        }(supervisor));
    if (!runtime.block_on(add_bench_server(registry))) {
        state.SkipWithError("the bench tool server did not start");
        return;
    }
    std::string relay_error;
    auto relay = start_bench_relay(runtime, supervisor, relay_error);
    if (!relay) {
        state.SkipWithError(relay_error.c_str());
        return;
    }
    const Target& relay_target = *relay;

    SdkServer sdk;
    auto sdk_target = sdk.port ? sdk_session(sdk.port) : std::nullopt;
    if (!sdk_target) {
        state.SkipWithError("the SDK server did not start (node and core/tests/mcp/npm?)");
        return;
    }

    double relay_rps = 0, sdk_rps = 0;
    std::uint64_t relay_failures = 0, sdk_failures = 0;
    for (auto _ : state) {
        relay_rps = requests_per_second(relay_target, relay_failures);
        sdk_rps = requests_per_second(*sdk_target, sdk_failures);
    }
    runtime.block_on(core::relay::stop_supervisor_relay(supervisor));
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (relay_failures || sdk_failures || sdk_rps <= 0) {
        state.SkipWithError("failed requests");
        return;
    }
    state.counters["relay_calls_per_s"] = relay_rps;
    state.counters["sdk_calls_per_s"] = sdk_rps;
    state.counters["ratio"] = relay_rps / sdk_rps;
}
BENCHMARK(BM_RelayToolCallsVersusSdk)->Unit(benchmark::kMillisecond)->Iterations(1);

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_RelayToStdioServerVersusSdk(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    char tmpl[] = "/tmp/nuvrel-relay-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    core::runtime::Runtime runtime(4);
    auto supervisor =
        core::app::AppState::from(core::app::AppSupervisor::create_in(dir)).supervisor;
    struct Handles {
        mcp::SharedMcpRegistry registry;
        core::app::SharedPolicyEngine policy;
    };
    auto handles =
        runtime.block_on([](core::app::SharedSupervisor s) -> core::runtime::Task<Handles> {
            auto guard = co_await s->lock();
            guard->relay.port = 0;
            co_return Handles{guard->mcp_registry, guard->policy_engine};
        }(supervisor));
    if (!runtime.block_on(add_stdio_server(handles.registry))) {
        state.SkipWithError("the SDK stdio server did not start (node and core/tests/mcp/npm?)");
        return;
    }
    // The user allowed the tool for the agent's session: no approval waits.
    runtime.block_on([](core::app::SharedPolicyEngine policy) -> core::runtime::Task<void> {
        auto engine = co_await policy->lock();
        engine->record_session_decision("bench-session", core::model::Capability::tool_call("echo"),
                                        core::model::PolicyDecision::Allow);
    }(handles.policy));
    std::string relay_error;
    auto relay = start_bench_relay(runtime, supervisor, relay_error);
    if (!relay) {
        state.SkipWithError(relay_error.c_str());
        return;
    }
    const Target& relay_target = *relay;

    SdkServer sdk;
    auto sdk_target = sdk.port ? sdk_session(sdk.port) : std::nullopt;
    if (!sdk_target) {
        state.SkipWithError("the SDK server did not start (node and core/tests/mcp/npm?)");
        return;
    }

    std::vector<double> relay_runs, sdk_runs;
    Rate relay_rate, sdk_rate;
    std::uint64_t failures = 0;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            // The sides take turns going first, so neither always meets a warmer machine.
            if (run % 2 == 0) {
                relay_runs.push_back(
                    requests_per_second(relay_target, failures, clients, &relay_rate));
                sdk_runs.push_back(requests_per_second(*sdk_target, failures, clients, &sdk_rate));
            } else {
                sdk_runs.push_back(requests_per_second(*sdk_target, failures, clients, &sdk_rate));
                relay_runs.push_back(
                    requests_per_second(relay_target, failures, clients, &relay_rate));
            }
        }
    }
    runtime.block_on(core::relay::stop_supervisor_relay(supervisor));
    const bool stopped =
        static_cast<bool>(runtime.block_on(mcp::stop_server(handles.registry, "bench-stdio")));
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (failures || median(sdk_runs) <= 0) {
        state.SkipWithError("failed requests");
        return;
    }
    if (!stopped) {
        state.SkipWithError("the stdio server did not stop");
        return;
    }
    state.counters["relay_calls_per_s"] = median(relay_runs);
    state.counters["sdk_calls_per_s"] = median(sdk_runs);
    state.counters["ratio"] = median(relay_runs) / median(sdk_runs);
    state.counters["relay_bytes_per_call"] = relay_rate.bytes_per_call;
    state.counters["sdk_bytes_per_call"] = sdk_rate.bytes_per_call;
}
BENCHMARK(BM_RelayToStdioServerVersusSdk)
    ->Arg(1)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
