/*
 * Runs real child processes, mostly small `sh` scripts, through `ChildProcess` and checks its
 * line-based reads and writes, its stderr capture and its shutdown. Input goes in with
 * `write_line` and comes back through `read_line`, whose status separates a line, a time-out and a
 * closed output. The time-outs given to reads are generous upper bounds, while elapsed-time checks
 * prove that a call gave up well before the child would have ended by itself.
 */
#include "mcp/transport/child_process.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <system_error>
#include <thread>

#include "../support/eventually.hpp"

using namespace std::chrono_literals;
using nuvrel_core::mcp::ChildProcess;
using nuvrel_core::mcp::ChildSpec;
using nuvrel_core::mcp::ReadStatus;

namespace {

ChildSpec sh(std::string script) {
    return ChildSpec{"sh", {"-c", std::move(script)}, {}, std::nullopt};
}

}  // namespace

TEST(ChildProcess, EchoesLinesThroughCat) {
    ChildProcess child(ChildSpec{"cat", {}, {}, std::nullopt});
    ASSERT_TRUE(child.write_line("{\"a\":1}"));
    ASSERT_TRUE(child.write_line("두 번째 줄"));
    auto first = child.read_line(5s);
    auto second = child.read_line(5s);
    ASSERT_EQ(first.status, ReadStatus::Line);
    EXPECT_EQ(first.line, "{\"a\":1}");
    ASSERT_EQ(second.status, ReadStatus::Line);
    EXPECT_EQ(second.line, "두 번째 줄");
    // End of input makes `cat` exit, which closes its output, so the next read reports Closed
    // rather than Timeout.
    child.close_stdin();
    EXPECT_EQ(child.read_line(5s).status, ReadStatus::Closed);
}

TEST(ChildProcess, ReadTimesOutWhileChildIsSilent) {
    ChildProcess child(sh("sleep 30"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(child.read_line(100ms).status, ReadStatus::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ChildProcess, CarriageReturnBeforeLineFeedIsDropped) {
    // The doubled backslashes leave the escapes for the shell's `printf` to turn into CR and LF.
    ChildProcess child(sh("printf 'one\\r\\ntwo\\n'"));
    EXPECT_EQ(child.read_line(5s).line, "one");
    EXPECT_EQ(child.read_line(5s).line, "two");
    EXPECT_EQ(child.read_line(5s).status, ReadStatus::Closed);
}

TEST(ChildProcess, EnvironmentAdditionsReachTheChild) {
    ChildSpec spec = sh("echo \"$NUVREL_CHILD_TEST\"");
    spec.env.emplace_back("NUVREL_CHILD_TEST", "값 with spaces");
    ChildProcess child(spec);
    EXPECT_EQ(child.read_line(5s).line, "값 with spaces");
}

TEST(ChildProcess, StandardErrorIsKeptAndDoesNotBlockOutput) {
    // 200 KiB on stderr would fill the pipe if nobody drained it.
    ChildProcess child(sh("head -c 204800 /dev/zero | tr '\\0' x >&2; echo done"));
    auto r = child.read_line(10s);
    ASSERT_EQ(r.status, ReadStatus::Line);
    EXPECT_EQ(r.line, "done");
    // Far more than the tail holds was written, so its size must equal the cap exactly.
    EXPECT_EQ(child.stderr_tail().size(), ChildProcess::stderr_tail_bytes);
}

TEST(ChildProcess, MissingProgramThrows) {
    // A bare name is looked up on PATH and a name with a slash is not; both failures must surface
    // from the constructor.
    EXPECT_THROW(ChildProcess(ChildSpec{"nuvrel-no-such-program", {}, {}, std::nullopt}),
                 std::system_error);
    EXPECT_THROW(ChildProcess(ChildSpec{"/nonexistent/dir/prog", {}, {}, std::nullopt}),
                 std::system_error);
}

TEST(ChildProcess, WritingToAnExitedChildFailsWithoutSigpipe) {
    ChildProcess child(sh("exit 0"));
    EXPECT_EQ(child.read_line(5s).status, ReadStatus::Closed);
    // The output can reach its end before the exit is noticed, so this waits.
    ASSERT_TRUE(nuvrel_test_support::eventually([&] { return child.exited(); }, 5s));
    bool ok = true;
    for (int i = 0; i < 5 && ok; ++i)
        ok = child.write_line("ping");
    EXPECT_FALSE(ok);
}

TEST(ChildProcess, TerminateKillsAChildThatIgnoresSigterm) {
    ChildProcess child(sh("trap '' TERM; echo ready; while :; do sleep 1; done"));
    // Waiting for "ready" guarantees that the trap is installed before SIGTERM can arrive.
    ASSERT_EQ(child.read_line(5s).line, "ready");
    auto start = std::chrono::steady_clock::now();
    int status = child.terminate(200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // `status` is a raw wait status, so it needs the `WIF...` macros.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_TRUE(child.exited());
}

TEST(ChildProcess, TerminateLetsAPoliteChildExit) {
    ChildProcess child(ChildSpec{"cat", {}, {}, std::nullopt});
    int status = child.terminate(5s);
    // cat ends on end of input or on SIGTERM, whichever comes first.
    EXPECT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM));
}

TEST(ChildProcess, WriteGivesUpWhenTheChildStopsReading) {
    ChildProcess child(sh("sleep 30"));
    const std::string big(1 << 20, 'x');  // far more than a pipe holds
    auto start = std::chrono::steady_clock::now();
    // `sleep` never reads its input, so the pipe fills and the rest of the 1 MiB line cannot go
    // out.
    EXPECT_FALSE(child.write_line(big, 200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}
