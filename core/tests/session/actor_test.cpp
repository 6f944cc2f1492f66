/*
 * Runs a session actor over a real bash and checks it from the outside. Commands go through the
 * handle's channel to the actor, which feeds the terminal; output and the final status come back
 * over the bus into an event log. The actor works on the runtime's threads, so the tests poll with
 * eventually() instead of reading the log once. A test calls start() before it sends anything.
 * Typed lines often hold arithmetic or split quotes, so that the terminal's echo of the line
 * cannot pass for the command's output.
 */
#include "session/actor.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "../support/bus_events.hpp"
#include "pty_fixture.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_core::session {
namespace {

using testing::eventually;

// Everything published on the bus, in order, gathered by a task on the runtime.
class EventLog : public nuvrel_test_support::SessionEvents {
public:
    using SessionEvents::SessionEvents;
    bool output_has(const std::string& needle) {
        return output().find(needle) != std::string::npos;
    }
};

// A local session actor over a real bash, running on its own runtime.
class LocalActorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the final name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/nuvrel-actor-XXXXXX";
        home_ = ::mkdtemp(tmpl);
        if (const char* old = ::getenv("HOME")) old_home_ = old;
        ::setenv("HOME", home_.c_str(), 1);  // keeps the user's rc files out
    }
    void TearDown() override {
        // Gives up the last handle first, which makes an actor that still runs close its shell,
        // and only then removes the directory the shell uses as its home.
        handle_ = SessionHandle();
        if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
        std::filesystem::remove_all(home_);
    }

    void start(std::map<std::string, std::string> env = {}) {
        auto pty = open_local_pty(80, 24, "/bin/bash", std::nullopt, std::move(env));
        ASSERT_TRUE(pty) << pty.error();
        // Read before the pty is moved into the actor, as the tests later check that this process
        // is gone.
        shell_pid_ = pty->child.pid();
        auto [tx, rx] = SessionCommandChannel::create(kSessionCommandCapacity);
        handle_ = std::move(tx);
        auto actor = SessionActor::new_local("s-1", std::move(rx), bus_, std::move(*pty),
                                             std::make_shared<LocalSessionWork>());
        rt_.spawn(SessionActor::run(std::move(actor)));
    }

    void send(SessionCommand command) {
        // Sending never waits here: a full or closed channel fails the test at once.
        ASSERT_EQ(handle_.try_send(std::move(command)), runtime::SendResult::Sent);
    }
    void type(const std::string& text) { send(command::Write{Bytes(text.begin(), text.end())}); }

    runtime::Runtime rt_{2};
    bus::EventBus bus_;
    // Declared after the runtime and the bus because it is built from both.
    EventLog log_{rt_, bus_};
    SessionHandle handle_;
    pid_t shell_pid_ = -1;
    std::string home_;
    std::optional<std::string> old_home_;
};

TEST_F(LocalActorTest, OutputArrivesAndExitCodeBecomesTheStatus) {
    start();
    // The echoed line reads hel''lo; only the shell's own output has the two halves joined.
    type("echo hel''lo\n");
    ASSERT_TRUE(eventually([&] { return log_.output_has("hello"); })) << log_.output();
    type("printf x; exit 3\n");
    ASSERT_TRUE(eventually([&] { return !log_.statuses().empty(); })) << log_.output();
    EXPECT_EQ(log_.statuses(), std::vector<std::string>{"Exited (code: 3)"});
    // The output of the shell came before its end.
    EXPECT_NE(log_.output_before_status().find("x"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return testing::process_gone(shell_pid_); }));
    // The actor is gone: its command channel refuses.
    EXPECT_TRUE(eventually([&] { return handle_.is_closed(); }));
}

// A job left in the background keeps the terminal open; the shell's exit still ends the session,
// and the job does not outlive it.
TEST_F(LocalActorTest, ExitWithABackgroundJobStillEndsTheSession) {
    start();
    auto pidfile = home_ + "/bg.pid";
    // The pid is written before the exit in the same line, so the file is complete once the status
    // has arrived.
    type("sleep 300 & echo $! > " + pidfile + "; exit 4\n");
    ASSERT_TRUE(eventually([&] { return !log_.statuses().empty(); })) << log_.output();
    EXPECT_EQ(log_.statuses(), std::vector<std::string>{"Exited (code: 4)"});
    pid_t bg = 0;
    std::ifstream(pidfile) >> bg;
    ASSERT_GT(bg, 0);
    EXPECT_TRUE(eventually([&] { return testing::process_dead(bg); }));
}

TEST_F(LocalActorTest, BashReportsItsDirectoryWithOsc7) {
    start();
    type("cd /tmp\n");
    // The zeroed array and the length less one keep the name terminated even when it is cut off.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string expected = std::string("\x1b]7;file://") + host + "/tmp\x1b\\";
    EXPECT_TRUE(eventually([&] { return log_.output_has(expected); })) << log_.output();
}

TEST_F(LocalActorTest, ResizeReachesTheTerminalAndIsClampedTo16Bits) {
    start();
    send(command::Resize{132, 43});
    type("stty size\n");
    // stty prints rows before columns, the reverse of the order in Resize.
    EXPECT_TRUE(eventually([&] { return log_.output_has("43 132"); })) << log_.output();
    // 70000 does not fit in 16 bits. Clamping gives 65535, while cutting off the upper bits would
    // give 70000 - 65536 = 4464.
    send(command::Resize{70000, 50});
    type("stty size\n");
    EXPECT_TRUE(eventually([&] { return log_.output_has("50 65535"); })) << log_.output();
}

TEST_F(LocalActorTest, CloseEndsTheShellAndEverythingItStarted) {
    start();
    auto pidfile = home_ + "/bg.pid";
    // With job control on, the background sleep gets a process group of its own, so ending only
    // the shell's group would miss it.
    type("set -m; sleep 300 & echo $! > " + pidfile + "; echo STARTED-$((1+1))\n");
    ASSERT_TRUE(eventually([&] { return log_.output_has("STARTED-2"); })) << log_.output();
    pid_t bg = 0;
    std::ifstream(pidfile) >> bg;
    ASSERT_GT(bg, 0);
    // Keeps a foreground command running, so the close meets a shell that is not waiting at its
    // prompt.
    type("sleep 301\n");
    send(command::Close{});
    ASSERT_TRUE(eventually([&] { return log_.has_status("Closed"); })) << log_.output();
    // Exactly one status: the shell's death during the close must not add an exit status of its
    // own.
    EXPECT_EQ(log_.statuses(), std::vector<std::string>{"Closed"});
    EXPECT_TRUE(eventually([&] { return testing::process_gone(shell_pid_); }));  // reaped
    EXPECT_TRUE(eventually([&] { return testing::process_dead(bg); }));          // no orphan
}

TEST_F(LocalActorTest, LastHandleGoneClosesLikeClose) {
    start();
    type("echo up-$((2+2))\n");
    ASSERT_TRUE(eventually([&] { return log_.output_has("up-4"); }));
    // The test's handle is the only sender, so replacing it with an empty one closes the command
    // channel without a Close command.
    handle_ = SessionHandle();
    ASSERT_TRUE(eventually([&] { return log_.has_status("Closed"); }));
    EXPECT_TRUE(eventually([&] { return testing::process_gone(shell_pid_); }));
}

TEST_F(LocalActorTest, CommandsItRefusesAreAnsweredWithTheirTextAndTheSessionLivesOn) {
    start();
    auto [reply, answer] = runtime::OneShot<json::Result<std::uint32_t, std::string>>::create();
    send(command::ReverseForward{0, 9800, std::nullopt, std::move(reply)});
    // This command carries no reply, so its refusal shows only in the session living on.
    send(command::CancelReverseForward{4000});
    auto got = rt_.block_on(answer.receive());
    // An empty result would mean that the reply was dropped unanswered; a refusal has to arrive as
    // a value that holds an error.
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error(), kLocalRemoteAccessRefusal);
    type("echo alive-$((3+4))\n");
    EXPECT_TRUE(eventually([&] { return log_.output_has("alive-7"); })) << log_.output();
    EXPECT_TRUE(log_.statuses().empty());
}

TEST_F(LocalActorTest, CloseIsServedWhileOutputFloods) {
    start();
    type("yes flood\n");
    // Waits for over a million bytes, so the flood is well under way when the close is sent.
    ASSERT_TRUE(eventually([&] { return log_.output().size() > 1'000'000; }));
    send(command::Close{});
    EXPECT_TRUE(eventually([&] { return log_.has_status("Closed"); }, std::chrono::seconds(5)));
    EXPECT_TRUE(eventually([&] { return testing::process_gone(shell_pid_); }));
}

TEST_F(LocalActorTest, EnvironmentOverridesReachTheShell) {
    start({{"NUVREL_MCP_PORT", "9800"}});
    // The echoed line shows the variable's name between the brackets; only the expanded output
    // shows 9800.
    type("echo \"port=[$NUVREL_MCP_PORT]\"\n");
    EXPECT_TRUE(eventually([&] { return log_.output_has("port=[9800]"); })) << log_.output();
}

}  // namespace
}  // namespace nuvrel_core::session
