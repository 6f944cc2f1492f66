// SSH sessions through the session actor: exit codes, closing, link checks, and reconnection
// through a TCP proxy that the test cuts.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include "../support/bus_events.hpp"
#include "actor_run.hpp"
#include "runtime/time.hpp"
#include "session/actor.hpp"
#include "ssh/exec.hpp"
#include "ssh/reconnect.hpp"
#include "ssh/transport.hpp"
#include "ssh_fixture.hpp"
#include "tcp_relay.hpp"

namespace nuvrel_core::ssh {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Everything published on the bus, gathered by a task on the runtime.
class EventLog : public nuvrel_test_support::SessionEvents {
public:
    using SessionEvents::SessionEvents;
    bool wait_status(const std::string& s, std::chrono::milliseconds limit = 20s) {
        return eventually([&] { return has_status(s); }, limit);
    }
    bool wait_output(const std::string& needle, std::size_t from = 0) {
        return eventually([&] { return output().find(needle, from) != std::string::npos; });
    }
};

// The waits the reconnection asked for; each returns at once unless held.
class FakeClock {
public:
    ReconnectSleep sleep() {
        return [this](std::chrono::seconds s) -> runtime::Task<void> {
            {
                std::lock_guard lock(mutex_);
                waits_.push_back(static_cast<int>(s.count()));
            }
            if (held_) co_await release_.notified();
        };
    }
    std::vector<int> waits() {
        std::lock_guard lock(mutex_);
        return waits_;
    }
    // While held, the next wait lasts until release().
    std::atomic<bool> held_{false};
    void release() { release_.notify_one(); }

private:
    std::mutex mutex_;
    std::vector<int> waits_;
    runtime::Notify release_;
};

class SshActorTest : public ::testing::Test {
protected:
    ConnectSettings settings() const {
        ConnectSettings s;
        s.known_hosts_dir = dir_.path();
        return s;
    }

    // Starts an actor over a session opened through `relay` as a tcp_proxy gateway.
    void start(const TestServer& server, TcpRelay& relay,
               std::shared_ptr<SshSessionWork> work = std::make_shared<SshSessionWork>()) {
        session::ReconnectConfig config;
        config.host = "127.0.0.1";
        config.port = server.port;
        config.username = server.user;
        config.auth = model::AuthMethod::key_file(server.key);
        config.gateway = session::ReconnectGateway{
            model::GatewayConnectionType::TcpProxy, "127.0.0.1", relay.port(), "", {}};
        auto made = rt_.block_on(connect_for_reconnect(config, settings_));
        ASSERT_TRUE(made) << made.error().display();
        actor_.start(rt_, bus_, std::move(made->connection), work,
                     make_reconnector(config, settings_, work, clock_.sleep()));
    }
    void TearDown() override { EXPECT_TRUE(actor_.close()); }
    void send(session::SessionCommand command) {
        (void)rt_.block_on(actor_.handle().send(std::move(command)));
    }
    void type(std::string_view text) { send(session::command::Write{bytes(text)}); }

    runtime::Runtime rt_{2};
    TempDir dir_;
    ConnectSettings settings_ = settings();
    bus::EventBus bus_;
    EventLog log_{rt_, bus_};
    FakeClock clock_;
    ActorRun actor_;
};

TEST_F(SshActorTest, RemoteExitBecomesTheExitedStatus) {
    NUVREL_REQUIRE_SSHD(server);
    TcpRelay relay(server.port);
    start(server, relay);
    type("exit 3\r");
    EXPECT_TRUE(log_.wait_status("Exited (code: 3)"));
    EXPECT_TRUE(clock_.waits().empty());
}

TEST_F(SshActorTest, CloseEndsTheRemoteShell) {
    NUVREL_REQUIRE_SSHD(server);
    TcpRelay relay(server.port);
    start(server, relay);
    type("echo pid=$((0))$$.\r");
    ASSERT_TRUE(log_.wait_output("pid=0"));
    ASSERT_TRUE(eventually(
        [&] { return log_.output().find('.', log_.output().find("pid=0")) != std::string::npos; }));
    auto out = log_.output();
    auto at = out.rfind("pid=0") + 4;
    pid_t pid = std::stoi(out.substr(at, out.find('.', at) - at));
    ASSERT_EQ(::kill(pid, 0), 0);
    send(session::command::Close{});
    EXPECT_TRUE(log_.wait_status("Closed"));
    // The server is this machine: the user's shell is gone.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }, 5s));
}

TEST_F(SshActorTest, CutConnectionReconnectsThroughTheGateway) {
    NUVREL_REQUIRE_SSHD(server);
    TcpRelay relay(server.port);
    start(server, relay);
    type("echo before-$((1+1))\r");
    ASSERT_TRUE(log_.wait_output("before-2"));
    relay.cut();
    ASSERT_TRUE(log_.wait_status("Running"));
    EXPECT_EQ(log_.statuses(), (std::vector<std::string>{"Reconnecting (1/5)", "Running"}));
    EXPECT_EQ(clock_.waits(), (std::vector<int>{1}));
    EXPECT_TRUE(log_.wait_output(reconnected_line()));
    EXPECT_EQ(relay.accepted(), 2);  // through the gateway again, never directly
    const std::size_t mark = log_.output().size();
    type("echo after-$((2+2))\r");
    EXPECT_TRUE(log_.wait_output("after-4", mark));
}

// The server's process for this connection dies (as when sshd is killed): the session comes
// back like after a cut connection.
TEST_F(SshActorTest, KilledServerProcessReconnects) {
    NUVREL_REQUIRE_SSHD(server);
    TcpRelay relay(server.port);
    start(server, relay);
    // The shell's parent is the sshd process that serves this connection.
    type("echo sshd=$((0))$PPID.\r");
    ASSERT_TRUE(log_.wait_output("sshd=0"));
    ASSERT_TRUE(eventually([&] {
        return log_.output().find('.', log_.output().find("sshd=0")) != std::string::npos;
    }));
    const auto out = log_.output();
    const auto at = out.rfind("sshd=0") + 5;
    const pid_t sshd = std::stoi(out.substr(at, out.find('.', at) - at));
    ASSERT_EQ(::kill(sshd, SIGKILL), 0);
    ASSERT_TRUE(log_.wait_status("Running"));
    EXPECT_EQ(log_.statuses(), (std::vector<std::string>{"Reconnecting (1/5)", "Running"}));
    EXPECT_TRUE(log_.wait_output(reconnected_line()));
    const std::size_t mark = log_.output().size();
    type("echo back-$((3+4))\r");
    EXPECT_TRUE(log_.wait_output("back-7", mark));
}

TEST_F(SshActorTest, FiveFailedAttemptsEndDisconnected) {
    NUVREL_REQUIRE_SSHD(server);
    TcpRelay relay(server.port);
    start(server, relay);
    relay.set_refusing(true);
    relay.cut();
    ASSERT_TRUE(log_.wait_status("Disconnected", 60s));
    EXPECT_EQ(log_.statuses(), (std::vector<std::string>{"Reconnecting (1/5)", "Reconnecting (2/5)",
                                                         "Reconnecting (3/5)", "Reconnecting (4/5)",
                                                         "Reconnecting (5/5)", "Disconnected"}));
    EXPECT_EQ(clock_.waits(), (std::vector<int>{1, 2, 4, 8, 16}));
    auto errors = log_.errors();
    ASSERT_EQ(errors.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(errors[i].rfind(fmt::format("재연결 실패 ({}/5): SSH 프로토콜 오류: ", i + 1), 0),
                  0u)
            << errors[i];
}

TEST_F(SshActorTest, CloseDuringTheWaitEndsDisconnected) {
    NUVREL_REQUIRE_SSHD(server);
    TcpRelay relay(server.port);
    start(server, relay);
    clock_.held_ = true;
    relay.cut();
    ASSERT_TRUE(log_.wait_status("Reconnecting (1/5)"));
    send(session::command::Close{});
    clock_.release();
    ASSERT_TRUE(log_.wait_status("Disconnected"));
    EXPECT_EQ(log_.statuses(), (std::vector<std::string>{"Reconnecting (1/5)", "Disconnected"}));
    EXPECT_EQ(relay.accepted(), 1);
}

// File work that a link holds up shows on the session: its status says the link is checked and
// goes back to "Running" once the server answers; a link that stays down past the check limit is
// a lost connection, and the session reconnects. The work here is a remote command that streams
// a megabyte and then ticks, so it has answered before the link stops.
TEST_F(SshActorTest, ALinkHoldingUpFileWorkIsCheckedAndReconnectedWhenDead) {
    NUVREL_REQUIRE_SSHD(server);
    TcpRelay relay(server.port);
    settings_.remote_command_idle = 1s;
    settings_.link_check_limit = 3s;
    auto work = std::make_shared<SshSessionWork>();
    // The path is the command to run; the content is its output.
    work->commands.install<session::command::ReadFile>(
        [](session::command::ReadFile& c, SshConnection& conn,
           session::ActorContext) -> runtime::Task<void> {
            auto ran = co_await exec_collect(conn, c.path, {}, 4u << 20);
            if (!ran) {
                c.reply.send(json::unexpected(ran.error().display()));
                co_return;
            }
            model::FileContent content;
            content.data = std::move(ran->output);
            c.reply.send(std::move(content));
        },
        session::Placement::FileWork);
    start(server, relay, work);
    const std::string checking(kLinkCheckStatus);
    auto run = [&](const std::string& command) {
        auto [tx, rx] = runtime::OneShot<json::Result<model::FileContent, std::string>>::create();
        send(session::command::ReadFile{command, 0, std::move(tx)});
        return std::move(rx);
    };
    auto answer = [&](auto& rx) { return rt_.block_on(rx.receive()); };
    const std::string ticking =
        "head -c 1048576 /dev/zero; i=0; while [ $i -lt 40 ]; do sleep 0.2; i=$((i+1)); "
        "printf t; done";

    // A hold the link comes back from: the work finishes whole.
    const std::size_t before = relay.carried_back();
    auto held = run(ticking);
    ASSERT_TRUE(eventually([&] { return relay.carried_back() > before + (1u << 20); }, 30s));
    relay.set_holding(true);
    ASSERT_TRUE(log_.wait_status(checking));
    std::this_thread::sleep_for(2s);  // the cut itself, not a wait for something
    relay.set_holding(false);
    auto finished = answer(held);
    ASSERT_TRUE(finished && *finished) << (finished ? finished->error() : "no answer");
    EXPECT_EQ(finished->value().data.size(), (1u << 20) + 40);
    EXPECT_EQ(log_.statuses(), (std::vector<std::string>{checking, "Running"}));

    // A hold that lasts: the work fails as the link is found dead, and the session reconnects.
    clock_.held_ = true;
    const std::size_t again = relay.carried_back();
    auto lost = run(ticking);
    ASSERT_TRUE(eventually([&] { return relay.carried_back() > again + (1u << 20); }, 30s));
    relay.set_holding(true);
    auto failed = answer(lost);
    ASSERT_TRUE(failed);
    ASSERT_FALSE(*failed);
    EXPECT_EQ(failed->error(), "연결 끊김: 서버가 3초 동안 연결 확인에 답하지 않았습니다");
    ASSERT_TRUE(log_.wait_status("Reconnecting (1/5)"));
    relay.set_holding(false);
    clock_.held_ = false;
    clock_.release();
    ASSERT_TRUE(eventually([&] { return log_.statuses().size() == 5; }, 30s));
    EXPECT_EQ(log_.statuses(), (std::vector<std::string>{checking, "Running", checking,
                                                         "Reconnecting (1/5)", "Running"}));
    const std::size_t mark = log_.output().size();
    type("echo back-$((5+6))\r");
    EXPECT_TRUE(log_.wait_output("back-11", mark));
}

}  // namespace
}  // namespace nuvrel_core::ssh
