#include "session/local_pty.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "pty_fixture.hpp"

namespace nuvrel_core::session {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::read_until;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/nuvrel-pty-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    fs::path touch(const std::string& name) const {
        std::ofstream(path_ / name) << "#!/bin/sh\n";
        return path_ / name;
    }

private:
    fs::path path_;
};

void write_text(LocalPty& pty, const std::string& text) {
    std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(text.data()),
                                       text.size());
    while (!rest.empty()) {
        auto r = pty.writer.write_some(rest);
        ASSERT_TRUE(std::holds_alternative<std::size_t>(r));
        rest = rest.subspan(std::get<std::size_t>(r));
    }
}

std::optional<int> wait_exit(LocalPty& pty) {
    std::optional<int> code;
    eventually([&] {
        auto s = pty.child.try_wait();
        if (auto* e = std::get_if<PtyChild::Exited>(&s)) code = e->code;
        return code.has_value();
    });
    return code;
}

TEST(ShellIntegration, ChosenByLowerCasedFileStem) {
    struct Case {
        const char* shell;
        bool pwsh_args;
        bool prompt_command;
    };
    const Case cases[] = {
        {"/usr/bin/pwsh", true, false}, {"/opt/PWSH.EXE", true, false},
        {"/x/powershell", true, false}, {"/bin/bash", false, true},
        {"/c/Bash.exe", false, true},   {"/x/powershell_ise", false, false},
        {"/bin/zsh", false, false},     {"/usr/bin/fish", false, false},
        {"/bin/sh", false, false},      {"/x/bash-5", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell);
        auto spec = build_pty_spawn_spec(c.shell, "/tmp", 100, 30);
        EXPECT_EQ(spec.shell, fs::path(c.shell));
        EXPECT_EQ(spec.cwd, fs::path("/tmp"));
        EXPECT_EQ(spec.cols, 100);
        EXPECT_EQ(spec.rows, 30);
        if (c.pwsh_args) {
            ASSERT_EQ(spec.args.size(), 4u);
            EXPECT_EQ(spec.args[0], "-NoLogo");
            EXPECT_EQ(spec.args[1], "-NoExit");
            EXPECT_EQ(spec.args[2], "-Command");
            EXPECT_EQ(spec.args[3], kPwshPromptScript);
        } else {
            EXPECT_TRUE(spec.args.empty());
        }
        EXPECT_EQ(spec.env.count("PROMPT_COMMAND"), c.prompt_command ? 1u : 0u);
        EXPECT_EQ(spec.env.size(), c.prompt_command ? 1u : 0u);
    }
    EXPECT_EQ(kBashPromptCommand.size(), 52u);
}

TEST(ShellSearch, PathSearchAndDefaultOrder) {
    TempDir dir;
    fs::create_directories(dir.path() / "a");
    fs::create_directories(dir.path() / "b");
    auto pwsh = (dir.path() / "b" / "pwsh");
    std::ofstream(pwsh) << "";
    auto fake_shell = dir.touch("myshell");

    {
        // The login shell wins over a pwsh on the PATH; without $SHELL the passwd entry does.
        ScopedEnv path("PATH", (dir.path() / "a").string() + ":" + (dir.path() / "b").string());
        EXPECT_EQ(which_in_path("pwsh"), pwsh);
        EXPECT_EQ(which_in_path("nope"), std::nullopt);
        {
            ScopedEnv shell("SHELL", fake_shell.string());
            EXPECT_EQ(resolve_default_shell(), fake_shell);
        }
        ScopedEnv shell("SHELL", std::nullopt);
        EXPECT_NE(resolve_default_shell(), pwsh);
    }
    {
        ScopedEnv path("PATH", std::nullopt);
        EXPECT_EQ(which_in_path("pwsh"), std::nullopt);
        ScopedEnv shell("SHELL", fake_shell.string());
        EXPECT_EQ(resolve_default_shell(), fake_shell);
    }
    {
        // A $SHELL that does not exist falls through to the passwd entry's shell.
        ScopedEnv path("PATH", (dir.path() / "a").string());
        ScopedEnv shell("SHELL", (dir.path() / "missing").string());
        auto chosen = resolve_default_shell();
        EXPECT_NE(chosen, dir.path() / "missing");
        EXPECT_TRUE(fs::exists(chosen)) << chosen;
    }
}

TEST(OpenLocalPty, MissingShellPathFailsWithItsText) {
    auto r = open_local_pty(80, 24, "/no/such/shell", std::nullopt, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "지정한 셸을 찾을 수 없습니다: /no/such/shell");

    PtySpawnSpec spec;
    spec.shell = "/no/such/sh";
    auto s = spawn_local_pty(spec);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(),
              "셸을 찾을 수 없습니다: /no/such/sh\n\n기본 셸이 설치되어 있는지 확인하세요.");
}

TEST(OpenLocalPty, EnvironmentEntriesExecCannotCarryAreRefused) {
    const std::string nul("a\0b", 3);
    struct Row {
        std::string name;
        std::string value;
        std::string error;
    };
    const Row rows[] = {
        {"", "x", "환경 변수 이름이 올바르지 않습니다: \"\""},
        {"A=B", "x", "환경 변수 이름이 올바르지 않습니다: \"A=B\""},
        {nul, "x", "환경 변수 이름이 올바르지 않습니다: \"" + nul + "\""},
        {"GOOD", nul, "환경 변수 GOOD의 값에 NUL 문자가 있습니다"},
    };
    for (const auto& row : rows) {
        auto r =
            open_local_pty(80, 24, "/bin/sh", std::nullopt, {{"FINE", "1"}, {row.name, row.value}});
        ASSERT_FALSE(r) << row.error;
        EXPECT_EQ(r.error(), row.error);
    }
}

// Out of descriptors: the text gives the system's reason, not advice for another platform.
TEST(OpenLocalPty, PtyFailureNamesTheSystemCause) {
    int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    PtySpawnSpec spec;
    spec.shell = "/bin/sh";
    auto r = spawn_local_pty(spec);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "PTY 생성 실패: 열린 파일이 너무 많습니다 (os error 24)");
}

TEST(OpenLocalPty, ExecFailureIsReportedNotHidden) {
    TempDir dir;
    auto not_exec = dir.path() / "plain";
    std::ofstream(not_exec) << "text";  // exists, but cannot be executed
    auto r = open_local_pty(80, 24, not_exec.string(), std::nullopt, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("셸 프로세스 spawn 실패: ", 0), 0u) << r.error();
}

TEST(OpenLocalPty, EnvironmentSizeAndDirectory) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());  // keeps the user's rc files out
    auto r = open_local_pty(91, 17, "/bin/bash", dir.path().string(),
                            {{"MY_VAR", "v 1"}, {"COLORTERM", "24bit"}});
    ASSERT_TRUE(r) << r.error();
    LocalPty& pty = *r;
    write_text(pty,
               "echo \"T=[$TERM] C=[$COLORTERM] M=[$MY_VAR]\"; stty size; pwd; "
               "echo \"P=[$PROMPT_COMMAND]\"; echo DONE-$((40+2))\n");
    std::string seen;
    ASSERT_TRUE(read_until(pty, seen, "DONE-42")) << seen;
    EXPECT_NE(seen.find("T=[xterm-256color] C=[24bit] M=[v 1]"), std::string::npos) << seen;
    EXPECT_NE(seen.find("17 91"), std::string::npos) << seen;
    EXPECT_NE(seen.find(fs::canonical(dir.path()).string()), std::string::npos) << seen;
    // The user's rc files may add to it; ours is there.
    EXPECT_NE(seen.find(std::string(kBashPromptCommand) + "]"), std::string::npos) << seen;
}

TEST(OpenLocalPty, OverrideReplacesIntegrationAndMissingDirFallsBackToHome) {
    TempDir home;
    ScopedEnv h("HOME", home.path().string());
    auto r = open_local_pty(80, 24, "/bin/bash", "/no/such/dir",
                            {{"PROMPT_COMMAND", "echo custom"}, {"TERM", "dumb"}});
    ASSERT_TRUE(r) << r.error();
    write_text(*r, "echo \"P=[$PROMPT_COMMAND] T=[$TERM]\"; pwd; echo END-$((1+1))\n");
    std::string seen;
    ASSERT_TRUE(read_until(*r, seen, "END-2")) << seen;
    EXPECT_NE(seen.find("P=[echo custom] T=[dumb]"), std::string::npos) << seen;
    EXPECT_NE(seen.find(fs::canonical(home.path()).string()), std::string::npos) << seen;
}

// A flood that waits in the terminal comes in chunks of several reads (the terminal hands out
// at most 4 KiB a read), none over the chunk size, nothing lost.
TEST(OpenLocalPty, AFloodComesInJoinedChunksAndExitCodeIsKept) {
    auto r = open_local_pty(80, 24, "/bin/sh", std::nullopt, {});
    ASSERT_TRUE(r) << r.error();
    write_text(*r, "head -c 300000 /dev/zero | tr '\\0' a; exit 7\n");
    // Not read until the reader waits for room (or is done): the rest of the flood then waits
    // in the terminal.
    ASSERT_TRUE(eventually(
        [&] { return r->output.size() >= kPtyOutputCapacity || r->output.is_closed(); }));
    std::size_t total_a = 0;
    std::size_t largest = 0;
    bool closed = eventually([&] {
        while (auto chunk = r->output.try_receive()) {
            EXPECT_GE(chunk->size(), 1u);
            EXPECT_LE(chunk->size(), kPtyChunkSize);
            largest = std::max(largest, chunk->size());
            total_a += std::count(chunk->begin(), chunk->end(), 'a');
        }
        return r->output.is_closed();
    });
    ASSERT_TRUE(closed);
    EXPECT_GE(total_a, 300000u);  // and the command line's echo
    EXPECT_GT(largest, 4096u);
    EXPECT_EQ(wait_exit(*r), 7);
}

// While its chunks wait for the actor, the reader reads little further ahead: what it holds
// then only lengthens the wait of a keystroke's echo behind it. Taken one at a time, each time
// two wait, the chunks stay small, though the terminal has tens of KiB waiting each time (a
// reader that joined them all made chunks of 64 to 128 KiB).
TEST(OpenLocalPty, AReaderWhoseChunksWaitReadsLittleAhead) {
    auto r = open_local_pty(80, 24, "/bin/sh", std::nullopt, {});
    ASSERT_TRUE(r) << r.error();
    write_text(*r, "yes aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n");
    constexpr std::size_t kTaken = 24;
    std::vector<std::size_t> sizes;
    while (sizes.size() < kTaken) {
        ASSERT_TRUE(eventually([&] { return r->output.size() >= 2; }));
        auto chunk = r->output.try_receive();
        ASSERT_TRUE(chunk);
        sizes.push_back(chunk->size());
    }
    // The first few were joined while nothing waited.
    std::vector<std::size_t> later(sizes.begin() + 3, sizes.end());
    std::sort(later.begin(), later.end());
    EXPECT_LE(later[later.size() / 2], 2 * kPtyJoinWhileBehind) << ::testing::PrintToString(sizes);
    kill_local_shell(*r);
}

// Every descriptor a shell holds names its own terminal: neither those the program opened with
// close-on-exec nor those a library opened without it reach the shell.
TEST(OpenLocalPty, TheShellHoldsOnlyItsTerminal) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    int leaky_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    int leaky_file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky_socket, 0);
    ASSERT_GE(leaky_file, 0);
    auto r = open_local_pty(80, 24, "/bin/bash", std::nullopt, {});
    ::close(leaky_socket);
    ::close(leaky_file);
    ASSERT_TRUE(r) << r.error();
    write_text(*r, "echo READY-$((20+1))\n");
    std::string seen;
    ASSERT_TRUE(read_until(*r, seen, "READY-21")) << seen;

    const fs::path fds = "/proc/" + std::to_string(r->child.pid()) + "/fd";
    std::vector<std::string> held;
    for (const auto& entry : fs::directory_iterator(fds)) {
        std::error_code ec;
        auto target = fs::read_symlink(entry.path(), ec);
        held.push_back(entry.path().filename().string() + " -> " + target.string());
        EXPECT_TRUE(target.string().starts_with("/dev/pts/")) << held.back();
    }
    EXPECT_GE(held.size(), 3u);
}

TEST(KillLocalShell, KillsTheWholeSessionAndReapsTheShell) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    auto r = open_local_pty(80, 24, "/bin/bash", std::nullopt, {});
    ASSERT_TRUE(r) << r.error();
    pid_t shell = r->child.pid();
    auto pidfile = dir.path() / "bg.pid";
    // A background job in a process group of its own and a foreground child.
    write_text(*r,
               "set -m; sleep 300 & echo $! > " + pidfile.string() + "; echo STARTED-$((1+1))\n");
    std::string seen;
    ASSERT_TRUE(read_until(*r, seen, "STARTED-2")) << seen;
    pid_t bg = 0;
    std::ifstream(pidfile) >> bg;
    ASSERT_GT(bg, 0);
    write_text(*r, "sleep 301\n");
    EXPECT_EQ(kill_local_shell(*r), std::nullopt);
    EXPECT_TRUE(testing::process_gone(shell));  // reaped, not a zombie
    EXPECT_TRUE(eventually([&] { return testing::process_dead(bg); }));
    EXPECT_TRUE(eventually([&] {
        while (r->output.try_receive()) {}
        return r->output.is_closed();
    }));
}

// Counted by name: a sanitizer's runtime may start threads of its own.
std::size_t reader_threads() {
    std::size_t count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name == kPtyReaderThreadName) ++count;
    }
    return count;
}

// Dropping the whole pty ends the shell, and its reader thread is gone before the drop returns,
// even while it waits for room in a full channel: it never outlives what it sends into.
TEST(ReadPtyOutput, EndsWithThePtyEvenWhileItsChannelIsFull) {
    auto r = open_local_pty(80, 24, "/bin/sh", std::nullopt, {});
    ASSERT_TRUE(r) << r.error();
    pid_t shell = r->child.pid();
    EXPECT_TRUE(eventually([] { return reader_threads() == 1; }));
    {
        LocalPty dropped = std::move(*r);
        write_text(dropped, "yes\n");
        ASSERT_TRUE(eventually([&] { return dropped.output.size() >= kPtyOutputCapacity; }));
    }
    EXPECT_EQ(reader_threads(), 0u);
    EXPECT_TRUE(testing::process_gone(shell));
}

}  // namespace
}  // namespace nuvrel_core::session
