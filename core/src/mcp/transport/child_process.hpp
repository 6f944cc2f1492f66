#pragma once

// A child process spoken to line by line over its standard input and output.
//
// Blocking and poll-based on purpose: the stdio transport and the tests both use it,
// and an asynchronous wrapper can take over the descriptors (stdin_fd / stdout_fd).

#include <sys/types.h>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvrel_core::mcp {

struct ChildSpec {
    // A bare name is looked up on PATH; a name with a slash is used as it is.
    std::string program;
    std::vector<std::string> args;
    // Added to (or replacing in) the environment the child inherits.
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> working_dir;
    // The program runs under a reaper of its own (mcp/transport/descendant_reaper.hpp): all it
    // starts, daemons too, ends when it ends or when the caller closes standard input, which
    // the program itself does not get (it reads /dev/null).
    bool end_descendants_with_it = false;
};

enum class ReadStatus { Line, Timeout, Closed };

// The descriptors of a started child, handed over to an asynchronous owner. Each is
// close-on-exec and non-blocking; -1 when not available (pidfd on old kernels).
struct ChildDescriptors {
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    int pidfd = -1;  // readable once the child has exited
};

// write(2) that reports a reader gone as EPIPE instead of raising SIGPIPE; -1 with
// errno set on failure, like write(2).
long write_without_sigpipe(int fd, const char* data, std::size_t size);

struct ReadResult {
    ReadStatus status = ReadStatus::Closed;
    std::string line;  // without its line feed (and without a carriage return before it)
};

class ChildProcess {
public:
    // Lines longer than this end the read as Closed rather than growing without bound.
    static constexpr std::size_t max_line_bytes = 64u * 1024u * 1024u;
    // The last bytes the child wrote to its standard error are kept for diagnostics.
    static constexpr std::size_t stderr_tail_bytes = 64u * 1024u;

    // Starts the child in its own process group with piped standard streams. The child
    // gets SIGKILL when the thread that started it ends (PR_SET_PDEATHSIG), so start it
    // from a thread that lives as long as the child should.
    // Throws std::system_error when the program cannot be found or started.
    explicit ChildProcess(const ChildSpec& spec);
    ~ChildProcess();  // kills the process group and reaps the child

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    int stdin_fd() const { return in_fd_; }
    int stdout_fd() const { return out_fd_; }

    // Writes the text and one line feed. False when the child no longer reads its input
    // or has not taken the bytes within `timeout`.
    bool write_line(std::string_view line,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Waits up to `timeout` for one whole line of standard output.
    ReadResult read_line(std::chrono::milliseconds timeout);

    // Closes the child's standard input (end of file for a reader of stdin).
    void close_stdin();

    // Gives up the descriptors to the caller, who closes them. The object still kills
    // and reaps the process; read_line / write_line cannot be used afterwards.
    ChildDescriptors take_descriptors();

    // SIGKILL to the process group, without waiting.
    void kill() { kill_group(SIGKILL); }
    // Waits until the child has exited (reaps it).
    void wait() { reap(true); }
    // After the child was reaped: its exit code, or 128 + the signal that ended it.
    int exit_code() const;

    // Asks the process group to end (SIGTERM), waits up to `grace`, then kills it.
    // Returns the wait status of the child (as waitpid gives it).
    int terminate(std::chrono::milliseconds grace);

    // True when the child has exited (it is reaped then).
    bool exited();

    std::string stderr_tail() const { return err_tail_; }

private:
    void drain_stderr();
    bool reap(bool block);
    void kill_group(int sig);

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int pid_fd_ = -1;
    std::string out_buf_;
    std::string err_tail_;
    bool reaped_ = false;
    int wait_status_ = 0;
};

}  // namespace nuvrel_core::mcp
