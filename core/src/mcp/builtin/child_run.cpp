/*
 * Runs a program to its end or to a deadline, with one poll loop watching stdout, stderr and a
 * pidfd together. Each pipe drains into its own truncator, and the loop ends when both pipes are
 * closed and the exit is known, or when time runs out. The first outcome yields an exit code and
 * both texts; the second closes the reaper's standard input, waits and reports timed_out without
 * any output.
 */
#include "mcp/builtin/child_run.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "mcp/builtin/text.hpp"
#include "mcp/transport/child_process.hpp"
#include "model/store.hpp"
#include "posix/poll_timeout.hpp"
#include "posix/unique_fd.hpp"

namespace nuvrel_core::mcp::builtin {
namespace {

using Clock = std::chrono::steady_clock;

using mcp::ChildDescriptors;
using mcp::ChildProcess;
using mcp::ChildSpec;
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
            // A read shorter than the buffer has emptied the pipe for now; a full 65536 bytes may
            // have left more behind, so that case reads again.
            if (static_cast<std::size_t>(n) < sizeof buf) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // run_child takes a negative descriptor as a finished stream, so this reset ends the
        // polling of the pipe.
        fd.reset();
        return false;
    }
}

}  // namespace

json::Result<ChildRunResult, ChildRunError> run_child(const ChildRunRequest& request) {
    ChildSpec spec;
    spec.program = request.program;
    spec.args = request.args;
    spec.end_descendants_with_it = true;
    std::optional<ChildProcess> child;
    try {
        child.emplace(spec);
    } catch (const std::system_error& e) {
        return json::unexpected(error(ChildRunError::Kind::Start, e.code().value()));
    }
    // Closing the reaper's standard input ends the call and everything it started.
    const ChildDescriptors taken = child->take_descriptors();
    UniqueFd end_call(taken.stdin_fd), out_r(taken.stdout_fd), err_r(taken.stderr_fd),
        pid_fd(taken.pidfd);
    if (pid_fd.get() < 0) return json::unexpected(error(ChildRunError::Kind::Wait, ENOSYS));

    MiddleTruncator out(request.keep), err(request.keep);
    const auto deadline = Clock::now() + request.timeout;
    bool exited = false;
    // Exit and end of output are separate events: a descendant can hold a pipe open after the
    // program ends, and a program can close its output and run on.
    while (out_r.get() >= 0 || err_r.get() >= 0 || !exited) {
        int wait = posix::poll_timeout_ms(deadline);
        if (wait == 0) break;
        pollfd fds[3];
        int count = 0;
        int out_i = -1, err_i = -1, pid_i = -1;
        // Entries are packed, so positions shift: with stdout closed, stderr gets index 0 and the
        // pidfd index 1, while out_i stays -1.
        if (out_r.get() >= 0) fds[out_i = count++] = {out_r.get(), POLLIN, 0};
        if (err_r.get() >= 0) fds[err_i = count++] = {err_r.get(), POLLIN, 0};
        if (!exited) fds[pid_i = count++] = {pid_fd.get(), POLLIN, 0};
        int ready = ::poll(fds, static_cast<nfds_t>(count), wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return json::unexpected(error(ChildRunError::Kind::Wait, errno));
        }
        // Tests for any event, since a closed pipe may report POLLHUP without POLLIN and its end
        // is seen by reading.
        if (out_i >= 0 && fds[out_i].revents) drain(out_r, out);
        if (err_i >= 0 && fds[err_i].revents) drain(err_r, err);
        if (pid_i >= 0 && fds[pid_i].revents) exited = child->exited();
    }

    ChildRunResult result;
    if (!(exited && out_r.get() < 0 && err_r.get() < 0)) {
        // Time is up: the reaper kills the program and all it started, then ends itself.
        end_call.reset();
        child->wait();
        result.timed_out = true;
        return result;
    }
    result.exit_code = child->exit_code();
    result.stdout_text = out.finish();
    result.stderr_text = err.finish();
    return result;
}

}  // namespace nuvrel_core::mcp::builtin
