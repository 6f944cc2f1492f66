#include "session/local_pty.hpp"

#include "model/paths.hpp"
#include "posix/errno_text.hpp"
#include "posix/short_slice.hpp"
#include "session/bash_integration.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace nuvrel_core::session {

namespace fs = std::filesystem;

namespace {

std::string os_error_text(int err) {
    return posix::errno_text(err);
}

bool exists_entry(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(fs::symlink_status(p, ec)) && fs::exists(p, ec);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

std::optional<std::string> env_value(const char* name) {
    const char* v = ::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Every process of the terminal session the shell leads, the shell itself included. Jobs that bash
// put in process groups of their own belong to it too, so closing a session leaves no orphans.
std::vector<pid_t> session_members(pid_t sid) {
    std::vector<pid_t> members;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return members;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 0) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) continue;
        buf[n] = '\0';
        // Fields after the command name, which is in parentheses and may hold anything.
        const char* rp = std::strrchr(buf, ')');
        if (rp == nullptr) continue;
        char state = 0;
        int ppid = 0, pgrp = 0, session = 0;
        if (std::sscanf(rp + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) == 4 &&
            session == sid) {
            members.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(dir);
    return members;
}

// Closes every descriptor from `first` on, the child's side of a fork: async-signal-safe.
// `limit` is the descriptor table's size, read before the fork, for kernels without close_range.
void close_from(unsigned first, unsigned last, long limit) {
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0u) == 0) return;
    long end = std::min<long>(limit, static_cast<long>(last) + 1);
    for (long fd = first; fd < end; ++fd)
        ::close(static_cast<int>(fd));
}

int decode_wait_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 0;
}

}  // namespace

// ---- handles ----

PtyMaster& PtyMaster::operator=(PtyMaster&& other) noexcept {
    if (this != &other) {
        close_fd(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

PtyMaster::~PtyMaster() {
    close_fd(fd_);
}

std::optional<std::string> PtyMaster::resize(std::uint16_t cols, std::uint16_t rows) {
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    if (::ioctl(fd_, TIOCSWINSZ, &ws) != 0) return os_error_text(errno);
    return std::nullopt;
}

PtyChild& PtyChild::operator=(PtyChild&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0) kill();
        pid_ = std::exchange(other.pid_, -1);
        exit_code_ = other.exit_code_;
    }
    return *this;
}

PtyChild::~PtyChild() {
    // The terminal goes with its owner: what is left of the shell's session goes too.
    if (pid_ > 0) kill();
}

PtyChild::Status PtyChild::try_wait() {
    if (exit_code_) return Exited{*exit_code_};
    if (pid_ <= 0) return Failed{"no child process"};
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return Running{};
    if (r < 0) return Failed{os_error_text(errno)};
    exit_code_ = decode_wait_status(status);
    return Exited{*exit_code_};
}

std::optional<std::string> PtyChild::kill() {
    if (pid_ <= 0) return std::string("no child process");
    if (exit_code_) {
        // The shell is gone already; what it left in its session still goes.
        for (pid_t p : session_members(pid_))
            ::kill(p, SIGKILL);
        return std::nullopt;
    }
    std::optional<std::string> error;
    if (::kill(-pid_, SIGKILL) != 0 && ::kill(pid_, SIGKILL) != 0) error = os_error_text(errno);
    for (pid_t p : session_members(pid_))
        ::kill(p, SIGKILL);
    // SIGKILL cannot be caught, so the wait is short.
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        exit_code_ = decode_wait_status(status);
    } else if (!error) {
        error = os_error_text(errno);
    }
    return error;
}

PtyWriter& PtyWriter::operator=(PtyWriter&& other) noexcept {
    if (this != &other) {
        close_fd(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

PtyWriter::~PtyWriter() {
    close_fd(fd_);
}

std::variant<std::size_t, std::string> PtyWriter::write_some(std::span<const std::uint8_t> data) {
    if (data.empty()) return std::size_t{0};
    for (;;) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
        return os_error_text(errno);
    }
}

PtyReader::~PtyReader() {
    // Closing the write end makes the reader's end readable (end of file).
    close_fd(stop_fd_);
    if (thread_.joinable()) thread_.join();
}

// ---- shell choice ----

std::optional<fs::path> which_in_path(const std::string& name) {
    auto path = env_value("PATH");
    if (!path) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = path->find(':', start);
        std::string dir =
            path->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty entry means the current directory.
        fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
        if (exists_entry(candidate)) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

namespace {

std::optional<fs::path> passwd_shell() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
        result->pw_shell != nullptr && result->pw_shell[0] != '\0') {
        return fs::path(result->pw_shell);
    }
    return std::nullopt;
}

fs::path profile_folder_or_current() {
    return model::home_dir();
}

// An entry the environment block cannot carry as given: exec would cut it at the NUL or read
// the name differently at the "=".
std::optional<std::string> env_override_error(const std::map<std::string, std::string>& env) {
    for (const auto& [name, value] : env) {
        if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
            return "환경 변수 이름이 올바르지 않습니다: \"" + name + "\"";
        if (value.find('\0') != std::string::npos)
            return "환경 변수 " + name + "의 값에 NUL 문자가 있습니다";
    }
    return std::nullopt;
}

}  // namespace

// The user's login shell. pwsh runs only when a profile names it.
fs::path resolve_default_shell() {
    if (auto shell = env_value("SHELL"); shell && exists_entry(*shell)) return fs::path(*shell);
    if (auto entry = passwd_shell(); entry && exists_entry(*entry)) return *entry;
    if (exists_entry("/bin/bash")) return fs::path("/bin/bash");
    // Not checked here; the start reports it when it is missing.
    return fs::path("/bin/sh");
}

PtySpawnSpec build_pty_spawn_spec(const fs::path& shell, fs::path cwd, std::uint16_t cols,
                                  std::uint16_t rows) {
    std::string name = shell.stem().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    PtySpawnSpec spec;
    spec.shell = shell;
    spec.cwd = std::move(cwd);
    spec.cols = cols;
    spec.rows = rows;
    if (name == "pwsh" || name == "powershell") {
        spec.args = {"-NoLogo", "-NoExit", "-Command", std::string(kPwshPromptScript)};
    } else if (name == "bash") {
        spec.env.emplace("PROMPT_COMMAND", std::string(kBashPromptCommand));
    }
    return spec;
}

PtyResult open_local_pty(std::uint16_t cols, std::uint16_t rows,
                         std::optional<std::string> shell_path,
                         std::optional<std::string> working_dir,
                         std::map<std::string, std::string> env_overrides) {
    if (auto error = env_override_error(env_overrides)) return json::unexpected(std::move(*error));
    fs::path shell;
    if (shell_path && !shell_path->empty()) {
        if (!exists_entry(*shell_path))
            return json::unexpected("지정한 셸을 찾을 수 없습니다: " + *shell_path);
        shell = *shell_path;
    } else {
        shell = resolve_default_shell();
    }
    fs::path cwd;
    if (working_dir && !working_dir->empty() && exists_entry(*working_dir)) {
        cwd = *working_dir;
    } else {
        cwd = profile_folder_or_current();
    }
    PtySpawnSpec spec = build_pty_spawn_spec(shell, std::move(cwd), cols, rows);
    // The rc file of ours keeps the report alive through the user's rc files; an override of
    // PROMPT_COMMAND replaces the integration, so it then starts as usual.
    if (spec.env.count("PROMPT_COMMAND") != 0 && env_overrides.count("PROMPT_COMMAND") == 0) {
        if (auto rc = ensure_bash_integration_rc()) spec.args = {"--rcfile", rc->string()};
    }
    for (auto& [name, value] : env_overrides)
        spec.env.insert_or_assign(name, std::move(value));
    return spawn_local_pty(std::move(spec));
}

// ---- start ----

namespace {

// argv and envp laid out before fork: the child only calls async-signal-safe functions.
struct ExecImage {
    std::vector<std::string> strings_argv;
    std::vector<std::string> strings_env;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string cwd;  // empty: inherit

    void seal() {
        for (auto& s : strings_argv)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : strings_env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
    }
};

ExecImage build_exec_image(const PtySpawnSpec& spec) {
    ExecImage image;
    image.strings_argv.push_back(spec.shell.string());
    for (const auto& a : spec.args)
        image.strings_argv.push_back(a);

    // Inherited environment, then the two terminal variables, then the spawn request's own; a later name
    // replaces an earlier one. Names are case-sensitive here, as everywhere on Linux.
    std::vector<std::pair<std::string, std::string>> vars;
    auto set = [&vars](std::string name, std::string value) {
        for (auto& v : vars) {
            if (v.first == name) {
                v.second = std::move(value);
                return;
            }
        }
        vars.emplace_back(std::move(name), std::move(value));
    };
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        set(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    set("TERM", "xterm-256color");
    set("COLORTERM", "truecolor");
    for (const auto& [name, value] : spec.env)
        set(name, value);
    for (auto& [name, value] : vars)
        image.strings_env.push_back(name + "=" + value);

    // The directory: the requested one when it is a directory, else HOME as the child will see it, else
    // the process's own.
    fs::path cwd = spec.cwd;
    if (cwd.empty() || !exists_entry(cwd)) cwd = profile_folder_or_current();
    if (is_dir(cwd)) {
        image.cwd = fs::absolute(cwd).string();
    } else {
        for (const auto& [name, value] : vars) {
            if (name == "HOME" && is_dir(value)) image.cwd = value;
        }
    }
    image.seal();
    return image;
}

}  // namespace

PtyResult spawn_local_pty(PtySpawnSpec spec) {
    if (!exists_entry(spec.shell)) {
        return json::unexpected("셸을 찾을 수 없습니다: " + spec.shell.string() +
                                "\n\n기본 셸이 설치되어 있는지 확인하세요.");
    }
    // The system's own reason (out of descriptors, no free pty, no /dev/ptmx) says it all.
    auto pty_failure = [](int err) -> PtyResult {
        return json::unexpected("PTY 생성 실패: " + os_error_text(err));
    };

    // Both sides close-on-exec from the start, so no child another thread starts meanwhile can
    // keep the terminal open.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return pty_failure(errno);
    char slave_name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, slave_name, sizeof slave_name) != 0) {
        int err = errno;
        ::close(master);
        return pty_failure(err);
    }
    int slave = ::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        int err = errno;
        ::close(master);
        return pty_failure(err);
    }
    winsize ws{};
    ws.ws_col = spec.cols;
    ws.ws_row = spec.rows;
    ::ioctl(master, TIOCSWINSZ, &ws);

    ExecImage image = build_exec_image(spec);

    int exec_pipe[2];
    if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(slave);
        ::close(master);
        return json::unexpected("셸 프로세스 spawn 실패: " + os_error_text(err));
    }

    const long fd_limit = ::sysconf(_SC_OPEN_MAX);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Child: async-signal-safe calls only.
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        // The shell gets the terminal and nothing else, whatever the program (or a library in
        // it) opened without close-on-exec. The exec pipe closes itself at exec.
        const unsigned report = static_cast<unsigned>(exec_pipe[1]);
        if (report > 2) {
            close_from(3, report - 1, fd_limit);
            close_from(report + 1, ~0u, fd_limit);
        } else {
            close_from(3, ~0u, fd_limit);
        }
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD})
            // NOLINTNEXTLINE(concurrency-mt-unsafe): the forked child has one thread
            ::signal(sig, SIG_DFL);
        if (!image.cwd.empty()) (void)::chdir(image.cwd.c_str());
        ::execve(image.argv[0], image.argv.data(), image.envp.data());
        int err = errno;
        (void)::write(exec_pipe[1], &err, sizeof err);
        ::_exit(127);
    }
    int fork_err = errno;
    ::close(exec_pipe[1]);
    ::close(slave);
    if (pid < 0) {
        ::close(exec_pipe[0]);
        ::close(master);
        return json::unexpected("셸 프로세스 spawn 실패: " + os_error_text(fork_err));
    }
    // The pipe closes on a successful exec; otherwise the child reports errno.
    int exec_err = 0;
    ssize_t got;
    do {
        got = ::read(exec_pipe[0], &exec_err, sizeof exec_err);
    } while (got < 0 && errno == EINTR);
    ::close(exec_pipe[0]);
    PtyChild child(pid);
    if (got == static_cast<ssize_t>(sizeof exec_err)) {
        child.kill();
        ::close(master);
        return json::unexpected("셸 프로세스 spawn 실패: " + os_error_text(exec_err));
    }

    // Writer and reader share the master's open file description, hence both non-blocking.
    int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    int writer_fd = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
    if (writer_fd < 0) {
        int err = errno;
        ::close(master);
        return json::unexpected("PTY writer 획득 실패: " + os_error_text(err));
    }
    int reader_fd = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
    int stop_pipe[2] = {-1, -1};
    if (reader_fd < 0 || ::pipe2(stop_pipe, O_CLOEXEC) != 0) {
        int err = errno;
        if (reader_fd >= 0) ::close(reader_fd);
        ::close(writer_fd);
        ::close(master);
        return json::unexpected("PTY reader 획득 실패: " + os_error_text(err));
    }

    // Lets the reader end the output when the shell exits even though a job it left in the
    // background still holds the terminal open (-1 on kernels without pidfds).
    // (The C library's header for pidfd_open lacks C linkage, hence the raw call.)
    int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

    auto [sender, receiver] = runtime::Channel<PtyChunk>::create(kPtyOutputCapacity);
    PtyReader reader(stop_pipe[1], std::thread(read_pty_output, reader_fd, stop_pipe[0], exit_fd,
                                               std::move(sender)));

    LocalPty pty{PtyMaster(master), std::move(child), PtyWriter(writer_fd), std::move(reader),
                 std::move(receiver)};
    return pty;
}

void read_pty_output(int fd, int stop_fd, int exit_fd, PtyOutputSender sender) {
    ::pthread_setname_np(::pthread_self(), kPtyReaderThreadName);
    posix::ask_for_short_turns();
    std::vector<std::uint8_t> buf(kPtyChunkSize);
    std::size_t held = 0;  // read and not yet sent
    const auto send_held = [&] {
        const bool sent = sender.blocking_send(PtyChunk(buf.begin(), buf.begin() + held));
        held = 0;
        return sent;
    };
    pollfd fds[3] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}, {exit_fd, POLLIN, 0}};
    const nfds_t count = exit_fd >= 0 ? 3 : 2;
    bool shell_gone = false;
    for (;;) {
        ssize_t n = ::read(fd, buf.data() + held, buf.size() - held);
        const int err = errno;  // the send below may change errno
        if (n > 0) {
            held += static_cast<std::size_t>(n);
            const bool behind = held >= kPtyJoinWhileBehind && sender.waiting() > 0;
            if ((held == buf.size() || behind) && !send_held()) break;
            continue;
        }
        if (n < 0 && err == EINTR) continue;
        // Nothing more at once (or the end): what was read goes now, so an echo never waits.
        if (held > 0 && !send_held()) break;
        if (n == 0) break;
        if (err != EAGAIN && err != EWOULDBLOCK) break;  // EIO: the terminal has hung up
        // Everything the shell wrote before it exited has been read.
        if (shell_gone) break;
        for (auto& p : fds)
            p.revents = 0;
        int r = ::poll(fds, count, -1);
        if (r < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) break;
        if (count == 3 && fds[2].revents != 0) shell_gone = true;
    }
    ::close(fd);
    ::close(stop_fd);
    if (exit_fd >= 0) ::close(exit_fd);
}

std::optional<std::string> kill_local_shell(LocalPty& pty) {
    return pty.child.kill();
}

LocalIdentity local_identity() {
    LocalIdentity id;
    if (auto host = env_value("HOSTNAME")) {
        id.host = *host;
    } else {
        char name[256] = {};
        id.host = ::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0' ? name : "localhost";
    }
    if (auto user = env_value("USER")) {
        id.user = *user;
    } else if (auto username = env_value("USERNAME")) {
        id.user = *username;
    } else {
        id.user = "local";
    }
    return id;
}

}  // namespace nuvrel_core::session
