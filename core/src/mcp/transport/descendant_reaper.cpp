#include "mcp/transport/descendant_reaper.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace nuvrel_core::mcp {
namespace {

// How often the reaper collects orphans that ended while the program still runs.
constexpr int kCollectEveryMs = 1000;

void report_errno(int status_fd) {
    const int err = errno;
    (void)!::write(status_fd, &err, sizeof err);
}

// "/proc/self/task/<pid>/children", written without the allocating formatters.
void children_path(char (&out)[64]) {
    const char prefix[] = "/proc/self/task/";
    const char suffix[] = "/children";
    std::size_t at = 0;
    for (const char* p = prefix; *p; ++p)
        out[at++] = *p;
    char digits[16];
    int count = 0;
    for (auto pid = static_cast<unsigned long>(::getpid()); pid > 0 || count == 0; pid /= 10)
        digits[count++] = static_cast<char>('0' + pid % 10);
    while (count > 0)
        out[at++] = digits[--count];
    for (const char* p = suffix; *p; ++p)
        out[at++] = *p;
    out[at] = '\0';
}

// SIGKILL to every child the reaper has now, its re-parented orphans included.
void kill_children(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[4096];
    long pid = 0;
    bool in_number = false;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] >= '0' && buf[i] <= '9') {
                pid = pid * 10 + (buf[i] - '0');
                in_number = true;
            } else if (in_number) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
                pid = 0;
                in_number = false;
            }
        }
    }
    if (in_number) ::kill(static_cast<pid_t>(pid), SIGKILL);
    ::close(fd);
}

// Kills and reaps everything below the reaper. A killed child's own children come to the
// reaper in turn, so the loop runs until no child is left.
void end_all_descendants(pid_t program, int& program_status, bool& program_done) {
    char path[64];
    children_path(path);
    const timespec pause{0, 10'000'000};
    for (;;) {
        kill_children(path);
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(-1, &status, WNOHANG);
            if (done < 0 && errno == EINTR) continue;
            if (done < 0) return;  // ECHILD: nothing is left
            if (done == 0) break;
            if (done == program && !program_done) {
                program_status = status;
                program_done = true;
            }
        }
        ::nanosleep(&pause, nullptr);
    }
}

// Collects ended orphans while the program runs; true once the program itself has ended.
bool collect(pid_t program, int& program_status) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(-1, &status, WNOHANG);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        if (done == program) {
            program_status = status;
            return true;
        }
    }
}

[[noreturn]] void run_program(const char* program, char* const argv[], char* const envp[],
                              int status_fd) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Nothing is written to the program: it reads end of file at once.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, 0) < 0) {
        report_errno(status_fd);
        ::_exit(127);
    }
    ::close(null);
    ::execve(program, argv, envp);
    report_errno(status_fd);
    ::_exit(127);
}

}  // namespace

void run_under_reaper(const char* program, char* const argv[], char* const envp[], int status_fd) {
    // The end pipe, not the death of the forking thread, ends the reaper: a SIGKILL would leave
    // the descendants behind.
    ::prctl(PR_SET_PDEATHSIG, 0);
    // Its children are its own to wait for, whatever the caller did with SIGCHLD.
    struct sigaction wait_for_them {};
    wait_for_them.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &wait_for_them, nullptr);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        report_errno(status_fd);
        ::_exit(127);
    }
    const pid_t child = ::_Fork();
    if (child < 0) {
        report_errno(status_fd);
        ::_exit(127);
    }
    if (child == 0) run_program(program, argv, envp, status_fd);

    // The reaper holds nothing of the caller's but its end pipe: the program's output pipes see
    // their end when the program's tree has gone, and no other descriptor of the caller lives
    // on in it.
    ::syscall(SYS_close_range, 3u, ~0u, 0);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2) ::close(null);
    }
    const int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));

    int program_status = 0;
    bool program_done = false;
    while (!program_done) {
        pollfd fds[2] = {{0, POLLIN, 0}, {pid_fd, POLLIN, 0}};
        // Without a pidfd (old kernels) the program's end is seen at the next collection.
        const int ready = ::poll(fds, pid_fd >= 0 ? 2 : 1, pid_fd >= 0 ? kCollectEveryMs : 50);
        if (ready < 0 && errno != EINTR) break;
        program_done = collect(child, program_status);
        if (!program_done && ready > 0 && fds[0].revents != 0) break;  // the caller ended the call
    }
    end_all_descendants(child, program_status, program_done);
    if (WIFEXITED(program_status)) ::_exit(WEXITSTATUS(program_status));
    if (WIFSIGNALED(program_status)) ::_exit(128 + WTERMSIG(program_status));
    ::_exit(128 + SIGKILL);
}

}  // namespace nuvrel_core::mcp
