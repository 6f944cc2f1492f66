#include "commands/session_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/strand.hpp>

#include "../../../core/tests/loopback_listener.hpp"
#include "../../../core/tests/support/eventually.hpp"
#include "commands/relay_commands.hpp"
#include "framework/output_flow.hpp"
#include "json/reader.hpp"
#include "runtime/runtime.hpp"
#include "session/local_pty.hpp"
#include "window_test_support.hpp"

namespace nuvrel_app_lib {
namespace {

namespace fs = std::filesystem;
namespace app = nuvrel_core::app;
namespace bus = nuvrel_core::bus;
namespace model = nuvrel_core::model;
namespace session = nuvrel_core::session;
namespace runtime = nuvrel_core::runtime;

using nuvrel_test_support::eventually;

// Records what reaches the pages: statuses as text, output bytes per session. Output also
// goes through a page output flow, as in the program, so that a page may start watching.
class RecordingEmitter final : public bus::PageEmitter {
public:
    void emit_output(std::string_view session_id, std::span<const std::uint8_t> bytes) override {
        flow.publish(session_id, bytes);
        PageEmitter::emit_output(session_id, bytes);
    }
    OutputFlow flow;
    void emit(std::string_view event, std::string_view payload) override {
        auto value = nuvrel_core::json::parse(payload);
        if (!value) return;
        std::lock_guard lock(mutex_);
        const auto* id = value->get("session_id");
        std::string sid = id && id->as_string() ? *id->as_string() : "";
        if (event == "session:output") {
            for (const auto& b : *value->get("data")->as_array())
                output_[sid].push_back(static_cast<char>(*b.as_u64()));
        } else if (event == "session:status") {
            statuses_[sid].push_back(*value->get("status")->as_string());
        }
        events_.emplace_back(event);
    }
    std::string output(const std::string& sid) {
        std::lock_guard lock(mutex_);
        return output_[sid];
    }
    std::vector<std::string> statuses(const std::string& sid) {
        std::lock_guard lock(mutex_);
        return statuses_[sid];
    }
    bool output_has(const std::string& sid, const std::string& needle) {
        return output(sid).find(needle) != std::string::npos;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> output_;
    std::map<std::string, std::vector<std::string>> statuses_;
    std::vector<std::string> events_;
};

// Runs a task to its end from the test thread; works for results without a default value.
template <class T>
T run_task(runtime::Runtime& rt, runtime::Task<T> task) {
    auto wrapped = [](runtime::Task<T> t) -> runtime::Task<std::optional<T>> {
        co_return co_await std::move(t);
    };
    return std::move(*rt.block_on(wrapped(std::move(task))));
}

// What a command running on the runtime answered, once it has.
class Answer {
public:
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    std::optional<std::string> get() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::optional<std::string> text_;
};

constexpr const char* kSent = "sent";

// Writes `byte`; the answer is kSent or the error.
runtime::Task<void> write_and_answer(app::SharedSupervisor sup, std::string sid, char byte,
                                     std::shared_ptr<Answer> answer) {
    auto r = co_await session_write(sup, sid, Bytes(1, static_cast<std::uint8_t>(byte)));
    answer->set(r ? std::string(kSent) : r.error());
}

runtime::Task<void> list_and_answer(app::SharedSupervisor sup, std::shared_ptr<Answer> answer) {
    auto sessions = co_await list_sessions(sup);
    answer->set(std::to_string(sessions.size()));
}

bool process_gone(pid_t pid) {
    return !fs::exists("/proc/" + std::to_string(pid));
}

class SessionCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nuvrel-cmd-XXXXXX";
        home_ = ::mkdtemp(tmpl);
        if (const char* old = ::getenv("HOME")) old_home_ = old;
        ::setenv("HOME", home_.c_str(), 1);  // keeps the user's rc files out
        state_ = app::AppState::from(app::AppSupervisor::create_in(home_ + "/.nuvrel"));
    }
    void TearDown() override {
        for (auto& id : opened_)
            rt_.block_on(close_session(state_.supervisor, id));
        if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
        fs::remove_all(home_);
    }

    json::Result<std::string, std::string> create(model::CreateLocalSessionRequest request) {
        auto r =
            run_task(rt_, create_local_session(state_.supervisor, emitter_, std::move(request)));
        if (r) opened_.push_back(*r);
        return r;
    }
    std::string open_bash(std::map<std::string, std::string> env = {}) {
        model::CreateLocalSessionRequest request;
        request.cols = 80;
        request.rows = 24;
        request.shell_path = "/bin/bash";
        for (auto& [k, v] : env)
            request.env_overrides.emplace(k, v);
        auto r = create(std::move(request));
        EXPECT_TRUE(r) << r.error();
        return r ? *r : std::string();
    }
    json::Result<void, std::string> write(const std::string& id, const std::string& text) {
        return run_task(rt_, session_write(state_.supervisor, id, Bytes(text.begin(), text.end())));
    }
    std::vector<session::SessionInfo> list() {
        return rt_.block_on(list_sessions(state_.supervisor));
    }
    // Asks the shell for a value computed by it, so the typed echo cannot match.
    std::string ask(const std::string& id, const std::string& expr, const std::string& tag) {
        auto before = emitter_->output(id).size();
        EXPECT_TRUE(write(id, "echo \"" + tag + "$((1+1))=[" + expr + "]\"\n"));
        std::string needle = tag + "2=[";
        std::string found;
        eventually([&] {
            auto out = emitter_->output(id);
            auto at = out.find(needle, before);
            if (at == std::string::npos) return false;
            auto end = out.find(']', at + needle.size());
            if (end == std::string::npos) return false;
            found = out.substr(at + needle.size(), end - at - needle.size());
            return true;
        });
        return found;
    }

    runtime::Runtime rt_{2};
    std::string home_;
    std::optional<std::string> old_home_;
    app::AppState state_;
    std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
    std::vector<std::string> opened_;
};

TEST_F(SessionCommandsTest, LocalSessionIsRecordedRunning) {
    auto id = open_bash();
    ASSERT_EQ(id.size(), 36u);
    ASSERT_FALSE(emitter_->statuses(id).empty());
    EXPECT_EQ(emitter_->statuses(id).front(), "Running");

    auto sessions = list();
    ASSERT_EQ(sessions.size(), 1u);
    auto identity = session::local_identity();
    EXPECT_EQ(sessions[0].id, id);
    EXPECT_EQ(sessions[0].kind, session::SessionKind::Local);
    EXPECT_EQ(sessions[0].port, 0);
    EXPECT_EQ(sessions[0].host, identity.host);
    EXPECT_EQ(sessions[0].username, identity.user);
    EXPECT_EQ(sessions[0].status, session::SessionState(session::SessionState::Kind::Running));
    EXPECT_EQ(ask(id, "$TERM $COLORTERM", "term"), "xterm-256color truecolor");
    auto other = open_bash();
    EXPECT_NE(other, id);
    EXPECT_EQ(list().size(), 2u);
}

// A shell gets the relay's port and a token only while a relay of ours runs: not while another
// process holds the relay's port (the token would go to it), not while the relay is stopped. A
// shell's token is refused while the relay is stopped and accepted again once it runs again, for
// as long as the shell lives; a shell closed meanwhile does not get its token back.
TEST_F(SessionCommandsTest, TheRelayVariablesOnlyWhileOurRelayRuns) {
    auto relay_variables = [&](const std::string& id) {
        return ask(id, "${NUVREL_MCP_PORT-unset} ${NUVREL_MCP_TOKEN-unset}", "relay");
    };
    auto set_port = [&](std::uint16_t port) {
        auto guard = rt_.block_on(state_.supervisor->lock());
        guard->relay.port = port;
    };
    auto registered = [&](const std::string& token) {
        return rt_.block_on([&]() -> runtime::Task<bool> {
            app::SharedRelayTokens tokens;
            {
                auto guard = co_await state_.supervisor->lock();
                tokens = guard->relay.tokens;
            }
            if (!tokens) co_return false;
            auto table = co_await tokens->lock();
            co_return table->find(token).has_value();
        }());
    };
    // A shell's "<port> <token>", once the relay gave it both.
    struct Given {
        std::string id, port, token;
    };
    auto open_with_relay = [&](const std::string& port) {
        Given given{open_bash(), port, {}};
        const std::string shown = relay_variables(given.id);
        EXPECT_EQ(shown.size(), port.size() + 1 + 43) << shown;
        EXPECT_EQ(shown.substr(0, port.size() + 1), port + " ") << shown;
        if (shown.size() > port.size() + 1) given.token = shown.substr(port.size() + 1);
        return given;
    };

    EXPECT_EQ(relay_variables(open_bash()), "unset unset");

    // The port another process holds, chosen by the system so that no other run meets it.
    {
        nuvrel_core::testing::LoopbackListener other;
        ASSERT_NE(other.port(), 0);
        set_port(other.port());
        ASSERT_FALSE(run_task(rt_, mcp_start_relay(state_.supervisor)));
        EXPECT_EQ(relay_variables(open_bash()), "unset unset");
    }

    set_port(0);  // a free port
    auto started = run_task(rt_, mcp_start_relay(state_.supervisor));
    ASSERT_TRUE(started) << started.error();
    const std::string port = std::to_string(*started->as_u64());
    const Given kept = open_with_relay(port);
    const Given closed = open_with_relay(port);
    EXPECT_NE(kept.token, closed.token);
    EXPECT_TRUE(registered(kept.token));
    EXPECT_TRUE(registered(closed.token));

    ASSERT_TRUE(run_task(rt_, mcp_stop_relay(state_.supervisor, emitter_)));
    EXPECT_FALSE(registered(kept.token));
    EXPECT_EQ(relay_variables(open_bash()), "unset unset");
    rt_.block_on(close_session(state_.supervisor, closed.id));
    std::erase(opened_, closed.id);

    // Started again: on the same port, so the shell's variables still lead to it.
    auto again = run_task(rt_, mcp_start_relay(state_.supervisor));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(std::to_string(*again->as_u64()), port);
    EXPECT_TRUE(registered(kept.token));
    EXPECT_EQ(relay_variables(kept.id), port + " " + kept.token);
    EXPECT_FALSE(registered(closed.token));
    const Given later = open_with_relay(port);
    EXPECT_NE(later.token, kept.token);
    EXPECT_TRUE(registered(later.token));
    ASSERT_TRUE(run_task(rt_, mcp_stop_relay(state_.supervisor, emitter_)));
}

TEST_F(SessionCommandsTest, OverridesWinAndARunningRelayLearnsTheToken) {
    auto tokens = std::make_shared<runtime::AsyncMutex<app::RelayTokenTable>>();
    {
        auto guard = rt_.block_on(state_.supervisor->lock());
        // The table exists only while the relay runs.
        guard->relay.tokens = tokens;
    }
    auto id = open_bash({{"NUVREL_MCP_PORT", "1234"}});
    EXPECT_EQ(ask(id, "$NUVREL_MCP_PORT", "port"), "1234");
    auto token = ask(id, "$NUVREL_MCP_TOKEN", "token");
    auto table = rt_.block_on(tokens->lock());
    ASSERT_EQ(table->size(), 1u);
    const auto found = table->find(token);
    ASSERT_TRUE(found);
    const auto& info = *found;
    EXPECT_EQ(info.session_id, id);
    EXPECT_TRUE(info.is_local);
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    EXPECT_LE(std::abs(std::stoll(info.created_at) - now), 5);
}

TEST_F(SessionCommandsTest, MissingShellFailsAndLeavesNothingBehind) {
    model::CreateLocalSessionRequest request;
    request.cols = 80;
    request.rows = 24;
    request.shell_path = "/no/such/shell";
    auto r = create(request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "지정한 셸을 찾을 수 없습니다: /no/such/shell");
    EXPECT_TRUE(list().empty());
    auto guard = rt_.block_on(state_.supervisor->lock());
    EXPECT_TRUE(guard->sessions.empty());
}

TEST_F(SessionCommandsTest, UnknownSessionTexts) {
    auto w = write("nope", "x");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "Session not found: nope");
    auto r = run_task(rt_, session_resize(state_.supervisor, "nope", 10, 10));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Session not found: nope");
    rt_.block_on(close_session(state_.supervisor, "nope"));  // no failure
    EXPECT_TRUE(list().empty());
}

// What a page that starts watching a session gets: the session's recent output, then what
// follows it.
class WatchingPage final : public OutputTarget {
public:
    struct Seen {
        std::string replay, after;
        bool replayed = false;
    };
    void output(std::string_view, std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        seen_.after.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void replay(std::string_view, std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        seen_.replay.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        seen_.replayed = true;
    }
    Seen seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    Seen seen_;
};

// A page reloaded while a shell prints draws the replay, then the output after it: nothing may
// be missing between them or shown twice, and the replay is bounded and starts at a line.
TEST_F(SessionCommandsTest, AReplayHoldsTheOutputSentBeforeItAndNoneAfter) {
    auto id = open_bash();
    EXPECT_EQ(ask(id, "x", "ready"), "x");
    // About 360 KiB of lines, more than is kept, then a wait for one more line of input.
    ASSERT_TRUE(write(
        id, "for i in $(seq 1 30000); do echo \"line $i\"; done; read x; echo \"then $x\"\n"));
    ASSERT_TRUE(eventually([&] { return emitter_->output_has(id, "line 100\r\n"); }));
    auto reloaded = std::make_shared<WatchingPage>();
    emitter_->flow.watch("reloaded", id, reloaded, true);
    ASSERT_TRUE(eventually([&] { return emitter_->output_has(id, "line 30000\r\n"); },
                           std::chrono::seconds(60)));
    ASSERT_TRUE(write(id, "go\n"));
    ASSERT_TRUE(eventually([&] {
        return emitter_->output_has(id, "then go") &&
               reloaded->seen().after.find("then go") != std::string::npos;
    }));

    const std::string all = emitter_->output(id);
    const auto seen = reloaded->seen();
    ASSERT_TRUE(seen.replayed);
    EXPECT_LE(seen.replay.size(), bus::OutputTail::kDefaultBytes);
    ASSERT_TRUE(all.ends_with(seen.after));
    const std::string before = all.substr(0, all.size() - seen.after.size());
    ASSERT_TRUE(before.ends_with(seen.replay));
    if (before.size() <= bus::OutputTail::kDefaultBytes)
        EXPECT_EQ(seen.replay, before);
    else
        EXPECT_EQ(before[before.size() - seen.replay.size() - 1], '\n');
    emitter_->flow.unwatch("reloaded", id);
}

TEST_F(SessionCommandsTest, ResizeFollowsAndEmptyWriteIsFine) {
    auto id = open_bash();
    EXPECT_TRUE(write(id, ""));
    ASSERT_TRUE(run_task(rt_, session_resize(state_.supervisor, id, 120, 40)));
    EXPECT_EQ(ask(id, "$(stty size)", "size"), "40 120");
}

TEST_F(SessionCommandsTest, ExitedShellKeepsItsRecordUntilClosed) {
    auto id = open_bash();
    ASSERT_TRUE(write(id, "printf x; exit 3\n"));
    ASSERT_TRUE(eventually([&] {
        auto s = emitter_->statuses(id);
        return std::find(s.begin(), s.end(), "Exited (code: 3)") != s.end();
    }));
    ASSERT_TRUE(eventually([&] { return !write(id, "y"); }));
    auto w = write(id, "y");
    EXPECT_EQ(w.error(), "Failed to send write command: channel closed");
    auto r = run_task(rt_, session_resize(state_.supervisor, id, 1, 1));
    EXPECT_EQ(r.error(), "Failed to send resize command: channel closed");
    EXPECT_EQ(list().size(), 1u);
    rt_.block_on(close_session(state_.supervisor, id));
    rt_.block_on(close_session(state_.supervisor, id));
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(write(id, "y").error(), "Session not found: " + id);
}

TEST_F(SessionCommandsTest, CloseKillsAndReapsTheShell) {
    auto id = open_bash();
    auto pid_text = ask(id, "$$", "pid");
    ASSERT_FALSE(pid_text.empty());
    pid_t pid = std::stoi(pid_text);
    rt_.block_on(close_session(state_.supervisor, id));
    EXPECT_TRUE(list().empty());
    EXPECT_TRUE(eventually([&] {
        auto s = emitter_->statuses(id);
        return std::find(s.begin(), s.end(), "Closed") != s.end();
    }));
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
}

// An actor that cannot take commands (its shell does not read input) fills its channel; a
// write then waits for room, without failing and without holding the supervisor lock.
TEST_F(SessionCommandsTest, AFullChannelDoesNotHoldTheSupervisor) {
    auto id = open_bash();
    const std::string gate = home_ + "/gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // The shell reads nothing of its terminal until the gate opens, then echoes all it gets.
    ASSERT_TRUE(
        write(id, "stty -icanon -echo; echo READY$((1+1)); read -r _ <" + gate + "; cat\n"));
    ASSERT_TRUE(eventually([&] { return emitter_->output_has(id, "READY2"); }));
    // Far more than the terminal's input buffer: the actor waits inside this write.
    ASSERT_TRUE(write(id, std::string(64 << 10, 'a')));
    for (std::size_t i = 0; i < session::kSessionCommandCapacity; ++i)
        ASSERT_TRUE(write(id, "b"));

    // One after the other on a strand: the list asks for the supervisor lock only after the
    // write has asked for it, so it gets the lock only if the write lets go while it waits.
    auto strand = boost::asio::make_strand(rt_.executor());
    auto written = std::make_shared<Answer>();
    auto listed = std::make_shared<Answer>();
    runtime::spawn(strand, write_and_answer(state_.supervisor, id, 'c', written));
    runtime::spawn(strand, list_and_answer(state_.supervisor, listed));
    ASSERT_TRUE(eventually([&] { return listed->get().has_value(); }))
        << "the waiting write holds the supervisor";
    EXPECT_EQ(listed->get(), "1");

    // The gate opens: the shell takes everything in order, the waiting write's byte last.
    const int opened = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    ASSERT_EQ(::write(opened, "\n", 1), 1);
    EXPECT_TRUE(eventually([&] { return written->get().has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(written->get(), kSent) << "the write waited for room instead of failing";
    // What the full channel held, then the waiting write's byte (filled in place: g++ 12 takes
    // the concatenation of a temporary for a write past a short string's buffer).
    std::string delivered(session::kSessionCommandCapacity + 1, 'b');
    delivered.back() = 'c';
    EXPECT_TRUE(
        eventually([&] { return emitter_->output_has(id, delivered); }, std::chrono::seconds(30)));
    ::close(opened);
}

// Output with the terminal's line ends turned back into the page's.
std::string without_cr(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// A paste far larger than the terminal's buffers, echoed back by `cat`: the shell can only read
// on while its output is taken, so the session must serve output between pieces of input.
TEST_F(SessionCommandsTest, LargePasteArrivesWholeThroughAnEchoingProgram) {
    auto id = open_bash();
    ASSERT_TRUE(write(id, "stty -echo; echo READY$((1+1)); cat\n"));
    ASSERT_TRUE(eventually([&] { return emitter_->output_has(id, "READY2"); }));
    std::string paste;
    for (int line = 0; paste.size() < (1u << 20); ++line) {
        std::string text = std::to_string(line) + ":";
        text.resize(99, static_cast<char>('a' + line % 26));
        paste += text + "\n";
    }
    ASSERT_TRUE(write(id, paste));
    auto echoed = [&] {
        auto out = emitter_->output(id);
        return without_cr(out.substr(out.find("READY2") + 6));
    };
    ASSERT_TRUE(
        eventually([&] { return echoed().size() >= paste.size() + 1; }, std::chrono::seconds(60)))
        << echoed().size() << " of " << paste.size();
    EXPECT_EQ(echoed(), "\n" + paste);
}

// A shell that never reads its input, a paste it will never take and a full command channel
// behind it: Close still ends the session at once.
TEST_F(SessionCommandsTest, CloseGetsThroughBehindInputTheShellNeverReads) {
    auto id = open_bash();
    auto pid_text = ask(id, "$$", "pid");
    ASSERT_FALSE(pid_text.empty());
    ASSERT_TRUE(write(id, "stty -icanon -echo; echo READY$((1+1)); sleep 300\n"));
    ASSERT_TRUE(eventually([&] { return emitter_->output_has(id, "READY2"); }));
    ASSERT_TRUE(write(id, std::string(384 << 10, 'p')));
    // The writes and then the close on one strand: every write has asked for the supervisor
    // lock, and those beyond the channel's room wait, before the close asks for it.
    auto strand = boost::asio::make_strand(rt_.executor());
    std::vector<std::shared_ptr<Answer>> writes;
    for (std::size_t i = 0; i < session::kSessionCommandCapacity + 8; ++i) {
        writes.push_back(std::make_shared<Answer>());
        runtime::spawn(strand, write_and_answer(state_.supervisor, id, 'w', writes.back()));
    }
    auto closed = std::make_shared<std::atomic<bool>>(false);
    runtime::spawn(strand,
                   [](app::SharedSupervisor sup, std::string sid,
                      std::shared_ptr<std::atomic<bool>> done) -> runtime::Task<void> {
                       co_await close_session(sup, sid);
                       *done = true;
                   }(state_.supervisor, id, closed));
    ASSERT_TRUE(eventually([&] { return closed->load(); }));
    EXPECT_TRUE(eventually([&] {
        auto s = emitter_->statuses(id);
        return std::find(s.begin(), s.end(), "Closed") != s.end();
    }));
    EXPECT_TRUE(eventually([&] { return process_gone(std::stoi(pid_text)); }));
    // Every write is answered once the session is gone; those that were still waiting for
    // room (the channel was full when the close came) learn that it closed.
    ASSERT_TRUE(eventually([&] {
        return std::all_of(writes.begin(), writes.end(),
                           [](auto& w) { return w->get().has_value(); });
    }));
    const auto still_waiting = std::count_if(writes.begin(), writes.end(), [](auto& w) {
        return w->get() == "Failed to send write command: channel closed";
    });
    EXPECT_GE(still_waiting, 1);
}

// The reply as the page receives it, through the command table.
class SessionRepliesTest : public testing::CommandFixture {
protected:
    void prepare(Builder& builder) override {
        state_ = std::make_shared<app::AppState>(
            app::AppState::from(app::AppSupervisor::create_in(root_ / "config")));
        builder.manage(state_);
    }
    std::shared_ptr<app::AppState> state_;
};

TEST_F(SessionRepliesTest, ListSessionsWritesMembersInDeclarationOrder) {
    EXPECT_EQ(call("list_sessions").text(), "[]");
    {
        auto guard = rt_.block_on(state_->supervisor->lock());
        guard->insert_session_info({"s1", model::SessionKind::Ssh, "example.org", 2222, "me",
                                    model::SessionState::failed("no \"route\"")});
    }
    auto listed = call("list_sessions");
    ASSERT_TRUE(listed.ok) << listed.error;
    EXPECT_EQ(listed.text(), R"([{"id":"s1","kind":"ssh","host":"example.org","port":2222,)"
                             R"("username":"me","status":{"Failed":"no \"route\""}}])");
}

}  // namespace
}  // namespace nuvrel_app_lib
