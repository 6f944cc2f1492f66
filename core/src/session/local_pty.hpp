// A local shell on a pseudo terminal: shell choice, environment, shell integration,
// the pty itself, and the reader thread that turns its output into chunks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "json/result.hpp"
#include "runtime/channel.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::session {

// bash reports its directory with OSC 7 before every prompt.
inline constexpr std::string_view kBashPromptCommand =
    R"(printf '\033]7;file://%s%s\033\\' "$HOSTNAME" "$PWD")";

// pwsh keeps its own prompt and writes OSC 7 in front of it. On Linux the machine name comes
// from .NET (COMPUTERNAME is not set) and the path already begins with "/".
inline constexpr std::string_view kPwshPromptScript =
    R"($__origPrompt = if (Test-Path Function:\prompt) { ${Function:prompt} } else { { "PS $($executionContext.SessionState.Path.CurrentLocation)$('>' * ($nestedPromptLevel + 1)) " } }; function global:prompt { $p = $pwd.Path.Replace('\','/'); [Console]::Write([char]27 + ']7;file://' + [Environment]::MachineName + $p + [char]27 + '\'); & $__origPrompt })";

// The most one chunk holds. The terminal hands out at most 4 KiB a read (often less), and
// each chunk costs a hand-over to the actor and a trip through the bus: during a flood the
// reader joins the reads that are there at once, up to this. It never waits for more: the
// terminal holds only a few KiB for its reader, so a reader that pauses stalls the shell, and
// one that keeps reading finds the next piece already there (a flood's chunks come out large).
inline constexpr std::size_t kPtyChunkSize = 128 * 1024;
// While the actor is behind (a chunk still waits for it), the reader joins no more than this
// before it hands it over: joining more gains nothing then, and each byte read ahead is one
// more that a keystroke's echo waits behind.
inline constexpr std::size_t kPtyJoinWhileBehind = 16 * 1024;
// Chunks waiting for the actor. A flood's bytes ahead of a keystroke's echo wait here too, so
// few: the shell's own blocking on its full terminal holds the rest.
inline constexpr std::size_t kPtyOutputCapacity = 2;
// The reader thread's name, as ps and debuggers show it.
inline constexpr const char* kPtyReaderThreadName = "pty reader";

// What the terminal had at once: 1 to kPtyChunkSize bytes, in the order read.
using PtyChunk = std::vector<std::uint8_t>;
using PtyOutputSender = runtime::Channel<PtyChunk>::Sender;
using PtyOutputReceiver = runtime::Channel<PtyChunk>::Receiver;

struct PtySpawnSpec {
    std::filesystem::path shell;
    std::vector<std::string> args;
    std::filesystem::path cwd;
    std::map<std::string, std::string> env;
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
};

// The controlling side of the pty; closing it hangs up the terminal.
class PtyMaster {
public:
    PtyMaster() = default;
    explicit PtyMaster(int fd) : fd_(fd) {}
    PtyMaster(PtyMaster&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    PtyMaster& operator=(PtyMaster&& other) noexcept;
    ~PtyMaster();

    // Error text on failure.
    std::optional<std::string> resize(std::uint16_t cols, std::uint16_t rows);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The shell process. The shell leads its own session, so its id is also its process group's.
class PtyChild {
public:
    struct Running {};
    struct Exited {
        int code;
    };
    struct Failed {
        std::string message;
    };
    using Status = std::variant<Running, Exited, Failed>;

    PtyChild() = default;
    explicit PtyChild(pid_t pid) : pid_(pid) {}
    PtyChild(PtyChild&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), exit_code_(other.exit_code_) {}
    PtyChild& operator=(PtyChild&& other) noexcept;
    // Kills what is left of the shell's session and reaps the shell, so nothing outlives the
    // terminal and the shell never stays a zombie.
    ~PtyChild();

    // Without waiting; once reaped the code is remembered.
    Status try_wait();
    // Kills every process of the shell's terminal session and reaps the shell.
    std::optional<std::string> kill();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
};

// Byte sink into the shell's input. Non-blocking: a shell that does not read its input must not
// hold a runtime thread, so a full pty makes the writer wait for room through `wait_writable`.
class PtyWriter {
public:
    PtyWriter() = default;
    explicit PtyWriter(int fd) : fd_(fd) {}
    PtyWriter(PtyWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    PtyWriter& operator=(PtyWriter&& other) noexcept;
    ~PtyWriter();

    // Writes what fits now; returns bytes written (0 when full) or the OS error text.
    std::variant<std::size_t, std::string> write_some(std::span<const std::uint8_t> data);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The reader thread and the pipe that stops it. Destroying it stops the thread (even while the
// terminal stays open) and waits for it, so the thread never outlives what it posts into.
class PtyReader {
public:
    PtyReader() = default;
    PtyReader(int stop_fd, std::thread thread) : stop_fd_(stop_fd), thread_(std::move(thread)) {}
    PtyReader(PtyReader&& other) noexcept
        : stop_fd_(std::exchange(other.stop_fd_, -1)), thread_(std::move(other.thread_)) {}
    // No assignment: joining the old thread there could wait on a reader whose receiver is
    // still alive (a pty's fields are assigned in order, the reader before the output).
    PtyReader& operator=(PtyReader&&) = delete;
    ~PtyReader();

private:
    int stop_fd_ = -1;
    std::thread thread_;
};

struct LocalPty {
    PtyMaster master;
    PtyChild child;
    PtyWriter writer;
    // Before `output`, so it is destroyed after it: a reader waiting for room in a full channel
    // is released by the receiver's end before the join.
    PtyReader reader;
    PtyOutputReceiver output;
};

// A started shell, or the error text to show.
using PtyResult = json::Result<LocalPty, std::string>;

PtyResult open_local_pty(std::uint16_t cols, std::uint16_t rows,
                         std::optional<std::string> shell_path,
                         std::optional<std::string> working_dir,
                         std::map<std::string, std::string> env_overrides);

std::filesystem::path resolve_default_shell();
std::optional<std::filesystem::path> which_in_path(const std::string& name);
PtySpawnSpec build_pty_spawn_spec(const std::filesystem::path& shell, std::filesystem::path cwd,
                                  std::uint16_t cols, std::uint16_t rows);
PtyResult spawn_local_pty(PtySpawnSpec spec);

// Body of the reader thread: chunks of at most 4096 bytes, blocking while the channel is full.
// Stops at end of output, on a read error, when `stop_fd` becomes readable, once the shell
// (`exit_fd`, a pidfd, or -1) has exited and its output is read, or when the receiving end is
// gone.
void read_pty_output(int fd, int stop_fd, int exit_fd, PtyOutputSender sender);

std::optional<std::string> kill_local_shell(LocalPty& pty);

// Host and user recorded for every local session: HOSTNAME, else the kernel's host name, else
// "localhost"; USER, else USERNAME, else "local". A set variable is used even when empty.
struct LocalIdentity {
    std::string host;
    std::string user;
};
LocalIdentity local_identity();

}  // namespace nuvrel_core::session
