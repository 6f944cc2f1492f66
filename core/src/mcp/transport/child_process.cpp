/*
 * Runs a server program as a child process in its own process group and exchanges lines with it
 * over pipes. The constructor returns only once the program has started or throws the reason it
 * could not. After that, write_line and read_line work against a deadline and empty stderr along
 * the way, so a talkative child does not block on a full pipe. Exit handling goes through reap,
 * which records the status once; kill_group relies on that record to avoid signalling a pid that
 * is no longer ours. take_descriptors hands the pipes to the caller while this object keeps charge
 * of the process itself.
 */
#include "mcp/transport/child_process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "mcp/transport/descendant_reaper.hpp"
#include "posix/poll_timeout.hpp"

extern char** environ;

namespace nuvrel_core::mcp {
namespace {

using Clock = std::chrono::steady_clock;

// Takes the error as an argument because clean-up calls made before the throw may overwrite errno.
[[noreturn]] void throw_errno(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// The regular-file test matters because a directory can pass the X_OK check too.
bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Resolved in the parent: after fork only async-signal-safe calls may run.
std::string resolve_program(const ChildSpec& spec) {
    if (spec.program.empty()) throw_errno(ENOENT, "empty program name");
    if (spec.program.find('/') != std::string::npos) return spec.program;
    std::string path_var;
    // The loop does not stop at a match, so the last PATH in `spec.env` counts. An empty one falls
    // back to this process's PATH.
    for (const auto& [key, value] : spec.env) {
        if (key == "PATH") path_var = value;
    }
    if (path_var.empty()) {
        const char* p = std::getenv("PATH");
        path_var = p ? p : "/usr/local/bin:/usr/bin:/bin";
    }
    std::size_t start = 0;
    // The `<=` lets a trailing colon count as an empty entry, meaning the current directory: for
    // "/bin:" the first turn takes "/bin" and sets start to 5, equal to the size, and the second
    // turn yields ".".
    while (start <= path_var.size()) {
        std::size_t end = path_var.find(':', start);
        if (end == std::string::npos) end = path_var.size();
        std::string dir = path_var.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + spec.program;
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    throw_errno(ENOENT, "program not found on PATH: " + spec.program);
}

// Inherited entries whose key the spec also sets are dropped before the spec's own are added,
// because a duplicate key would leave it to the child which value it sees.
std::vector<std::string> build_environment(const ChildSpec& spec) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [k, v] : spec.env) {
            if (k == key) replaced = true;
        }
        if (!replaced) out.emplace_back(entry);
    }
    for (const auto& [k, v] : spec.env)
        out.push_back(k + "=" + v);
    return out;
}

void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

// Strings, argv and envp are all built before the fork, since allocating in the child is not
// allowed there. The pointer arrays borrow from `arg_strings` and `env_strings`, which must not
// change once the pointers are taken.
ChildProcess::ChildProcess(const ChildSpec& spec) {
    const std::string program = resolve_program(spec);
    std::vector<std::string> arg_strings;
    // argv[0] is the name as configured, while execve gets the resolved path.
    arg_strings.push_back(spec.program);
    arg_strings.insert(arg_strings.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : arg_strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = build_environment(spec);
    std::vector<char*> envp;
    for (auto& e : env_strings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* cwd = spec.working_dir ? spec.working_dir->c_str() : nullptr;
    const bool reaped = spec.end_descendants_with_it;

    // The status pipe reports a failed start: its write end is close-on-exec, so a successful exec
    // closes it without a byte, and a failure sends the errno through it first.
    int in_pipe[2], out_pipe[2], err_pipe[2], status_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw_errno(errno, "pipe");
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(in_pipe[0]), ::close(in_pipe[1]);
        throw_errno(err, "pipe");
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(in_pipe[0]), ::close(in_pipe[1]), ::close(out_pipe[0]), ::close(out_pipe[1]);
        throw_errno(err, "pipe");
    }
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        int err = errno;
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            ::close(fd);
        throw_errno(err, "pipe");
    }

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1],
                       status_pipe[0], status_pipe[1]})
            ::close(fd);
        throw_errno(err, "fork");
    }
    if (pid == 0) {
        // Child: async-signal-safe calls only.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever arrive; a
        // changed parent pid reveals that case.
        if (::getppid() != parent) ::_exit(127);
        // A signal mask survives fork and exec, so a server started from a thread with blocked
        // signals would otherwise ignore SIGTERM.
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the forked child has one thread
        ::signal(SIGPIPE, SIG_DFL);
        // dup2 clears close-on-exec on the copies, so 0, 1 and 2 stay open across the exec while
        // the original pipe ends close.
        if (::dup2(in_pipe[0], 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0) {
            int err = errno;
            (void)!::write(status_pipe[1], &err, sizeof err);
            ::_exit(127);
        }
        // Descriptors the parent opened without O_CLOEXEC must not leak into the server.
        ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
        // The range call marks descriptors instead of closing them, so the status pipe can still
        // carry an error from here on.
        if (cwd && ::chdir(cwd) != 0) {
            int err = errno;
            (void)!::write(status_pipe[1], &err, sizeof err);
            ::_exit(127);
        }
        if (reaped) run_under_reaper(program.c_str(), argv.data(), envp.data(), status_pipe[1]);
        ::execve(program.c_str(), argv.data(), envp.data());
        int err = errno;
        (void)!::write(status_pipe[1], &err, sizeof err);
        ::_exit(127);
    }

    ::setpgid(pid, pid);  // also from here, so the group exists before any kill
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(status_pipe[1]);
    pid_ = pid;
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];

    // Blocks until the write end is closed or an errno arrives. This only works because the parent
    // closed its own copy above; otherwise a good start would never reach end of file.
    int child_err = 0;
    ssize_t n;
    do {
        n = ::read(status_pipe[0], &child_err, sizeof child_err);
    } while (n < 0 && errno == EINTR);
    ::close(status_pipe[0]);
    if (n == static_cast<ssize_t>(sizeof child_err)) {
        // The destructor does not run when a constructor throws, so the child must be collected
        // and the pipe ends closed by hand.
        reap(true);
        close_fd(in_fd_);
        close_fd(out_fd_);
        close_fd(err_fd_);
        throw_errno(child_err, "cannot start " + program);
    }

    // This affects only the parent's ends; the child's ends are separate open files and stay
    // blocking, as ordinary programs expect.
    set_nonblocking(in_fd_);
    set_nonblocking(out_fd_);
    set_nonblocking(err_fd_);
    // A negative result is tolerated: terminate then checks for the exit in short sleeps.
    pid_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

// Gives no grace period; call terminate first when the server should shut down in its own time.
// The kill also happens after take_descriptors, which leaves the process with this object.
ChildProcess::~ChildProcess() {
    close_fd(in_fd_);
    if (!reaped_) {
        kill_group(SIGKILL);
        reap(true);
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
    close_fd(pid_fd_);
}

// The signal from a broken pipe goes to the writing thread, so blocking it here and consuming it
// leaves other threads untouched. One that was already pending is not consumed, as it belongs to
// someone else. The result is that of write: possibly a short count, or -1 with errno set.
long write_without_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n;
    do {
        n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    const int saved = errno;
    if (n < 0 && saved == EPIPE && !was_pending) {
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            timespec zero{0, 0};
            ::sigtimedwait(&pipe_set, nullptr, &zero);
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    errno = saved;
    return static_cast<long>(n);
}

// The caller must close what it receives. Afterwards write_line returns false, and read_line gives
// only lines already buffered.
ChildDescriptors ChildProcess::take_descriptors() {
    ChildDescriptors d{in_fd_, out_fd_, err_fd_, pid_fd_};
    in_fd_ = out_fd_ = err_fd_ = pid_fd_ = -1;
    return d;
}

int ChildProcess::exit_code() const {
    if (WIFEXITED(wait_status_)) return WEXITSTATUS(wait_status_);
    // Follows the shell's convention: a child killed by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(wait_status_)) return 128 + WTERMSIG(wait_status_);
    return -1;
}

// The timeout covers the whole line, not each write. False can come after part of the line has
// gone out, so the stream may then end in the middle of a message.
bool ChildProcess::write_line(std::string_view line, std::chrono::milliseconds timeout) {
    if (in_fd_ < 0) return false;
    std::string data;
    data.reserve(line.size() + 1);
    data.append(line);
    data.push_back('\n');

    // A child that closed its input must not kill us with SIGPIPE: block it on this
    // thread for the write and swallow the one the write raised.
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    const auto deadline = Clock::now() + timeout;
    std::size_t off = 0;
    bool ok = true;
    while (off < data.size()) {
        ssize_t n = ::write(in_fd_, data.data() + off, data.size() - off);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The child is not reading; keep its output flowing so it cannot wedge on us.
            pollfd fds[2] = {{in_fd_, POLLOUT, 0}, {err_fd_, POLLIN, 0}};
            int wait = posix::poll_timeout_ms(deadline);
            if (wait == 0) {
                ok = false;
                break;
            }
            int r = ::poll(fds, err_fd_ >= 0 ? 2 : 1, wait);
            if (r > 0 && err_fd_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) drain_stderr();
            continue;
        }
        ok = false;
        break;
    }

    // A timeout also lands here without having raised a signal, hence the check before consuming
    // one.
    if (!ok && !was_pending) {
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            timespec zero{0, 0};
            ::sigtimedwait(&pipe_set, nullptr, &zero);
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return ok;
}

ReadResult ChildProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The buffer is searched before any read, as one chunk may hold several lines: "a\r\nb\n"
        // gives "a" now and "b" on the next call without polling.
        std::size_t nl = out_buf_.find('\n');
        if (nl != std::string::npos) {
            ReadResult r{ReadStatus::Line, out_buf_.substr(0, nl)};
            out_buf_.erase(0, nl + 1);
            if (!r.line.empty() && r.line.back() == '\r') r.line.pop_back();
            return r;
        }
        // The size limit applies only to text with no newline yet. An unfinished last line is not
        // handed out when the stream ends.
        if (out_fd_ < 0 || out_buf_.size() > max_line_bytes) return {ReadStatus::Closed, {}};

        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        int r = ::poll(fds, err_fd_ >= 0 ? 2 : 1, posix::poll_timeout_ms(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            return {ReadStatus::Closed, {}};
        }
        // Text received so far stays in the buffer, so a later call can complete the line.
        if (r == 0) return {ReadStatus::Timeout, {}};
        if (err_fd_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) drain_stderr();
        // A hang-up still leads to a read, because output written before the child exited may
        // remain in the pipe; only a read of 0 or a real error closes it.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char chunk[65536];
            ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
            if (n > 0) {
                out_buf_.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                close_fd(out_fd_);
            }
        }
    }
}

// Relies on `err_fd_` being non-blocking: the loop ends when the pipe is empty, and a blocking
// read would stall the caller.
void ChildProcess::drain_stderr() {
    char chunk[16384];
    for (;;) {
        ssize_t n = ::read(err_fd_, chunk, sizeof chunk);
        if (n > 0) {
            err_tail_.append(chunk, static_cast<std::size_t>(n));
            // Keeps the newest bytes: with a limit of 10 and 14 bytes held, the first 4 go.
            if (err_tail_.size() > stderr_tail_bytes)
                err_tail_.erase(0, err_tail_.size() - stderr_tail_bytes);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // An empty pipe stays open for later; at end of file the descriptor becomes -1, which
        // takes it out of the polls.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) close_fd(err_fd_);
        return;
    }
}

void ChildProcess::close_stdin() {
    close_fd(in_fd_);
}

bool ChildProcess::exited() {
    return reap(false);
}

// May be called repeatedly: once the child is collected it returns true without another waitpid,
// whose pid could by then belong to a different process. Without `block`, false means the child
// still runs.
bool ChildProcess::reap(bool block) {
    if (reaped_) return true;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            wait_status_ = status;
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            // Someone else reaped it (a SIGCHLD handler set to ignore); count it as gone.
            reaped_ = true;
            return true;
        }
        return false;
    }
}

void ChildProcess::kill_group(int sig) {
    if (reaped_ || pid_ <= 0) return;
    // A negative pid addresses the whole group, so helpers the server started in it are signalled
    // too; the single pid is the fallback.
    if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
}

// Closing stdin first lets a server that reads until end of file finish by itself. The return
// value is the raw wait status, to be decoded as exit_code does.
int ChildProcess::terminate(std::chrono::milliseconds grace) {
    close_stdin();
    if (!reaped_) {
        kill_group(SIGTERM);
        const auto deadline = Clock::now() + grace;
        while (!reap(false)) {
            int wait = posix::poll_timeout_ms(deadline);
            if (wait == 0) break;
            // A pidfd becomes readable when the process exits, so the wait ends at once. Without
            // it the loop sleeps at most 10 ms a turn, and less when under 10 ms of grace remain.
            if (pid_fd_ >= 0) {
                pollfd p{pid_fd_, POLLIN, 0};
                ::poll(&p, 1, wait);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, 10)));
            }
        }
        if (!reaped_) {
            kill_group(SIGKILL);
            reap(true);
        }
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
    return wait_status_;
}

}  // namespace nuvrel_core::mcp
