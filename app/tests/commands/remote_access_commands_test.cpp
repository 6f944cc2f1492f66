// Remote access against the test sshd: the bridge installed by set-up answers a tools/call
// through the reverse forward, run on the server from the shell's exports; the token never
// reaches the terminal; teardown and close cut the agent off. And the refusals, which leave no
// token behind.
#include "commands/remote_access_commands.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <thread>
#include <utility>

#include "../../../core/tests/loopback_listener.hpp"
#include "../../../core/tests/mcp/client_support.hpp"
#include "../../../core/tests/ssh/remote_home_lock.hpp"
#include "../../../core/tests/support/eventually.hpp"
#include "../../../core/tests/support/page_recorder.hpp"
#include "../../../core/tests/test_services.hpp"
#include "bulk_tools.hpp"
#include "commands/agent_commands.hpp"
#include "commands/approval_commands.hpp"
#include "commands/relay_commands.hpp"
#include "commands/session_commands.hpp"
#include "commands/ssh_session_commands.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/builtin/handler.hpp"
#include "mcp/builtin/server_info.hpp"
#include "portforward/forwarding.hpp"
#include "relay/relay_control.hpp"
#include "relay/relay_server.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"
#include "session/handle.hpp"
#include "session_closing.hpp"
#include "ssh/connection.hpp"
#include "ssh/exec.hpp"

namespace nuvrel_app_lib {
namespace {

namespace app = nuvrel_core::app;
namespace mcp = nuvrel_core::mcp;
namespace model = nuvrel_core::model;
namespace runtime = nuvrel_core::runtime;
namespace ssh = nuvrel_core::ssh;
using namespace std::chrono_literals;

constexpr const char* kProbeAnswer = "probe-answer-3f9";

// The sshd of scripts/with-test-services for users whose login shell is fish or whose PATH has
// no curl.
#define NUVREL_NEED_OTHER_SHELLS()                                           \
    NUVREL_NEED_SERVICE(nuvrel_test::has_env("NUVREL_TEST_SSH_SHELLS_PORT"), \
                        "the test sshd for other login shells")

using nuvrel_test_support::eventually;
using nuvrel_test_support::PageRecorder;

// One read-only tool whose answer cannot be mistaken for the echo of a typed request.
class ProbeHandler final : public mcp::builtin::BuiltinHandler {
public:
    std::string id() const override { return "probe"; }
    mcp::InitializeResult server_info() const override {
        return mcp::builtin::builtin_server_info("Probe", "probe tools");
    }
    std::vector<mcp::ToolDefinition> list_tools() const override {
        mcp::ToolDefinition tool;
        tool.name = "probe_look";
        tool.input_schema = JsonValue::object({{"type", "object"}});
        tool.annotations = mcp::ToolAnnotations{};
        tool.annotations->read_only_hint = true;
        return {tool};
    }

protected:
    runtime::Task<mcp::builtin::ToolOutcome> run_tool(std::string,
                                                      mcp::builtin::ToolArguments) const override {
        mcp::ToolCallResult r;
        r.content.push_back(mcp::ContentItem::make_text(kProbeAnswer));
        co_return r;
    }
};

using bulk_tools::BulkHandler;

// A POST to the relay on 127.0.0.1; the whole reply as read until the server closes.
std::string post_to_relay(std::uint16_t port, const std::string& token, const std::string& body) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nX-Nuvrel-Token: " + token +
                          "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
}

const std::string kToolsCall =
    R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"probe_look","arguments":{}}})";

class RemoteAccessTest : public ::testing::Test {
protected:
    // Every case writes the bridge files into the one home of the test sshd's user.
    nuvrel_core::testing::RemoteHomeLock home_lock_;

    void SetUp() override {
        char tmpl[] = "/tmp/nuvrel-remote-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        state_ = app::AppState::from(app::AppSupervisor::create_in(dir_ / ".nuvrel"));
        rt_.block_on([&]() -> Task<void> {
            auto guard = co_await state_.supervisor->lock();
            guard->relay.port = 0;  // a free port: 9800 may be another run's
            registry_ = guard->mcp_registry;
        }());
        rt_.block_on(register_probe());
    }
    void TearDown() override {
        testing::close_sessions_and_wait(rt_, state_.supervisor, opened_);
        for (auto& [user, connection] : checkers_)
            if (connection) connection->disconnect();
        checkers_.clear();
        rt_.block_on([&]() -> Task<void> {
            auto guard = co_await state_.supervisor->lock();
            nuvrel_core::relay::stop_relay(guard->relay);
        }());
        std::filesystem::remove_all(dir_);
    }

    Task<void> register_probe() {
        co_await register_builtin(std::make_shared<ProbeHandler>(), "probe-builtin", "Probe");
    }
    Task<void> register_builtin(std::shared_ptr<mcp::builtin::BuiltinHandler> handler,
                                std::string id, std::string name) {
        auto r = co_await registry_->lock();
        mcp::McpServerConfig config;
        config.id = id;
        config.name = std::move(name);
        config.transport = mcp::TransportType::builtin(handler->id());
        r->register_builtin_handler(std::move(handler));
        EXPECT_TRUE(r->register_server(config));
        r.unlock();
        auto started = co_await mcp::start_server(registry_, id);
        EXPECT_TRUE(started);
    }

    static std::uint16_t sshd_port() {
        return static_cast<std::uint16_t>(std::stoi(std::getenv("NUVREL_TEST_SSH_PORT")));
    }

    // The test user of the test sshd; the users of the sshd for other login shells.
    struct Login {
        std::uint16_t port;
        std::string user;
    };
    static Login test_user() { return {sshd_port(), std::getenv("NUVREL_TEST_SSH_USER")}; }
    static Login other_shell_user(const char* user_variable) {
        return {static_cast<std::uint16_t>(std::stoi(std::getenv("NUVREL_TEST_SSH_SHELLS_PORT"))),
                std::getenv(user_variable)};
    }

    std::string open_ssh_session() {
        return open_session(
            test_user(), model::AuthMethod::with_password(std::getenv("NUVREL_TEST_SSH_PASSWORD")));
    }
    std::string open_session(
        const Login& login,
        model::AuthMethod auth = model::AuthMethod::key_file(std::getenv("NUVREL_TEST_SSH_KEY"))) {
        model::CreateSessionRequest r;
        r.host = "127.0.0.1";
        r.port = login.port;
        r.username = login.user;
        r.auth = std::move(auth);
        auto id = rt_.block_on(create_session(state_.supervisor, recorder_, std::move(r)));
        EXPECT_TRUE(id) << id.error();
        if (!id) return {};
        opened_.push_back(*id);
        return *id;
    }

    // A second login of the user, for looking at the server as an agent there would.
    ssh::SshConnection& checker(const Login& login) {
        auto& connection = checkers_[login.user];
        if (!connection) {
            ssh::ConnectSettings settings;
            settings.known_hosts_dir = dir_ / ("checker-" + login.user);
            std::filesystem::create_directories(settings.known_hosts_dir);
            auto made = rt_.block_on(ssh::SshConnection::connect(
                "127.0.0.1", login.port, login.user,
                model::AuthMethod::key_file(std::getenv("NUVREL_TEST_SSH_KEY")), 80, 24, settings));
            EXPECT_TRUE(made) << made.error().display();
            if (made) connection = std::move(made->connection);
        }
        return *connection;
    }
    // A command as the user's login shell reads it.
    std::string run_as(const Login& login, const std::string& command,
                       const std::string& input = {}) {
        auto result = rt_.block_on(ssh::exec_collect(
            checker(login), command, ssh::Bytes(input.begin(), input.end()), 1 << 20));
        EXPECT_TRUE(result) << result.error().display();
        if (!result) return {};
        return std::string(result->output.begin(), result->output.end());
    }
    std::string run_on_server(const std::string& command, const std::string& input = {}) {
        return run_as(test_user(), command, input);
    }
    // Whether the session's shell, asked to echo it, shows the exported port.
    bool shell_exports_port(const std::string& id, std::uint64_t port) {
        std::string probe = "echo \"port=$NUVREL_MCP_PORT\"\r";
        if (!rt_.block_on(session_write(state_.supervisor, id, Bytes(probe.begin(), probe.end()))))
            return false;
        const std::string expected = "port=" + std::to_string(port);
        return eventually([&] { return recorder_->output().find(expected) != std::string::npos; });
    }
    // What an agent started from the set-up shell sees: its exports, then the bridge.
    std::string run_bridge(const std::string& input) {
        return run_on_server(". ~/.nuvrel/mcp-bridge.env && ~/.nuvrel/mcp-bridge.sh", input);
    }

    json::Result<JsonValue, std::string> setup(const std::string& id) {
        return rt_.block_on(setup_remote_access(state_.supervisor, id, std::nullopt));
    }
    std::size_t token_count() {
        return rt_.block_on([&]() -> Task<std::size_t> {
            app::SharedRelayTokens tokens;
            {
                auto guard = co_await state_.supervisor->lock();
                tokens = guard->relay.tokens;
            }
            if (!tokens) co_return 0;
            auto table = co_await tokens->lock();
            co_return table->size();
        }());
    }
    std::optional<app::RelayTokenInfo> token_info(const std::string& token) {
        return rt_.block_on([&]() -> Task<std::optional<app::RelayTokenInfo>> {
            app::SharedRelayTokens tokens;
            {
                auto guard = co_await state_.supervisor->lock();
                tokens = guard->relay.tokens;
            }
            if (!tokens) co_return std::nullopt;
            auto table = co_await tokens->lock();
            co_return table->find(token);
        }());
    }
    std::vector<std::uint16_t> recorded_ports(const std::string& id) {
        return rt_.block_on([&]() -> Task<std::vector<std::uint16_t>> {
            auto guard = co_await state_.supervisor->lock();
            auto it = guard->remote_access_ports.find(id);
            co_return it == guard->remote_access_ports.end() ? std::vector<std::uint16_t>{}
                                                             : it->second;
        }());
    }
    // The token as the environment file holds it.
    std::string remote_token() {
        std::string env = run_on_server("cat ~/.nuvrel/mcp-bridge.env");
        const std::string key = "export NUVREL_MCP_TOKEN='";
        auto at = env.find(key);
        if (at == std::string::npos) return {};
        auto start = at + key.size();
        return env.substr(start, env.find('\'', start) - start);
    }

    // What ends an agent's grant while its call waits, and the reason the call is refused with.
    struct WithdrawCase {
        const char* name;
        std::function<void(const std::string&)> end;
        std::string reason;
    };
    void close_opened(const std::string& id) {
        rt_.block_on(close_session(state_.supervisor, id, recorder_));
        std::erase(opened_, id);
    }

    void expect_withdrawn(const std::string& token, std::uint16_t relay_port,
                          const std::function<void()>& end_access, const std::string& reason);

    runtime::Runtime rt_{2};
    int probes_ = 0;
    std::filesystem::path dir_;
    app::AppState state_;
    mcp::SharedMcpRegistry registry_;
    std::shared_ptr<PageRecorder> recorder_ = std::make_shared<PageRecorder>();
    std::vector<std::string> opened_;
    std::map<std::string, std::unique_ptr<ssh::SshConnection>> checkers_;
};

// An agent's system_exec call waits for the user; then what granted the agent ends. The call is
// refused at once with the reason and runs nothing, its card goes ("agent:failed"), the log says
// why, and an answer given afterwards is refused.
void RemoteAccessTest::expect_withdrawn(const std::string& token, std::uint16_t relay_port,
                                        const std::function<void()>& end_access,
                                        const std::string& reason) {
    ASSERT_TRUE(rt_.block_on(mcp::start_server(registry_, "system-builtin")) ||
                rt_.block_on([&]() -> Task<bool> {
                    auto r = co_await registry_->lock();
                    co_return r->is_running("system-builtin");
                }()));
    const auto probe = dir_ / ("probe-" + std::to_string(++probes_));
    const std::string call =
        R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"system_exec",)"
        R"("arguments":{"command":"touch","args":[")" +
        probe.string() + R"("]}}})";
    auto reply = std::async(std::launch::async,
                            [&, call] { return post_to_relay(relay_port, token, call); });
    std::vector<model::AgentRequest> waiting;
    ASSERT_TRUE(eventually([&] {
        waiting = rt_.block_on(list_pending_approvals(state_.supervisor));
        return waiting.size() == 1;
    }));
    const std::string request_id = waiting[0].id;
    const std::string session_id = waiting[0].session_id;

    end_access();

    const std::string answer = reply.get();
    EXPECT_EQ(answer.find("\"result\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("-32001"), std::string::npos) << answer;
    EXPECT_NE(answer.find(reason + ": system_exec"), std::string::npos) << answer;
    bool card_dropped = false;
    for (const auto& event : recorder_->events()) {
        EXPECT_NE(event.name, "agent:completed");
        const auto payload = event.json();
        if (event.name == "agent:failed" && payload["request_id"] == JsonValue(request_id))
            card_dropped = payload["error"] == JsonValue(reason);
    }
    EXPECT_TRUE(card_dropped);
    auto late =
        rt_.block_on(respond_approval(state_.supervisor, recorder_, request_id, "allow_once"));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "요청을 찾을 수 없습니다: " + request_id);
    EXPECT_TRUE(rt_.block_on(list_pending_approvals(state_.supervisor)).empty());
    auto log = rt_.block_on(get_audit_log(state_.supervisor, session_id));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().event_type, model::AuditEventType::UserDenied);
    EXPECT_EQ(log.back().details, reason);
    for (const auto& entry : log)
        EXPECT_NE(entry.event_type, model::AuditEventType::ActionExecuted);
    EXPECT_FALSE(std::filesystem::exists(probe)) << probe;
}

TEST_F(RemoteAccessTest, WaitingCallsEndWithTheSessionOrItsRemoteAccess) {
    NUVREL_NEED_SSHD();
    const WithdrawCase cases[] = {
        {"close", [&](const std::string& id) { close_opened(id); },
         "세션이 종료되어 요청이 거부되었습니다"},
        {"teardown",
         [&](const std::string& id) {
             ASSERT_TRUE(rt_.block_on(
                 teardown_remote_access(state_.supervisor, id, std::nullopt, recorder_)));
         },
         "원격 접근이 해제되어 요청이 거부되었습니다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = open_ssh_session();
        ASSERT_FALSE(id.empty());
        auto made = setup(id);
        ASSERT_TRUE(made) << made.error();
        const auto relay_port = static_cast<std::uint16_t>(*(*made)["relay_port"].as_u64());
        expect_withdrawn(
            remote_token(), relay_port, [&] { c.end(id); }, c.reason);
    }
}

TEST_F(RemoteAccessTest, WaitingCallsEndWithALocalShellOrTheRelay) {
    const WithdrawCase cases[] = {
        {"close", [&](const std::string& id) { close_opened(id); },
         "세션이 종료되어 요청이 거부되었습니다"},
        {"relay stop",
         [&](const std::string&) {
             ASSERT_TRUE(rt_.block_on(mcp_stop_relay(state_.supervisor, recorder_)));
         },
         "릴레이가 중지되어 요청이 거부되었습니다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto port = rt_.block_on(nuvrel_core::relay::ensure_relay(state_.supervisor));
        ASSERT_TRUE(port);
        // A local shell's token is in its environment; the agent runs in that shell.
        model::CreateLocalSessionRequest request;
        request.cols = 200;
        request.rows = 24;
        auto id = rt_.block_on(create_local_session(state_.supervisor, recorder_, request));
        ASSERT_TRUE(id) << id.error();
        opened_.push_back(*id);
        std::string ask = "printf 'tok=%s;\\n' \"$NUVREL_MCP_TOKEN\"\r";
        ASSERT_TRUE(
            rt_.block_on(session_write(state_.supervisor, *id, Bytes(ask.begin(), ask.end()))));
        const std::regex shown("tok=([A-Za-z0-9]{43});");
        std::smatch found;
        std::string output;
        ASSERT_TRUE(eventually([&] {
            output = recorder_->output();
            return std::regex_search(output, found, shown);
        })) << output;
        const std::string token = found[1];
        expect_withdrawn(
            token, *port, [&] { c.end(*id); }, c.reason);
        (void)recorder_->output();
        recorder_ = std::make_shared<PageRecorder>();
    }
}

TEST_F(RemoteAccessTest, BridgeAnswersThroughTheForwardUntilTeardown) {
    NUVREL_NEED_SSHD();
    auto id = open_ssh_session();
    ASSERT_FALSE(id.empty());
    auto made = setup(id);
    ASSERT_TRUE(made) << made.error();
    const auto& object = *made->as_object();
    ASSERT_EQ(object.size(), 4u);
    EXPECT_EQ((*made)["session_id"].string_or_empty(), id);
    EXPECT_EQ((*made)["status"].string_or_empty(), "active");
    const auto remote_port = *(*made)["remote_port"].as_u64();
    const auto relay_port = static_cast<std::uint16_t>(*(*made)["relay_port"].as_u64());
    EXPECT_GT(remote_port, 0u);

    // The files: a private environment file with the session's token, an executable script.
    EXPECT_EQ(run_on_server("stat -c %a ~/.nuvrel/mcp-bridge.env ~/.nuvrel/mcp-bridge.sh"),
              "600\n755\n");
    const std::string token = remote_token();
    ASSERT_EQ(token.size(), 43u);
    auto info = token_info(token);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->session_id, id);
    EXPECT_FALSE(info->is_local);

    // The shell sourced the file: it exports the forward's port, and never showed the token.
    EXPECT_TRUE(shell_exports_port(id, remote_port)) << recorder_->output();
    EXPECT_NE(recorder_->output().find(". ~/.nuvrel/mcp-bridge.env"), std::string::npos);
    EXPECT_EQ(recorder_->output().find(token), std::string::npos);

    // An empty line sends nothing; a notification's empty reply prints nothing; a call is
    // answered; a line that begins with "@" goes out as it is (a parse error), not as the
    // content of the file it names, here a valid call. Each message goes out at once, so the
    // replies come as they are ready, each whole on its own line, in no set order.
    std::string file = run_on_server("f=$(mktemp) && cat > \"$f\" && printf %s \"$f\"", kToolsCall);
    ASSERT_FALSE(file.empty());
    auto replies = run_bridge("\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n" +
                              kToolsCall + "\n@" + file + "\n");
    run_on_server("rm -f -- " + ssh::shell_quote(file));
    ASSERT_TRUE(replies.ends_with("\n")) << replies;
    std::vector<JsonValue> lines;
    for (std::size_t at = 0, end; (end = replies.find('\n', at)) != std::string::npos;
         at = end + 1) {
        auto line = nuvrel_core::json::parse(replies.substr(at, end - at));
        ASSERT_TRUE(line) << replies;
        lines.push_back(std::move(*line));
    }
    ASSERT_EQ(lines.size(), 2u) << replies;
    if (lines[0]["id"] != JsonValue(7)) std::swap(lines[0], lines[1]);
    EXPECT_EQ(lines[0]["id"], JsonValue(7)) << replies;
    EXPECT_NE(nuvrel_core::json::to_string(lines[0]["result"]).find(kProbeAnswer),
              std::string::npos)
        << replies;
    EXPECT_EQ(lines[1]["error"]["code"].as_i64(), -32700) << replies;

    // Teardown: the forward is gone (nothing listens on the host; the bridge answers the call
    // itself, with its id) and the token too.
    ASSERT_TRUE(rt_.block_on(teardown_remote_access(state_.supervisor, id, std::nullopt)));
    const std::string gone =
        R"J({"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"Nuvrel 릴레이에 연결할 수 )J"
        R"J(없습니다 (curl 종료 코드 7)"}})J"
        "\n";
    EXPECT_TRUE(eventually([&] { return run_bridge(kToolsCall + "\n") == gone; }));
    EXPECT_FALSE(token_info(token));
    auto refused = post_to_relay(relay_port, token, kToolsCall);
    EXPECT_NE(refused.find(" 401 "), std::string::npos) << refused;
    EXPECT_NE(refused.find("유효하지 않은 토큰"), std::string::npos) << refused;
}

TEST_F(RemoteAccessTest, ClosingTheSessionRevokesItsToken) {
    NUVREL_NEED_SSHD();
    auto id = open_ssh_session();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(setup(id));
    const std::string token = remote_token();
    ASSERT_TRUE(token_info(token));
    rt_.block_on(close_session(state_.supervisor, id));
    opened_.clear();
    EXPECT_FALSE(token_info(token));
    EXPECT_EQ(token_count(), 0u);
}

// Bridge files that cannot be written on the host fail the set-up with the reason; the forward
// it opened is closed again and its token is gone, so nothing looks active.
TEST_F(RemoteAccessTest, ASetUpWhoseBridgeCannotBeWrittenFailsAndClosesItsForward) {
    NUVREL_NEED_SSHD();
    auto id = open_ssh_session();
    ASSERT_FALSE(id.empty());
    run_on_server("mkdir -p ~/.nuvrel && chmod 500 ~/.nuvrel");
    struct Restore {
        std::function<void()> undo;
        ~Restore() { undo(); }
    } restore{[&] { run_on_server("chmod 700 ~/.nuvrel"); }};
    // A port nothing listens on (the server runs on this machine).
    const auto port = nuvrel_core::testing::refused_loopback_port();
    auto made = rt_.block_on(setup_remote_access(state_.supervisor, id, port));
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().starts_with("환경변수/브릿지 스크립트 주입 실패: ")) << made.error();
    EXPECT_EQ(token_count(), 0u);
    EXPECT_TRUE(recorded_ports(id).empty());
    EXPECT_EQ(run_on_server("(exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                            ") 2>/dev/null && echo open || echo closed"),
              "closed\n");
}

// A teardown whose cancel cannot reach the session (its actor has ended, the session is still
// listed) keeps the forwards it did not cancel, so a later teardown still knows them; the token
// is revoked all the same.
TEST_F(RemoteAccessTest, ATeardownThatCannotReachTheSessionKeepsItsForwards) {
    const std::string id = "ended-actor";
    const std::vector<std::uint16_t> ports{4100, 4200};
    rt_.block_on([&]() -> Task<void> {
        auto [handle, commands] = nuvrel_core::session::SessionCommandChannel::create(
            nuvrel_core::session::kSessionCommandCapacity);
        auto guard = co_await state_.supervisor->lock();
        guard->insert_session(id, std::move(handle));
        guard->insert_session_info(model::SessionInfo{id, model::SessionKind::Ssh, "h", 22, "u",
                                                      model::SessionState::Kind::Running});
        guard->remote_access_ports[id] = ports;
        // `commands` goes here: the actor that would read them has ended.
    }());
    ASSERT_TRUE(rt_.block_on(nuvrel_core::relay::ensure_relay(state_.supervisor)));
    ASSERT_TRUE(rt_.block_on(nuvrel_core::relay::register_relay_token(
        state_.supervisor, "tok", app::RelayTokenInfo{id, "0", false})));
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto torn = rt_.block_on(teardown_remote_access(state_.supervisor, id, std::nullopt));
        ASSERT_FALSE(torn);
        EXPECT_EQ(torn.error(), "리버스 포워딩 해제 명령 전송 실패: channel closed");
        EXPECT_EQ(recorded_ports(id), ports);
    }
    EXPECT_FALSE(token_info("tok"));
}

TEST_F(RemoteAccessTest, RefusalsLeaveNoTokenBehind) {
    // A local shell is not a remote host: refused before anything is typed into it.
    model::CreateLocalSessionRequest request;
    request.cols = 80;
    request.rows = 24;
    auto local = rt_.block_on(create_local_session(state_.supervisor, recorder_, request));
    ASSERT_TRUE(local) << local.error();
    opened_.push_back(*local);

    struct Case {
        std::string session_id;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no-such-session", "세션을 찾을 수 없습니다: no-such-session"},
        {*local, "로컬 세션에는 원격 접근을 설정할 수 없습니다: " + *local},
    };
    for (const auto& c : cases) {
        auto made = setup(c.session_id);
        ASSERT_FALSE(made) << c.session_id;
        EXPECT_EQ(made.error(), c.error);
        EXPECT_EQ(token_count(), 0u) << c.session_id;
    }
    auto torn = rt_.block_on(teardown_remote_access(state_.supervisor, "no-such-session", 9800));
    ASSERT_FALSE(torn);
    EXPECT_EQ(torn.error(), "세션을 찾을 수 없습니다: no-such-session");
}

// A user whose login shell is fish: the set-up's commands run under sh all the same, so the
// bridge files are there, the fish shell sources the line typed into it, and the bridge answers.
TEST_F(RemoteAccessTest, AFishLoginShellGetsAWorkingBridge) {
    NUVREL_NEED_OTHER_SHELLS();
    const Login fish = other_shell_user("NUVREL_TEST_SSH_FISH_USER");
    auto id = open_session(fish);
    ASSERT_FALSE(id.empty());
    auto made = setup(id);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ((*made)["status"].string_or_empty(), "active");
    const auto remote_port = *(*made)["remote_port"].as_u64();
    EXPECT_EQ(run_as(fish, "stat -c %a ~/.nuvrel/mcp-bridge.env ~/.nuvrel/mcp-bridge.sh"),
              "600\n755\n");

    EXPECT_TRUE(shell_exports_port(id, remote_port)) << recorder_->output();
    auto replies =
        run_as(fish, ". ~/.nuvrel/mcp-bridge.env && ~/.nuvrel/mcp-bridge.sh", kToolsCall + "\n");
    EXPECT_NE(replies.find(kProbeAnswer), std::string::npos) << replies;
}

// A host where the user's PATH has no curl: the set-up says so and leaves nothing behind, no
// bridge file, no token and no open forward.
TEST_F(RemoteAccessTest, AHostWithoutCurlIsRefusedWithTheReason) {
    NUVREL_NEED_OTHER_SHELLS();
    const Login no_curl = other_shell_user("NUVREL_TEST_SSH_NO_CURL_USER");
    auto id = open_session(no_curl);
    ASSERT_FALSE(id.empty());
    const auto port = nuvrel_core::testing::refused_loopback_port();
    auto made = rt_.block_on(setup_remote_access(state_.supervisor, id, port));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(),
              "환경변수/브릿지 스크립트 주입 실패: 원격 호스트에 curl이 없습니다 (브릿지 "
              "스크립트가 릴레이에 요청을 보내는 데 필요합니다)");
    EXPECT_EQ(token_count(), 0u);
    EXPECT_TRUE(recorded_ports(id).empty());
    EXPECT_EQ(run_as(no_curl, "ls -A ~/.nuvrel 2>/dev/null; echo end"), "end\n");
    EXPECT_EQ(run_as(no_curl, "(exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                                  ") 2>/dev/null && echo open || echo closed"),
              "closed\n");
}

// Another process holds the forward's port on the host's ::1. The forward is on 127.0.0.1 alone,
// and the bridge goes there: its call reaches the relay and the other process gets no connection.
TEST_F(RemoteAccessTest, AListenerOnTheOtherLoopbackGetsNothing) {
    NUVREL_NEED_SSHD();
    int squatter = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(squatter, 0);
    const int only_v6 = 1;
    ::setsockopt(squatter, IPPROTO_IPV6, IPV6_V6ONLY, &only_v6, sizeof only_v6);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&addr), length), 0);
    ASSERT_EQ(::listen(squatter, 8), 0);
    ASSERT_EQ(::getsockname(squatter, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    const std::uint16_t port = ntohs(addr.sin6_port);

    auto id = open_ssh_session();
    ASSERT_FALSE(id.empty());
    auto made = rt_.block_on(setup_remote_access(state_.supervisor, id, port));
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*(*made)["remote_port"].as_u64(), port);
    EXPECT_NE(
        run_on_server("cat ~/.nuvrel/mcp-bridge.env").find("export NUVREL_MCP_HOST=127.0.0.1\n"),
        std::string::npos);
    const std::string script = run_on_server("cat ~/.nuvrel/mcp-bridge.sh");
    EXPECT_NE(script.find("http://127.0.0.1:"), std::string::npos) << script;
    EXPECT_EQ(script.find("localhost"), std::string::npos) << script;

    auto replies = run_bridge(kToolsCall + "\n");
    EXPECT_NE(replies.find(kProbeAnswer), std::string::npos) << replies;
    EXPECT_LT(::accept4(squatter, nullptr, nullptr, SOCK_CLOEXEC), 0);
    EXPECT_EQ(errno, EAGAIN);
    ::close(squatter);
}

// The user's own curl settings on the host would send the call and its token elsewhere: a proxy
// in the environment or in ~/.curlrc, a trace of every header written to a file. The bridge's
// curl takes none of them: the call is answered through the forward, the proxy gets no
// connection and no trace is written.
TEST_F(RemoteAccessTest, TheBridgeTakesNoProxyAndNoCurlSettingsOfTheUser) {
    NUVREL_NEED_SSHD();
    nuvrel_core::testing::LoopbackListener proxy;
    auto id = open_ssh_session();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(setup(id));
    const std::string trace = "nuvrel-curl-trace-" + std::to_string(::getpid());
    run_on_server("printf 'proxy = \"%s\"\\ntrace-ascii = \"%s\"\\n' " + proxy.url() + " \"$HOME/" +
                  trace + "\" > ~/.curlrc");
    struct Restore {
        std::function<void()> undo;
        ~Restore() { undo(); }
    } restore{[&] { run_on_server("rm -f ~/.curlrc ~/" + trace); }};

    auto replies = run_on_server(". ~/.nuvrel/mcp-bridge.env && http_proxy=" + proxy.url() +
                                     " ALL_PROXY=" + proxy.url() + " ~/.nuvrel/mcp-bridge.sh",
                                 kToolsCall + "\n");
    EXPECT_NE(replies.find(kProbeAnswer), std::string::npos) << replies;
    EXPECT_FALSE(proxy.connected());
    EXPECT_EQ(run_on_server("test -e ~/" + trace + " && echo traced || echo none"), "none\n");
}

// A relay stand-in on this machine's loopback for one request: the request's head and the
// length of the body that followed it, then a JSON-RPC answer.
class OneRequestRelay {
public:
    // held: the answer waits for release(), so a test can look at the bridge meanwhile.
    explicit OneRequestRelay(bool held = false) {
        if (!held) release();
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 30000) != 1) return;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            timeval limit{30, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            std::string in;
            char buffer[65536];
            std::size_t end = std::string::npos, want = std::string::npos;
            while (want == std::string::npos || in.size() < want) {
                auto n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                in.append(buffer, static_cast<std::size_t>(n));
                if (end != std::string::npos || (end = in.find("\r\n\r\n")) == std::string::npos)
                    continue;
                std::smatch length;
                const std::string head_part = in.substr(0, end);
                if (std::regex_search(head_part, length,
                                      std::regex("content-length: *([0-9]+)", std::regex::icase)))
                    want = end + 4 + std::stoul(length[1]);
            }
            received_.set_value();
            (void)released_.get_future().wait_for(30s);
            const std::string answer = R"({"jsonrpc":"2.0","id":1,"result":{}})";
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer;
            (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(fd);
            if (end == std::string::npos) return;
            head_ = in.substr(0, end);
            body_bytes_ = in.size() - end - 4;
        });
    }
    ~OneRequestRelay() {
        join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    const std::string& head() const { return head_; }
    std::size_t body_bytes() const { return body_bytes_; }
    bool received_within(std::chrono::seconds limit) {
        return received_.get_future().wait_for(limit) == std::future_status::ready;
    }
    void release() { released_.set_value(); }

private:
    std::promise<void> received_;
    std::promise<void> released_;
    int listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::string head_;
    std::size_t body_bytes_ = 0;
};

// A message over 1 MiB goes out whole at once: the bridge's curl does not ask the relay to
// agree first ("Expect: 100-continue", which the relay never answers and for which curl holds
// the body back a second).
TEST_F(RemoteAccessTest, TheBridgeSendsABigMessageWithoutAskingFirst) {
    NUVREL_NEED_SSHD();
    auto id = open_ssh_session();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(setup(id));
    OneRequestRelay relay;
    const std::string message =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"bulk_echo",)"
        R"("arguments":{"text":")" +
        std::string(2u << 20, 'a') + R"("}}})";
    auto replies = run_on_server(". ~/.nuvrel/mcp-bridge.env && NUVREL_MCP_PORT=" +
                                     std::to_string(relay.port()) + " ~/.nuvrel/mcp-bridge.sh",
                                 message + "\n");
    relay.join();
    EXPECT_EQ(replies, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
    EXPECT_EQ(relay.body_bytes(), message.size());
    std::string head = relay.head();
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_NE(head.find("post /mcp "), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\nexpect:"), std::string::npos) << head;
}

// The processes of this machine named `name`: their ids.
std::vector<std::string> processes_named(const std::string& name) {
    std::vector<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (!std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string got;
        if (std::getline(comm, got) && got == name) ids.push_back(pid);
    }
    return ids;
}

// A /proc file of `pid` whole, its NULs as they are.
std::string proc_file(const std::string& pid, const std::string& file) {
    std::ifstream in("/proc/" + pid + "/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// While the bridge's call waits for its answer: the token is in no command line and in the
// environment of none of the programs the bridge started (curl, its splitter), and the header
// file curl reads it from is the user's alone (0600).
TEST_F(RemoteAccessTest, TheBridgeKeepsItsTokenInAPrivateFileOnly) {
    NUVREL_NEED_SSHD();
    auto id = open_ssh_session();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(setup(id));
    const std::string token = remote_token();
    ASSERT_EQ(token.size(), 43u);
    OneRequestRelay relay(true);
    auto bridge = std::async(std::launch::async, [&] {
        return run_on_server(". ~/.nuvrel/mcp-bridge.env && NUVREL_MCP_PORT=" +
                                 std::to_string(relay.port()) + " ~/.nuvrel/mcp-bridge.sh",
                             kToolsCall + "\n");
    });
    const bool received = relay.received_within(30s);
    namespace fs = std::filesystem;
    std::optional<fs::perms> header_mode;
    std::size_t programs = 0;
    for (const std::string name : {"curl", "perl"}) {
        for (const auto& pid : processes_named(name)) {
            const std::string command_line = proc_file(pid, "cmdline");
            if (command_line.find("nuvrel-mcp.") == std::string::npos) continue;
            ++programs;
            EXPECT_EQ(command_line.find(token), std::string::npos) << name;
            EXPECT_EQ(proc_file(pid, "environ").find(token), std::string::npos) << name;
            const std::size_t at = command_line.find("/header");
            const std::size_t from = command_line.rfind('@', at);
            if (name == "curl" && at != std::string::npos && from != std::string::npos) {
                const fs::path header =
                    "/proc/" + pid + "/root" + command_line.substr(from + 1, at + 6 - from);
                header_mode = fs::status(header).permissions() & fs::perms::all;
            }
        }
    }
    relay.release();
    const std::string replies = bridge.get();
    ASSERT_TRUE(received);
    EXPECT_EQ(replies, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
    // At least curl with the call: the input has ended, so the splitter and the spare curl may
    // have too.
    EXPECT_GE(programs, 1u);
    ASSERT_TRUE(header_mode);
    EXPECT_EQ(*header_mode, fs::perms::owner_read | fs::perms::owner_write);
}

// The agent command for the bridge as the set-up installed it: node running `script` with the
// npm folder and `args`, then the bridge run as the test user from its exports, with `path` as
// its PATH when given (a path of plain characters).
std::string bridge_agent(const std::string& script, const std::string& args,
                         const std::string& path = {}) {
    const std::string bridge_path = path.empty() ? "" : "PATH=" + path + " ";
    return ssh::shell_quote(mcp_test::node_path()) + " " +
           ssh::shell_quote(
               (std::filesystem::path(NUVREL_SOURCE_DIR) / "app/tests/commands" / script)
                   .string()) +
           " " + ssh::shell_quote(mcp_test::test_npm_dir().string()) + " " + args + " runuser -u " +
           ssh::shell_quote(std::getenv("NUVREL_TEST_SSH_USER")) +
           " -- bash -c '. ~/.nuvrel/mcp-bridge.env && " + bridge_path +
           "exec ~/.nuvrel/mcp-bridge.sh'";
}

JsonValue run_command_json(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "re")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        ::pclose(p);
    }
    return nuvrel_core::json::parse(out).value_or(JsonValue());
}

// The one-minute load average, for the figures.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first;
}

// The SDK's client on the bridge the program wrote, through the session's reverse forward: a
// 1 MiB argument and a 5 MiB reply pass, and a fast call sent while a slow one runs is answered
// before the slow one ends, about as fast as alone. The figures are printed, with a 5 MiB reply
// straight to the relay.
TEST_F(RemoteAccessTest, TheBridgeCarriesAnyMessageAndCallsAtOnce) {
    NUVREL_NEED_SSHD();
    NUVREL_NEED_SERVICE(!mcp_test::node_path().empty(), "node");
    rt_.block_on(register_builtin(std::make_shared<BulkHandler>(), "bulk-builtin", "Bulk"));
    auto id = open_ssh_session();
    ASSERT_FALSE(id.empty());
    auto set_up = setup(id);
    ASSERT_TRUE(set_up) << set_up.error();
    const std::string token = remote_token();
    ASSERT_FALSE(token.empty());

    constexpr int kSlowMs = 3000;
    auto figures = run_command_json(bridge_agent("sdk_bridge_calls.mjs", std::to_string(kSlowMs)));
    ASSERT_FALSE(figures.contains("error")) << nuvrel_core::json::to_string(figures);
    EXPECT_EQ(figures["echo_length"], JsonValue(1u << 20));
    EXPECT_EQ(figures["reply_bytes"], JsonValue(5u << 20));
    EXPECT_EQ(figures["fast_before_slow"], JsonValue(true))
        << nuvrel_core::json::to_string(figures);
    // Beside the slow call the fast one takes about what it takes alone: it waits for nothing
    // (a third of the slow call is far more than a loaded machine adds to one call).
    const double alone_ms = figures["fast_alone_ms"].as_f64().value_or(0);
    EXPECT_LT(figures["fast_beside_slow_ms"].as_f64().value_or(kSlowMs), alone_ms + kSlowMs / 3.0)
        << nuvrel_core::json::to_string(figures);

    std::uint16_t relay_port = 0;
    rt_.block_on([&]() -> Task<void> {
        auto guard = co_await state_.supervisor->lock();
        relay_port = guard->relay.port;
    }());
    const auto start = std::chrono::steady_clock::now();
    const std::string straight = post_to_relay(
        relay_port, token,
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"bulk_reply","arguments":{"mib":5}}})");
    const double straight_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(straight.size(), 5u << 20);
    std::cout << "bridge figures: " << nuvrel_core::json::to_string(figures)
              << " relay_straight_5mib_ms=" << straight_ms << " load=" << load_average()
              << std::endl;
}

// The bridge cuts its input with what the host has: perl, else awk (mawk, which must be made
// interactive, or another). With each, the SDK's client connects (short messages, answered while
// its side stays open: a splitter that held them back until its buffer filled would leave the
// handshake unanswered) and a long argument passes whole. Through perl a message near the
// relay's 8 MiB limit is answered within seconds even on a loaded machine, where mawk's
// interactive reading, quadratic in a line's length, takes ten; mawk gets a 1 MiB one.
TEST_F(RemoteAccessTest, TheBridgeSplitsItsInputWithWhatTheHostHas) {
    NUVREL_NEED_SSHD();
    NUVREL_NEED_SERVICE(!mcp_test::node_path().empty(), "node");
    rt_.block_on(register_builtin(std::make_shared<BulkHandler>(), "bulk-builtin", "Bulk"));
    auto id = open_ssh_session();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(setup(id));
    ASSERT_EQ(run_on_server("command -v perl > /dev/null && command -v mawk > /dev/null && "
                            "echo found"),
              "found\n")
        << "the test host needs perl and mawk";
    const bool busybox = run_on_server("command -v busybox || true") != "";

    // A PATH with the tools the bridge needs and `awk` as the given program, without perl.
    auto awk_path = [&](const std::string& awk) {
        return run_on_server(
            "d=$(mktemp -d ~/.nuvrel-test-path.XXXXXX) && for t in curl mktemp rm mkfifo cat; do "
            "ln -s \"$(command -v $t)\" \"$d/$t\"; done && ln -s \"$(command -v " +
            awk + ")\" \"$d/awk\" && printf %s \"$d\"");
    };
    struct Restore {
        std::function<void()> undo;
        ~Restore() { undo(); }
    } restore{[&] { run_on_server("rm -rf ~/.nuvrel-test-path.*"); }};

    struct Case {
        std::string name;
        std::string path;  // empty: the host's own
        std::size_t bytes;
        double bound_ms;  // 0: none
    };
    std::vector<Case> cases = {
        {"perl", "", (8u << 20) - 4096, 4000},
        {"mawk", awk_path("mawk"), 1u << 20, 0},
    };
    if (busybox) cases.push_back({"busybox awk", awk_path("busybox"), 1u << 20, 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto figures =
            run_command_json(bridge_agent("sdk_bridge_echo.mjs", std::to_string(c.bytes), c.path));
        ASSERT_FALSE(figures.contains("error")) << nuvrel_core::json::to_string(figures);
        EXPECT_EQ(figures["echo_length"], JsonValue(c.bytes));
        if (c.bound_ms > 0) {
            EXPECT_LT(figures["echo_ms"].as_f64().value_or(c.bound_ms), c.bound_ms)
                << nuvrel_core::json::to_string(figures);
        }
        std::cout << "bridge echo through " << c.name << ": "
                  << nuvrel_core::json::to_string(figures) << " load=" << load_average()
                  << std::endl;
    }
}

// An agent's MCP client (the SDK's, over standard input and output) on the bridge, once the relay
// no longer answers for it: every request gets a JSON-RPC error saying why, not a silence the
// client would wait out.
TEST_F(RemoteAccessTest, TheAgentHearsWhyTheRelayDoesNotAnswer) {
    NUVREL_NEED_SSHD();
    const std::string node = mcp_test::node_path();
    NUVREL_NEED_SERVICE(!node.empty(), "node");
    // The agent runs on the host (this machine) as the test user, started as an agent starts it.
    const std::string agent =
        ssh::shell_quote(node) + " " +
        ssh::shell_quote(
            (std::filesystem::path(NUVREL_SOURCE_DIR) / "app/tests/commands/sdk_stdio_client.mjs")
                .string()) +
        " " + ssh::shell_quote(mcp_test::test_npm_dir().string()) + " runuser -u " +
        ssh::shell_quote(std::getenv("NUVREL_TEST_SSH_USER")) +
        " -- bash -c '. ~/.nuvrel/mcp-bridge.env && exec ~/.nuvrel/mcp-bridge.sh'";
    auto run_agent = [&] {
        std::string out;
        if (FILE* p = ::popen(agent.c_str(), "re")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
                out.append(buffer, n);
            ::pclose(p);
        }
        return nuvrel_core::json::parse(out).value_or(JsonValue());
    };
    const std::string unreachable =
        "MCP error -32000: Nuvrel 릴레이에 연결할 수 없습니다 (curl 종료 코드 ";
    const WithdrawCase cases[] = {
        {"relay stopped",
         [&](const std::string&) {
             ASSERT_TRUE(rt_.block_on(mcp_stop_relay(state_.supervisor, recorder_)));
         },
         unreachable},
        {"relay restarted",
         [&](const std::string&) {
             ASSERT_TRUE(rt_.block_on(mcp_stop_relay(state_.supervisor, recorder_)));
             ASSERT_TRUE(rt_.block_on(nuvrel_core::relay::ensure_relay(state_.supervisor)));
         },
         "MCP error -32000: Nuvrel 릴레이가 요청을 거부했습니다 (HTTP 401): "
         "{\"error\":\"유효하지 않은 토큰\"}"},
        {"session closed", [&](const std::string& id) { close_opened(id); }, unreachable + "7)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = open_ssh_session();
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(setup(id));
        auto working = run_agent();
        EXPECT_EQ(working["tools"], JsonValue::array({JsonValue("probe_look")}))
            << nuvrel_core::json::to_string(working);
        c.end(id);
        auto refused = run_agent();
        EXPECT_TRUE(refused["error"].string_or_empty().starts_with(c.reason))
            << nuvrel_core::json::to_string(refused);
    }
}

}  // namespace
}  // namespace nuvrel_app_lib
