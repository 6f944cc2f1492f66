// The stdio transport against real child processes: the line server fixture (node) for
// the message edge cases, sh for the process edge cases.

#include "mcp/transport/stdio.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include "client_support.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "runtime/time.hpp"

namespace {

using namespace std::chrono_literals;
namespace json = nuvrel_core::json;
namespace rt = nuvrel_core::runtime;
using nuvrel_core::mcp::JsonRpcId;
using nuvrel_core::mcp::JsonRpcRequest;
using nuvrel_core::mcp::JsonRpcResponse;
using nuvrel_core::mcp::transport::StdioOptions;
using nuvrel_core::mcp::transport::StdioTransport;
using nuvrel_core::mcp::transport::StdioTransportError;
using Transport = std::unique_ptr<StdioTransport>;
using Answer = json::Result<JsonRpcResponse, StdioTransportError>;

// Collects what the concurrent send_hold tasks receive. The mutex guards got; done is atomic so
// that the test can poll it without taking the lock.
struct Held {
    std::mutex m;
    std::map<int64_t, JsonRpcResponse> got;
    // Counts finished tasks, failed ones included, so done == 3 alone does not prove three
    // responses. The test checks the size of got as well.
    std::atomic<int> done{0};
};

// Runs as a separate task, so several requests can wait at the same time. Both pointers must stay
// valid until done has been raised, which happens last, after the response is stored and the lock
// released.
rt::Task<void> send_hold(StdioTransport* t, int64_t id, Held* held) {
    auto r = co_await t->send_request(JsonRpcRequest::make(id, "hold"));
    if (r) {
        std::lock_guard lock(held->m);
        held->got.emplace(id, *r);
    }
    ++held->done;
}

// Lets plain test code drive the coroutine interface: the helpers block the test thread until the
// work on rt_ has finished. Tests that need several calls in flight use rt_.spawn directly.
class StdioTransportTest : public ::testing::Test {
protected:
    Transport spawn(const std::string& command, std::vector<std::string> args,
                    std::map<std::string, std::string> env = {}, StdioOptions options = {}) {
        // Spawning needs an executor, which the coroutine takes from the runtime it runs on. The
        // captures are references held in the temporary lambda; they stay valid because run
        // returns the result before the full expression ends.
        auto t = mcp_test::run(rt_, [&]() -> rt::Task<StdioTransport::SpawnResult> {
            co_return StdioTransport::spawn(co_await boost::asio::this_coro::executor, command,
                                            args, env, options);
        }());
        // A failed start is recorded here and gives a null transport, so callers must check it
        // before use. The error text is evaluated only when the expectation fails.
        EXPECT_TRUE(t) << t.error().display();
        return t ? std::move(*t) : nullptr;
    }
    // The mode is the fixture script's argument and selects how the server behaves.
    Transport line_server(const std::string& mode, StdioOptions options = {}) {
        return spawn(mcp_test::node_path(), {mcp_test::fixture("line_server.mjs").string(), mode},
                     {}, options);
    }
    Answer request(StdioTransport& t, int64_t id, std::string method) {
        return mcp_test::run(rt_, t.send_request(JsonRpcRequest::make(id, std::move(method))));
    }
    void close(StdioTransport& t) { rt_.block_on(t.close()); }

    // As a fixture member it outlives the transports, which are locals of the test bodies and are
    // destroyed first.
    rt::Runtime rt_{2};
};

TEST_F(StdioTransportTest, ResponsesFindTheirCallersInWhateverOrderTheyCome) {
    SKIP_WITHOUT_NODE();
    mcp_test::LineServerLog log;
    auto t = spawn(mcp_test::node_path(),
                   {mcp_test::fixture("line_server.mjs").string(), "out-of-order"},
                   {{"LINE_SERVER_LOG", log.path()}});
    ASSERT_TRUE(t);
    // The tasks write into this local, so the wait for done == 3 below is also what keeps it alive
    // long enough for them.
    Held held;
    for (int64_t id = 1; id <= 3; ++id)
        rt_.spawn(send_hold(t.get(), id, &held));
    // The release goes once the server holds all three.
    ASSERT_TRUE(mcp_test::eventually([&] { return log.count("hold") == 3; }));
    auto release = request(*t, 4, "release");
    ASSERT_TRUE(release) << release.error().display();
    // Three released requests confirm that the hold lines reached the server before this one.
    // Without the wait on the log, the release could overtake them, since the tasks run
    // concurrently with the test thread.
    EXPECT_EQ(json::to_string(*release->result), R"({"released":3})");
    ASSERT_TRUE(mcp_test::eventually([&] { return held.done == 3; }));
    std::lock_guard lock(held.m);
    ASSERT_EQ(held.got.size(), 3u);
    // Both the envelope and the payload must carry the caller's number, so a response handed to
    // the wrong caller is noticed even if its id looks right.
    for (auto& [id, resp] : held.got) {
        EXPECT_EQ(resp.id, JsonRpcId(id));
        EXPECT_EQ((*resp.result)["held"].as_i64(), id);
    }
    close(*t);
}

TEST_F(StdioTransportTest, AStringIdDoesNotAnswerTheNumberedRequest) {
    SKIP_WITHOUT_NODE();
    auto t = line_server("string-id", StdioOptions{300ms, 5s, nullptr});
    ASSERT_TRUE(t);
    auto start = std::chrono::steady_clock::now();
    auto r = request(*t, 7, "anything");
    ASSERT_FALSE(r);
    // A time-out and not connection_closed: an id of the wrong type leaves the request waiting but
    // does not end the connection.
    EXPECT_EQ(r.error(), StdioTransportError::timeout());
    EXPECT_EQ(r.error().display(), "응답 대기 타임아웃");
    EXPECT_LT(mcp_test::seconds_since(start), 5.0);
    // The late text id is discarded, and the transport still works for the next call.
    auto again = request(*t, 8, "anything");
    EXPECT_FALSE(again);
    close(*t);
}

TEST_F(StdioTransportTest, BytesThatAreNotUtf8BreakTheConnection) {
    SKIP_WITHOUT_NODE();
    auto t = line_server("bad-utf8");
    ASSERT_TRUE(t);
    auto start = std::chrono::steady_clock::now();
    auto first = request(*t, 1, "initialize");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), StdioTransportError::connection_closed());
    EXPECT_LT(mcp_test::seconds_since(start), 10.0);
    // The second request fails the same way, so the bad bytes end the whole connection and are not
    // merely skipped as one unreadable line.
    auto later = request(*t, 2, "initialize");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().display(), "연결이 닫혔습니다");
    close(*t);
}

// Nothing in this test takes notifications out of the queue. If the reader waited for room in it,
// the responses behind the flood would not be reached and the requests would fail.
TEST_F(StdioTransportTest, NotificationsBeyondTheQueueDoNotStallResponses) {
    SKIP_WITHOUT_NODE();
    auto t = line_server("flood");
    ASSERT_TRUE(t);
    for (int64_t id = 1; id <= 3; ++id) {
        auto r = request(*t, id, "initialize");
        ASSERT_TRUE(r) << "request " << id << ": " << r.error().display();
        EXPECT_EQ(r->id, JsonRpcId(id));
    }
    // Exactly the capacity: the queue filled up and what came beyond it was not kept.
    EXPECT_EQ(t->pending_notifications(), nuvrel_core::mcp::transport::kStdioQueueCapacity);
    close(*t);
}

// A server that stops reading: the lines of one caller wait in a bounded outbox (the caller
// waits for room beyond it), and once the server reads again every line arrives whole, in the
// order sent, lines cut by a full pipe included.
TEST_F(StdioTransportTest, AServerThatStopsReadingHoldsTheCallerBackAndLosesNothing) {
    SKIP_WITHOUT_NODE();
    // Must stay well above the queue capacity plus the few lines the pipe takes, or the caller
    // would finish without having to wait.
    constexpr int kNotes = 100;
    mcp_test::LineServerLog log;
    auto t =
        spawn(mcp_test::node_path(), {mcp_test::fixture("line_server.mjs").string(), "stalled"},
              {{"LINE_SERVER_LOG", log.path()}});
    ASSERT_TRUE(t);
    std::atomic<int> sent{0};
    std::atomic<bool> answered{false};
    // With 40 KiB of padding, a pipe of the usual 64 KiB on Linux holds one line and part of the
    // next, which forces a write to stop in the middle of a line.
    const std::string pad(40 * 1024, 'x');
    // Captures nothing and receives pointers as parameters, because parameters are copied into the
    // coroutine's frame. The objects behind them must outlive the task.
    auto caller = [](StdioTransport* t, const std::string* pad, std::atomic<int>* sent,
                     std::atomic<bool>* answered) -> rt::Task<void> {
        for (int n = 0; n < kNotes; ++n) {
            auto note = nuvrel_core::mcp::JsonRpcNotification::make(
                "notifications/note", json::JsonValue::object({{"n", n}, {"pad", *pad}}));
            // A refused notification ends the task with answered still false, and sent counts the
            // accepted ones only.
            if (!co_await t->send_notification(std::move(note))) co_return;
            ++*sent;
        }
        // Goes out after the notifications from the same task, so it is expected as the last line
        // in the log, at index 100.
        auto r = co_await t->send_request(JsonRpcRequest::make(1, "resources/list"));
        *answered = static_cast<bool>(r);
    };
    rt_.spawn(caller(t.get(), &pad, &sent, &answered));
    const auto capacity = nuvrel_core::mcp::transport::kStdioQueueCapacity;
    ASSERT_TRUE(mcp_test::eventually([&] { return t->queued_lines() == capacity; }));
    // What the pipe took (a line or two) and the full outbox; the rest waits.
    EXPECT_LE(sent.load(), static_cast<int>(capacity) + 3);
    EXPECT_EQ(log.count("notifications/note"), 0u);

    // The signal is held back until a notification from the server has come in, which shows that
    // the server is up and running its own code.
    ASSERT_TRUE(mcp_test::eventually([&] { return t->pending_notifications() == 1; }));
    ASSERT_EQ(::kill(t->pid(), SIGUSR1), 0);
    ASSERT_TRUE(mcp_test::eventually([&] { return answered.load(); }, 60s));
    EXPECT_EQ(sent.load(), kNotes);
    // The log has one message per line, so the line index doubles as the expected n. A lost,
    // repeated or reordered line shifts the numbers, and a torn one fails to parse or has padding
    // of the wrong size.
    std::ifstream in(log.path());
    int expected = 0;
    for (std::string line; std::getline(in, line); ++expected) {
        auto message = json::parse(line);
        ASSERT_TRUE(message) << "line " << expected << " arrived broken";
        if (expected == kNotes) {
            EXPECT_EQ((*message)["method"].string_or_empty(), "resources/list");
            continue;
        }
        EXPECT_EQ((*message)["params"]["n"].as_i64(), expected);
        EXPECT_EQ((*message)["params"]["pad"].string_or_empty().size(), pad.size());
    }
    // 100 notifications and the request make 101 lines; this also catches a log that ends early,
    // which the loop alone would accept.
    EXPECT_EQ(expected, kNotes + 1);
    EXPECT_EQ(t->queued_lines(), 0u);
    close(*t);
}

TEST_F(StdioTransportTest, RequestsFromTheServerAreAnswered) {
    SKIP_WITHOUT_NODE();
    auto t = line_server("asks");
    ASSERT_TRUE(t);
    auto r = mcp_test::run(rt_, t->send_request(JsonRpcRequest::make(
                                    1, "tools/call", json::JsonValue::object({{"name", "x"}}))));
    ASSERT_TRUE(r) << r.error().display();
    // The server returns the answers it got as JSON text inside its own result, so that text has
    // to be parsed a second time. The order is that of its questions.
    auto answers = json::parse(*mcp_test::element((*r->result)["content"], 0)["text"].as_string());
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), 3u);
    EXPECT_EQ(json::to_string(mcp_test::element(*answers, 0)["result"]), "{}");  // ping
    EXPECT_EQ(json::to_string(mcp_test::element(*answers, 1)["result"]),
              R"({"roots":[]})");                                                 // roots/list
    EXPECT_EQ(mcp_test::element(*answers, 2)["error"]["code"].as_i64(), -32601);  // anything else
    close(*t);
}

TEST_F(StdioTransportTest, CarriageReturnsAndBlankLinesAreSkipped) {
    SKIP_WITHOUT_NODE();
    auto t = line_server("crlf");
    ASSERT_TRUE(t);
    // The second round shows that leftovers of the first, such as a blank line, do not upset the
    // next response.
    for (int64_t id = 1; id <= 2; ++id) {
        auto r = request(*t, id, "resources/list");
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_TRUE(r->result);
    }
    close(*t);
}

TEST_F(StdioTransportTest, AServerThatExitsFailsWaitingRequestsAtOnce) {
    SKIP_WITHOUT_NODE();
    auto t = line_server("exit");
    ASSERT_TRUE(t);
    auto start = std::chrono::steady_clock::now();
    auto r = request(*t, 1, "initialize");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), StdioTransportError::connection_closed());
    EXPECT_LT(mcp_test::seconds_since(start), 10.0);
    close(*t);  // the loop already ended: close still reaps
    // The process id can still be read after close, which is needed to check that the child is
    // gone.
    EXPECT_TRUE(mcp_test::process_gone(t->pid()));
}

TEST_F(StdioTransportTest, CloseEndsTheInputThenKillsAServerThatStaysAfterFiveSeconds) {
    SKIP_WITHOUT_NODE();
    struct Case {
        const char* mode;
        double min_seconds, max_seconds;
    };
    // The limits tell the two ways of ending apart: 4.0 lies below the five-second wait, so a
    // "plain" server that had to be killed would fail, and 4.9 shows that "ignore-eof" was given
    // its time, with a little slack for the clock.
    for (const Case& c : {Case{"plain", 0.0, 4.0}, Case{"ignore-eof", 4.9, 8.0}}) {
        SCOPED_TRACE(c.mode);
        auto t = line_server(c.mode);
        ASSERT_TRUE(t);
        ASSERT_TRUE(request(*t, 1, "initialize"));
        const int pid = t->pid();
        auto start = std::chrono::steady_clock::now();
        close(*t);
        const double took = mcp_test::seconds_since(start);
        EXPECT_GE(took, c.min_seconds);
        EXPECT_LT(took, c.max_seconds);
        EXPECT_TRUE(mcp_test::process_gone(pid));
        // After close a request must come back with an error instead of waiting for a reply.
        auto after = request(*t, 2, "initialize");
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error(), StdioTransportError::connection_closed());
    }
}

TEST_F(StdioTransportTest, DroppingTheTransportKillsTheChild) {
    // exec replaces the shell with sleep, so the process id belongs to the sleeping process itself
    // and no grandchild is left behind when it is killed.
    auto t = spawn("sh", {"-c", "exec sleep 300"});
    ASSERT_TRUE(t);
    const int pid = t->pid();
    t.reset();
    EXPECT_TRUE(mcp_test::process_gone(pid));
}

TEST_F(StdioTransportTest, SpawnFailuresNameTheCommandAndTheSystemError) {
    // The exact message expected below has the command but not this argument, so arguments, which
    // may hold secrets, stay out of error texts.
    std::vector<std::string> args{"--secret-arg"};
    std::map<std::string, std::string> env;
    // Calls the transport directly because the fixture's own helper would record the expected
    // failure as a test failure.
    auto r = mcp_test::run(rt_, [&]() -> rt::Task<StdioTransport::SpawnResult> {
        co_return StdioTransport::spawn(co_await boost::asio::this_coro::executor,
                                        "/nonexistent/mcp-server", args, env);
    }());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "프로세스 시작 실패: /nonexistent/mcp-server: 파일이나 폴더가 없습니다 (os error 2)");
}

TEST_F(StdioTransportTest, EnvironmentEntriesReplaceInheritedOnesForTheChildOnly) {
    ::setenv("NUVREL_TEST_INHERITED", "parent", 1);
    // The shell reads a line before it answers, so the response cannot arrive ahead of the request
    // it belongs to. The sleep keeps the output open after the answer.
    const std::string answer =
        R"(read line; printf '{"jsonrpc":"2.0","id":1,"result":{"a":"%s","b":"%s","c":"%s"}}\n')"
        R"( "$NUVREL_TEST_INHERITED" "$NUVREL_TEST_ADDED" "$PATH_KEPT"; sleep 5)";
    // ${PATH:+yes} gives yes only if PATH is set and not empty, which shows that variables not
    // named in the map are still inherited.
    auto t = spawn("sh", {"-c", "PATH_KEPT=${PATH:+yes}; " + answer},
                   {{"NUVREL_TEST_INHERITED", "child"}, {"NUVREL_TEST_ADDED", "v=1 two"}});
    ASSERT_TRUE(t);
    auto r = request(*t, 1, "x");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(json::to_string(*r->result), R"({"a":"child","b":"v=1 two","c":"yes"})");
    EXPECT_STREQ(::getenv("NUVREL_TEST_INHERITED"), "parent");
    t.reset();
}

// The child is started with a parent-death signal: killing the program kills it too.
TEST(StdioTransportLifetime, NoChildOutlivesAKilledProgram) {
    // Carries the server's process id from the forked program back to the test, which has no other
    // way to learn it.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // A forked process has only the thread that called fork, so this test uses no fixture
        // runtime and gives the program its own io_context, which it does not run. Spawning works
        // without that.
        boost::asio::io_context io;
        auto t = StdioTransport::spawn(io.get_executor(), "sh", {"-c", "exec sleep 300"}, {});
        // On a failed start -1 is sent, so the test fails on the number instead of waiting for a
        // report. The program then pauses with the transport alive, so its destructor cannot be
        // what ends the server.
        int pid = t ? (*t)->pid() : -1;
        (void)!::write(report[1], &pid, sizeof pid);
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    int server = -1;
    // The test has closed its own write end by now, so if the program dies early this read ends
    // with 0 bytes instead of blocking.
    ASSERT_EQ(::read(report[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    ::close(report[0]);
    ASSERT_GT(server, 0);
    // The server must be seen alive first, or finding it gone later would prove nothing.
    EXPECT_FALSE(mcp_test::process_gone(server));
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    // Polled because the server is not a child of the test and cannot be waited for, and its end
    // follows the program's death with some delay.
    EXPECT_TRUE(mcp_test::eventually([&] { return mcp_test::process_gone(server); }, 5s));
}

}  // namespace
