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

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../../../core/tests/ssh/remote_home_lock.hpp"
#include "commands/session_commands.hpp"
#include "commands/ssh_session_commands.hpp"
#include "json/reader.hpp"
#include "mcp/builtin/handler.hpp"
#include "mcp/builtin/server_info.hpp"
#include "portforward/forwarding.hpp"
#include "relay/relay_server.hpp"
#include "runtime/runtime.hpp"
#include "ssh/connection.hpp"
#include "ssh/exec.hpp"

namespace nuvrel_app_lib {
namespace {

namespace app = nuvrel_core::app;
namespace bus = nuvrel_core::bus;
namespace mcp = nuvrel_core::mcp;
namespace model = nuvrel_core::model;
namespace runtime = nuvrel_core::runtime;
namespace ssh = nuvrel_core::ssh;
using namespace std::chrono_literals;

constexpr const char* kProbeAnswer = "probe-answer-3f9";

template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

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

// The terminal output of every session.
class OutputRecorder final : public bus::PageEmitter {
public:
    void emit(std::string_view event, std::string_view payload) override {
        if (event != "session:output") return;
        auto value = nuvrel_core::json::parse(payload);
        if (!value) return;
        std::lock_guard lock(mutex_);
        for (const auto& b : *value->get("data")->as_array())
            output_.push_back(static_cast<char>(*b.as_u64()));
    }
    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }

private:
    std::mutex mutex_;
    std::string output_;
};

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
        nuvrel_core::portforward::install_forwarding();
        rt_.block_on([&]() -> Task<void> {
            auto guard = co_await state_.supervisor->lock();
            guard->relay.port = 0;  // a free port: 9800 may be another run's
            registry_ = guard->mcp_registry;
        }());
        rt_.block_on(register_probe());
    }
    void TearDown() override {
        for (auto& id : opened_)
            rt_.block_on(close_session(state_.supervisor, id));
        if (checker_) checker_->disconnect();
        checker_.reset();
        rt_.block_on([&]() -> Task<void> {
            auto guard = co_await state_.supervisor->lock();
            nuvrel_core::relay::stop_relay(guard->relay);
        }());
        std::this_thread::sleep_for(300ms);
        std::filesystem::remove_all(dir_);
    }

    Task<void> register_probe() {
        auto r = co_await registry_->lock();
        r->register_builtin_handler(std::make_shared<ProbeHandler>());
        mcp::McpServerConfig config;
        config.id = "probe-builtin";
        config.name = "Probe";
        config.transport = mcp::TransportType::builtin("probe");
        EXPECT_TRUE(r->register_server(config));
        r.unlock();
        auto started = co_await mcp::start_server(registry_, "probe-builtin");
        EXPECT_TRUE(started);
    }

    static bool have_sshd() { return std::getenv("NUVREL_TEST_SSH_PORT") != nullptr; }
    static std::uint16_t sshd_port() {
        return static_cast<std::uint16_t>(std::stoi(std::getenv("NUVREL_TEST_SSH_PORT")));
    }

    std::string open_ssh_session() {
        model::CreateSessionRequest r;
        r.host = "127.0.0.1";
        r.port = sshd_port();
        r.username = std::getenv("NUVREL_TEST_SSH_USER");
        r.auth = model::AuthMethod::with_password(std::getenv("NUVREL_TEST_SSH_PASSWORD"));
        auto id = rt_.block_on(create_session(state_.supervisor, recorder_, std::move(r)));
        EXPECT_TRUE(id) << id.error();
        if (!id) return {};
        opened_.push_back(*id);
        return *id;
    }

    // A second login of the test user, for looking at the server as an agent there would.
    ssh::SshConnection& checker() {
        if (!checker_) {
            ssh::ConnectSettings settings;
            settings.known_hosts_dir = dir_ / "checker";
            std::filesystem::create_directories(settings.known_hosts_dir);
            auto made = rt_.block_on(ssh::SshConnection::connect(
                "127.0.0.1", sshd_port(), std::getenv("NUVREL_TEST_SSH_USER"),
                model::AuthMethod::key_file(std::getenv("NUVREL_TEST_SSH_KEY")), 80, 24, settings));
            EXPECT_TRUE(made) << made.error().display();
            checker_ = std::move(made->connection);
        }
        return *checker_;
    }
    std::string run_on_server(const std::string& command, const std::string& input = {}) {
        auto result = rt_.block_on(
            ssh::exec_collect(checker(), command, ssh::Bytes(input.begin(), input.end()), 1 << 20));
        EXPECT_TRUE(result) << result.error().display();
        if (!result) return {};
        return std::string(result->output.begin(), result->output.end());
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
    // The token as the environment file holds it.
    std::string remote_token() {
        std::string env = run_on_server("cat ~/.nuvrel/mcp-bridge.env");
        const std::string key = "export NUVREL_MCP_TOKEN='";
        auto at = env.find(key);
        if (at == std::string::npos) return {};
        auto start = at + key.size();
        return env.substr(start, env.find('\'', start) - start);
    }

    runtime::Runtime rt_{2};
    std::filesystem::path dir_;
    app::AppState state_;
    mcp::SharedMcpRegistry registry_;
    std::shared_ptr<OutputRecorder> recorder_ = std::make_shared<OutputRecorder>();
    std::vector<std::string> opened_;
    std::unique_ptr<ssh::SshConnection> checker_;
};

TEST_F(RemoteAccessTest, BridgeAnswersThroughTheForwardUntilTeardown) {
    if (!have_sshd()) GTEST_SKIP() << "needs the test sshd: run under scripts/with-test-services";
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
    std::string probe = "echo \"port=$NUVREL_MCP_PORT\"\r";
    ASSERT_TRUE(
        rt_.block_on(session_write(state_.supervisor, id, Bytes(probe.begin(), probe.end()))));
    const std::string expected = "port=" + std::to_string(remote_port);
    EXPECT_TRUE(eventually([&] { return recorder_->output().find(expected) != std::string::npos; }))
        << recorder_->output();
    EXPECT_NE(recorder_->output().find(". ~/.nuvrel/mcp-bridge.env"), std::string::npos);
    EXPECT_EQ(recorder_->output().find(token), std::string::npos);

    // An empty line sends nothing; a notification's empty reply prints nothing; a call is
    // answered; a line that begins with "@" goes out as it is (a parse error), not as the
    // content of the file it names, here a valid call.
    std::string file = run_on_server("f=$(mktemp) && cat > \"$f\" && printf %s \"$f\"", kToolsCall);
    ASSERT_FALSE(file.empty());
    auto replies = run_bridge("\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n" +
                              kToolsCall + "\n@" + file + "\n");
    run_on_server("rm -f -- " + ssh::shell_quote(file));
    auto first_end = replies.find('\n');
    ASSERT_NE(first_end, std::string::npos) << replies;
    auto answer = nuvrel_core::json::parse(replies.substr(0, first_end));
    ASSERT_TRUE(answer) << replies;
    EXPECT_EQ((*answer)["id"].as_u64(), 7u);
    EXPECT_NE(replies.substr(0, first_end).find(kProbeAnswer), std::string::npos) << replies;
    auto second = nuvrel_core::json::parse(replies.substr(first_end + 1));
    ASSERT_TRUE(second) << replies;
    EXPECT_EQ((*second)["error"]["code"].as_i64(), -32700);

    // Teardown: the forward is gone (no answer at all, not even a refusal) and the token too.
    ASSERT_TRUE(rt_.block_on(teardown_remote_access(state_.supervisor, id, std::nullopt)));
    EXPECT_TRUE(eventually([&] { return run_bridge(kToolsCall + "\n").empty(); }));
    EXPECT_FALSE(token_info(token));
    auto refused = post_to_relay(relay_port, token, kToolsCall);
    EXPECT_NE(refused.find(" 401 "), std::string::npos) << refused;
    EXPECT_NE(refused.find("유효하지 않은 토큰"), std::string::npos) << refused;
}

TEST_F(RemoteAccessTest, ClosingTheSessionRevokesItsToken) {
    if (!have_sshd()) GTEST_SKIP() << "needs the test sshd: run under scripts/with-test-services";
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

}  // namespace
}  // namespace nuvrel_app_lib
