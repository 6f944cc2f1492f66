// The relay commands through the framework: start, stop and status with the servers started
// for agents, a port someone else holds, the user's answers, and a real MCP client
// (@modelcontextprotocol/sdk over Streamable HTTP) calling server-everything through the hub.
#include "commands/relay_commands.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "../../../core/tests/test_services.hpp"
#include "relay/relay_control.hpp"
#include "window_test_support.hpp"

namespace nuvrel_app_lib {
namespace {

namespace fs = std::filesystem;
namespace app = nuvrel_core::app;
namespace mcp = nuvrel_core::mcp;
namespace model = nuvrel_core::model;
namespace relay = nuvrel_core::relay;
using testing::Answer;
using testing::CommandFixture;

// Calls the relay commands the way a page does and compares the replies, the emitted events and
// the state behind them. The fixture builds an application state in a temporary folder, hands it
// to the command framework and keeps its own pointer, so that tests can also set up or inspect the
// supervisor directly. Tests that start a relay first set its port, since the default one may be
// in use. The last test goes the whole way: a node process calls a tool through the relay, the
// test answers the approval request, and the result comes back to the client.
fs::path npm_dir() {
    return fs::path(NUVREL_SOURCE_DIR) / "core/tests/mcp/npm/node_modules";
}

// Takes the first executable "node" in PATH order and skips empty entries. An empty result means
// there is none, or that PATH is unset.
std::string find_node() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        fs::path candidate = fs::path(dir) / "node";
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// Nothing is special to the shell inside single quotes except the quote itself, which is written
// by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A listening socket on 127.0.0.1 that is not the relay's.
struct ForeignListener {
    int fd = -1;
    // Stays 0 when bind or listen fails, which is how a test notices that the listener is not
    // usable.
    std::uint16_t port = 0;
    ForeignListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The address was zeroed, so port 0 is asked for and the system picks a free one;
        // getsockname then reads back which.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0)
            return;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~ForeignListener() {
        if (fd >= 0) ::close(fd);
    }
};

// Gives each test its own supervisor, config folder and HOME. The relay and the servers it starts
// outlive a single command, so teardown has to stop them explicitly.
class RelayCommandsTest : public CommandFixture {
protected:
    void prepare(Builder& builder) override {
        if (const char* home = std::getenv("HOME")) old_home_ = home;
        fs::create_directories(home_dir());
        ::setenv("HOME", home_dir().c_str(), 1);
        // Created after HOME has been redirected, so that nothing set up here can pick up the real
        // home folder.
        state_ = std::make_shared<app::AppState>(
            app::AppState::from(app::AppSupervisor::create_in(root_ / "config")));
        builder.manage(state_);
    }
    void TearDown() override {
        // The relay goes first, so no agent call can come in while the servers behind it are being
        // stopped. The base class is torn down last, after the runtime has been used for both.
        rt_.block_on(relay::stop_supervisor_relay(state_->supervisor));
        // Stop the servers the relay start brought up (a stdio child among them).
        for (const auto& id : running_servers())
            EXPECT_TRUE(rt_.block_on(mcp::stop_server(registry(), id))) << id;
        if (old_home_)
            ::setenv("HOME", old_home_->c_str(), 1);
        else
            ::unsetenv("HOME");
        CommandFixture::TearDown();
    }
    fs::path home_dir() const { return root_ / "home"; }

    // Runs f on the supervisor while holding its lock and blocks until it has returned. The
    // coroutine lambda captures nothing: the supervisor and f are passed as parameters, which live
    // in the coroutine's own frame, whereas captures would live in the temporary lambda object.
    // The lock is held while f runs, so f should be short and must not call with_supervisor again.
    template <class F>
    auto with_supervisor(F f) {
        return rt_.block_on([](app::SharedSupervisor s,
                               F fn) -> Task<decltype(fn(std::declval<app::AppSupervisor&>()))> {
            auto guard = co_await s->lock();
            co_return fn(*guard);
        }(state_->supervisor, std::move(f)));
    }
    // Tests bind a port the system picks, so that they never meet a relay already running.
    void use_free_port() {
        with_supervisor([](app::AppSupervisor& s) {
            s.relay.port = 0;
            return true;
        });
    }
    mcp::SharedMcpRegistry registry() {
        // Copies the shared handle out under the lock, so the registry can be used after the
        // supervisor is unlocked again.
        return with_supervisor([](app::AppSupervisor& s) { return s.mcp_registry; });
    }
    // The argument registry() is evaluated first and has released the supervisor's lock by the
    // time the registry's own lock is taken. Ids come in the order in which the registry lists its
    // servers.
    std::vector<std::string> running_servers() {
        return rt_.block_on([](mcp::SharedMcpRegistry r) -> Task<std::vector<std::string>> {
            auto guard = co_await r->lock();
            std::vector<std::string> out;
            for (const auto& view : guard->list_servers())
                if (guard->is_running(view.config.id)) out.push_back(view.config.id);
            co_return out;
        }(registry()));
    }
    // Needs a running relay: registration gives false without one, which fails the test here.
    void add_token(const std::string& token, const std::string& session) {
        EXPECT_TRUE(rt_.block_on(relay::register_relay_token(
            state_->supervisor, token, app::RelayTokenInfo{session, "0", false})));
    }
    std::string file_text(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::shared_ptr<app::AppState> state_;
    // Empty when HOME was not set, in which case teardown unsets it again instead of restoring a
    // value.
    std::optional<std::string> old_home_;
};

// Follows one relay through start, repeated start, stop and restart. The reported port is 9800 at
// first, then the one actually bound, and it is kept after the stop.
TEST_F(RelayCommandsTest, StartStopAndStatus) {
    auto before = call("mcp_relay_status");
    ASSERT_TRUE(before.ok) << before.error;
    EXPECT_EQ(before.written, R"({"port":9800,"running":false})");
    EXPECT_TRUE(call("mcp_stop_relay").ok);  // nothing runs: still null

    use_free_port();
    auto first = call("mcp_start_relay");
    ASSERT_TRUE(first.ok) << first.error;
    // The port was set to 0 for the system to choose, so the reply has to carry the real one.
    const auto port = *first.value.as_u64();
    ASSERT_NE(port, 0u);
    auto again = call("mcp_start_relay");
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(*again.value.as_u64(), port);  // the running relay is kept
    EXPECT_EQ(call("mcp_relay_status").written,
              R"({"port":)" + std::to_string(port) + R"(,"running":true})");
    // Registered only to be looked for after the restart, where it must be gone.
    add_token("before-restart", "s1");

    auto stopped = call("mcp_stop_relay");
    ASSERT_TRUE(stopped.ok);
    EXPECT_EQ(stopped.written, "null");
    EXPECT_EQ(call("mcp_relay_status").written,
              R"({"port":)" + std::to_string(port) + R"(,"running":false})");
    // No relay, no table: a token has nowhere to go.
    EXPECT_FALSE(rt_.block_on(relay::register_relay_token(state_->supervisor, "t",
                                                          app::RelayTokenInfo{"s1", "0", false})));

    // Right after the stop the same port binds again, with an empty token table.
    auto restarted = call("mcp_start_relay");
    ASSERT_TRUE(restarted.ok) << restarted.error;
    // The first start left its bound port in the settings, so this one asks for that same port and
    // not for 0 again.
    EXPECT_EQ(*restarted.value.as_u64(), port);
    EXPECT_FALSE(rt_.block_on(relay::revoke_relay_token(state_->supervisor, "before-restart")));
    add_token("a", "s2");
    add_token("b", "s2");
    // Revoking by session removes both tokens of "s2" at once and returns how many there were.
    EXPECT_EQ(rt_.block_on(relay::revoke_relay_tokens(state_->supervisor, "s2")), 2u);
}

// A failed start must leave things as they were: not running, the configured port still shown, and
// no table that would accept a token.
TEST_F(RelayCommandsTest, APortSomeoneElseHoldsIsABindFailure) {
    ForeignListener other;
    ASSERT_NE(other.port, 0);
    with_supervisor([&](app::AppSupervisor& s) {
        s.relay.port = other.port;
        return true;
    });
    auto started = call("mcp_start_relay");
    ASSERT_FALSE(started.ok);
    // The whole message is compared, including 98, which is Linux's number for an address already
    // in use.
    EXPECT_EQ(started.error, "바인드 실패: 127.0.0.1:" + std::to_string(other.port) +
                                 ": 주소가 이미 사용 중입니다 (os error 98)");
    EXPECT_EQ(call("mcp_relay_status").written,
              R"({"port":)" + std::to_string(other.port) + R"(,"running":false})");
    EXPECT_FALSE(rt_.block_on(relay::register_relay_token(state_->supervisor, "t",
                                                          app::RelayTokenInfo{"s", "0", false})));
}

// Sets up three reasons for a server to be started: a granted Google scope, a token file that
// exists, and a configuration that says so.
TEST_F(RelayCommandsTest, StartBringsUpTheServersAgentsAreMeantToFind) {
    // Google connected with two of the three scopes; one token file, empty.
    model::OAuthTokens tokens;
    tokens.access_token = "access";
    tokens.granted_scopes = {"https://www.googleapis.com/auth/gmail.readonly",
                             "https://www.googleapis.com/auth/calendar"};
    auto oauth = with_supervisor([](app::AppSupervisor& s) { return s.oauth; });
    ASSERT_TRUE(oauth->save_tokens("google", tokens));
    fs::create_directories(home_dir() / ".nuvrel");
    // Opening the stream creates the file and closing it at once leaves it empty. Its presence is
    // enough for github-builtin to be expected below.
    std::ofstream(home_dir() / ".nuvrel" / "github-token.txt").close();
    // System Tools and HTTP Fetch are configured to start automatically.
    use_free_port();
    ASSERT_TRUE(call("mcp_start_relay").ok);
    // Two servers come from the granted scopes, one from the token file and two from automatic
    // start, five in all. The exact comparison also proves that no server was started for the
    // scope that was not granted.
    EXPECT_EQ(running_servers(),
              (std::vector<std::string>{"calendar-builtin", "fetch-builtin", "github-builtin",
                                        "gmail-builtin", "system-builtin"}));
    // A second start tries the automatic ones again and changes nothing.
    ASSERT_TRUE(call("mcp_start_relay").ok);
    EXPECT_EQ(running_servers().size(), 5u);
}

// Puts each kind of answer through the same checks: the event sent to the page, the audit entry,
// the emptied pending list and the refusal of a second answer.
TEST_F(RelayCommandsTest, AnswersToWaitingRequests) {
    rt_.block_on([](app::SharedSupervisor s) -> Task<bool> {
        auto guard = co_await s->lock();
        // A request names only its session, so the host expected in the audit log has to come from
        // this entry.
        guard->insert_session_info(app::SessionInfo{"s-1", model::SessionKind::Ssh, "build.example",
                                                    22, "u", app::SessionState::Kind::Running});
        co_return true;
    }(state_->supervisor));
    // Files a request for session "s-1" and returns its id, which the answers below refer to.
    auto file = [&](const std::string& capability) {
        auto a = call("agent_request",
                      R"({"sessionId":"s-1","capability":")" + capability + R"(","params":null})");
        EXPECT_TRUE(a.ok) << a.error;
        return std::string(*a.value.as_string());
    };
    struct Case {
        // The capability as filed and as the event shows it can differ: "tool.call:write" is
        // reported as "write", while "screen.capture" stays the same.
        std::string capability, decision, event, capability_text;
        model::AuditEventType audit;
    };
    const Case cases[] = {
        {"screen.capture", "allow_once", "agent:completed", "screen.capture",
         model::AuditEventType::UserApproved},
        {"tool.call:write", "allow_session", "agent:completed", "write",
         model::AuditEventType::UserApproved},
        {"clipboard.read", "deny", "agent:denied", "clipboard.read",
         model::AuditEventType::UserDenied},
    };
    for (const auto& c : cases) {
        const std::string id = file(c.capability);
        // Decisions are case-sensitive. The refused one must not use up the request, as the valid
        // answer below goes to the same id.
        auto bad =
            call("respond_approval", R"({"requestId":")" + id + R"(","decision":"Allow_once"})");
        EXPECT_EQ(bad.error, "잘못된 결정: Allow_once");
        // Counted after the refused attempt, so the one additional event belongs to the accepted
        // answer.
        auto events_before = backend_->events().size();
        auto answered = call("respond_approval",
                             R"({"requestId":")" + id + R"(","decision":")" + c.decision + "\"}");
        ASSERT_TRUE(answered.ok) << answered.error;
        EXPECT_EQ(answered.written, "null");
        auto events = backend_->events();
        ASSERT_EQ(events.size(), events_before + 1);
        EXPECT_EQ(events.back().name, c.event);
        // Compared as text, so the order of the members counts as well: capability, request_id,
        // session_id.
        EXPECT_EQ(events.back().payload, R"({"capability":")" + c.capability_text +
                                             R"(","request_id":")" + id +
                                             R"(","session_id":"s-1"})");
        auto log = call("get_audit_log", R"({"sessionId":"s-1"})");
        // The newest entry is expected last. The reference points into log, which stays alive for
        // the checks that follow.
        const auto& last = log.value.as_array()->back();
        EXPECT_EQ(json::to_string(last["event_type"]), json::to_string(json::to_value(c.audit)));
        EXPECT_EQ(last["host"], JsonValue("build.example"));
        EXPECT_EQ(json::to_string(last["user_decision"]), "\"" + c.decision + "\"");
        // Answered: no longer pending, and a second answer is refused.
        EXPECT_EQ(call("list_pending_approvals").written, "[]");
        auto twice = call("respond_approval", R"({"requestId":")" + id + R"(","decision":"deny"})");
        EXPECT_EQ(twice.error, "요청을 찾을 수 없습니다: " + id) << c.capability;
    }
    // allow_session left a grant for its session and capability.
    auto engine = with_supervisor([](app::AppSupervisor& s) { return s.policy_engine; });
    auto decision = rt_.block_on([](app::SharedPolicyEngine e) -> Task<model::PolicyDecision> {
        auto guard = co_await e->lock();
        // Asks with a host other than the session's, which shows that the grant depends on session
        // and capability and not on the host.
        co_return guard->evaluate("s-1", "elsewhere", model::Capability::tool_call("write"));
    }(engine));
    EXPECT_EQ(decision, model::PolicyDecision::Allow);

    // Both the id and the decision are wrong here and the error names the id, so the id is checked
    // before the decision.
    auto unknown = call("respond_approval", R"({"requestId":"nope","decision":"maybe"})");
    EXPECT_EQ(unknown.error, "요청을 찾을 수 없습니다: nope");
}

// The client's call stays unanswered until the user decides, so the client runs on another thread
// while this one plays the user. What the client prints at the end is one JSON text with the
// server's name, the tools and the call's result.
TEST_F(RelayCommandsTest, SdkClientListsAndCallsServerEverythingThroughTheHub) {
    const std::string node = find_node();
    NUVREL_NEED_SERVICE(!node.empty(), "node");
    const auto everything = npm_dir() / "@modelcontextprotocol/server-everything/dist/index.js";
    ASSERT_TRUE(fs::exists(everything)) << "run scripts/setup (npm ci in core/tests/mcp/npm)";

    // server-everything as a stdio server the relay start brings up.
    mcp::McpServerConfig config;
    config.id = "everything";
    config.name = "Everything";
    config.transport = mcp::TransportType::stdio();
    config.command = node;
    config.args = {everything.string(), "stdio"};
    // Makes the relay start launch this server, so it has to be registered before mcp_start_relay
    // is called.
    config.auto_start = true;
    auto registered =
        call("mcp_register_server", "{\"config\":" + json::to_string(json::to_value(config)) + "}");
    ASSERT_TRUE(registered.ok) << registered.error;

    use_free_port();
    auto started = call("mcp_start_relay");
    ASSERT_TRUE(started.ok) << started.error;
    const auto port = *started.value.as_u64();
    const std::string token = app::generate_relay_token();
    // Ties the token to a session name of the test's choosing. The approval request must later
    // carry that same name, which shows that the relay found the session by the token.
    add_token(token, "agent-session");
    auto bus = with_supervisor([](app::AppSupervisor& s) { return s.event_bus; });
    // Subscribed before the client starts, so that its approval request cannot be published
    // unheard.
    auto rx = bus.subscribe();

    // Korean text and double quotes have to survive the JSON encoding, the shell's quoting and the
    // trip through the hub.
    const std::string message = "안녕 \"hub\"";
    const std::string command =
        shell_quote(node) + " " +
        shell_quote((fs::path(NUVREL_SOURCE_DIR) / "core/tests/relay/sdk_client.mjs").string()) +
        " " + shell_quote(npm_dir().string()) + " " + std::to_string(port) + " " +
        shell_quote(token) + " echo " +
        shell_quote(json::to_string(JsonValue::object({{"message", message}})));
    // The command is captured by copy because the thread works on its own. The "e" in the popen
    // mode keeps the pipe from being inherited by other processes started meanwhile.
    auto client = std::async(std::launch::async, [command] {
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "re")) {
            char buf[4096];
            // Reads until the pipe closes, so the future becomes ready once the client has
            // finished its output.
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
                out.append(buf, n);
            ::pclose(p);
        }
        return out;
    });

    // echo is an external server's tool: the user is asked, and allows it once.
    std::string request_id;
    // Stops at the first approval request or after 30 seconds. Other events are read and dropped,
    // and a short sleep avoids spinning while nothing is waiting.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         request_id.empty() && std::chrono::steady_clock::now() < deadline;) {
        auto item = rx.try_receive();
        if (item.status != nuvrel_core::runtime::RecvStatus::Value) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (auto* ask = std::get_if<nuvrel_core::bus::event::AgentApprovalRequired>(&*item.value)) {
            EXPECT_EQ(ask->capability, "tool.call:echo");
            EXPECT_EQ(ask->session_id, "agent-session");
            // The request shows the server's display name "Everything", not its id "everything".
            EXPECT_EQ(ask->server, std::optional<std::string>("Everything"));
            request_id = ask->request_id;
        }
    }
    // A future can be read only once. The message is built only on failure, which ends the test,
    // so the read further down is still the first.
    ASSERT_FALSE(request_id.empty()) << "no approval request; client said: " << client.get();
    // This answer lets the waiting call go on; without it the client would not get its echo.
    auto allowed = call("respond_approval",
                        R"({"requestId":")" + request_id + R"(","decision":"allow_once"})");
    ASSERT_TRUE(allowed.ok) << allowed.error;

    // Read only: the non-const [] would add the members it is asked for.
    const auto output = json::parse(client.get());
    ASSERT_TRUE(output);
    ASSERT_FALSE(output->contains("error")) << json::to_string(*output);
    EXPECT_EQ((*output)["server"]["name"], JsonValue("Nuvrel MCP Hub"));
    // Described with the name of the server that offers it in front.
    std::string server_name;
    // Kept in a variable because the loop runs over an array inside it, which would be gone if the
    // answer were a temporary.
    const Answer routed_tools = call("mcp_list_tools");
    for (const auto& routed : *routed_tools.value.as_array())
        if (routed["serverId"] == JsonValue("everything"))
            server_name = std::string(routed["serverName"].string_or_empty());
    // With an empty name the prefix check below would look for "[] " and prove nothing.
    ASSERT_FALSE(server_name.empty());
    bool listed = false;
    for (const auto& tool : *(*output)["tools"].as_array()) {
        if (tool["name"] == JsonValue("echo")) {
            listed = true;
            // With the name "Everything" the description has to begin with "[Everything] ".
            EXPECT_TRUE(std::string(tool["description"].string_or_empty())
                            .starts_with("[" + server_name + "] "))
                << tool["description"].string_or_empty();
        }
    }
    EXPECT_TRUE(listed);
    const auto* item = (*output)["result"]["content"].get(std::size_t{0});
    ASSERT_NE(item, nullptr);
    // Searches for the message instead of comparing the whole text, since the tool may put words
    // of its own around it.
    EXPECT_NE(std::string((*item)["text"].string_or_empty()).find(message), std::string::npos)
        << json::to_string(*output);
    // The allowed call told the page once, through the bus (the agent's session forwarder carries
    // it); the answer itself emitted nothing more.
    int completed = 0;
    // Drains what has arrived since the approval request was read. Empty or Closed ends the loop;
    // a status other than these and Value is passed over and reading goes on.
    for (auto item = rx.try_receive(); item.status != nuvrel_core::runtime::RecvStatus::Empty &&
                                       item.status != nuvrel_core::runtime::RecvStatus::Closed;
         item = rx.try_receive())
        if (item.status == nuvrel_core::runtime::RecvStatus::Value)
            if (auto* done = std::get_if<nuvrel_core::bus::event::AgentCompleted>(&*item.value))
                completed += done->request_id == request_id && done->capability == "tool.call:echo";
    EXPECT_EQ(completed, 1);
    // Unlike the requests filed with agent_request in the test above, whose answers emit an event
    // directly, this one must not appear there, or the page would be told twice.
    for (const auto& e : backend_->events())
        EXPECT_FALSE(e.name == "agent:completed" &&
                     e.payload.find(request_id) != std::string::npos);
}

}  // namespace
}  // namespace nuvrel_app_lib
