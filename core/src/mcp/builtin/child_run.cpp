#include "mcp/builtin/child_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "mcp/builtin/text.hpp"
#include "model/store.hpp"
#include "posix/poll_timeout.hpp"
#include "posix/unique_fd.hpp"

extern char** environ;

namespace nuvrel_core::mcp::builtin {
namespace {

using Clock = std::chrono::steady_clock;

using posix::UniqueFd;

ChildRunError error(ChildRunError::Kind kind, int err) {
    return {kind, model::os_error_text(err)};
}

// Reads what is there; false at end of stream (or a read error).
bool drain(UniqueFd& fd, MiddleTruncator& sink) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            sink.feed(std::string_view(buf, static_cast<std::size_t>(n)));
            if (static_cast<std::size_t>(n) < sizeof buf) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        fd.reset();
        return false;
    }
}

class Spawned {
public:
    ~Spawned() {
        // Never leave a zombie behind, whatever path got us here.
        if (pid_ > 0 && !reaped_) {
            ::kill(-pid_, SIGKILL);
            int status;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        }
    }
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace

json::Result<ChildRunResult, ChildRunError> run_child(const ChildRunRequest& request) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return json::unexpected(error(ChildRunError::Kind::Start, errno));
    UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
        return json::unexpected(error(ChildRunError::Kind::Start, errno));
    UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_text;
    argv_text.push_back(request.program);
    argv_text.insert(argv_text.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    Spawned child;
    int rc =
        ::posix_spawnp(&child.pid_, request.program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        child.pid_ = -1;
        return json::unexpected(error(ChildRunError::Kind::Start, rc));
    }
    out_w.reset();
    err_w.reset();
    ::fcntl(out_r.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(err_r.get(), F_SETFL, O_NONBLOCK);
    UniqueFd pid_fd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid_, 0)));
    if (pid_fd.get() < 0) return json::unexpected(error(ChildRunError::Kind::Wait, errno));

    MiddleTruncator out(request.keep), err(request.keep);
    const auto deadline = Clock::now() + request.timeout;
    bool exited = false;
    int status = 0;
    while (out_r.get() >= 0 || err_r.get() >= 0 || !exited) {
        int wait = posix::poll_timeout_ms(deadline);
        if (wait == 0) break;
        pollfd fds[3];
        int count = 0;
        int out_i = -1, err_i = -1, pid_i = -1;
        if (out_r.get() >= 0) fds[out_i = count++] = {out_r.get(), POLLIN, 0};
        if (err_r.get() >= 0) fds[err_i = count++] = {err_r.get(), POLLIN, 0};
        if (!exited) fds[pid_i = count++] = {pid_fd.get(), POLLIN, 0};
        int ready = ::poll(fds, static_cast<nfds_t>(count), wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return json::unexpected(error(ChildRunError::Kind::Wait, errno));
        }
        if (out_i >= 0 && fds[out_i].revents) drain(out_r, out);
        if (err_i >= 0 && fds[err_i].revents) drain(err_r, err);
        if (pid_i >= 0 && fds[pid_i].revents) {
            pid_t r;
            while ((r = ::waitpid(child.pid_, &status, WNOHANG)) < 0 && errno == EINTR) {}
            if (r < 0) return json::unexpected(error(ChildRunError::Kind::Wait, errno));
            if (r == child.pid_) exited = child.reaped_ = true;
        }
    }

    ChildRunResult result;
    if (!(exited && out_r.get() < 0 && err_r.get() < 0)) {
        // Time is up: the whole group goes, then the child is reaped. A program that
        // ended while something it started still held a pipe counts as timed out too.
        ::kill(-child.pid_, SIGKILL);
        if (!exited) {
            while (::waitpid(child.pid_, &status, 0) < 0 && errno == EINTR) {}
            child.reaped_ = true;
        }
        result.timed_out = true;
        return result;
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_code = 128 + WTERMSIG(status);
    result.stdout_text = out.finish();
    result.stderr_text = err.finish();
    return result;
}

}  // namespace nuvrel_core::mcp::builtin
