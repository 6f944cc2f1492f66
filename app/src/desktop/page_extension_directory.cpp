#include "desktop/page_extension_directory.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace nuvrel_app_lib::desktop {
namespace {

std::string os_error(int err) {
    char buf[256];
    return ::strerror_r(err, buf, sizeof buf);
}

// XDG_RUNTIME_DIR is the user's own and cleared at logout; it is used only when it is a
// directory that only its owner, this user, may enter.
std::string base_directory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid() && (info.st_mode & 077) == 0)
        return runtime;
    const char* tmp = std::getenv("TMPDIR");
    return tmp && tmp[0] == '/' ? tmp : "/tmp";
}

// What a signal that ends the process must remove. A signal handler reaches only what the whole
// process shares, so this one record is process-wide: the directory made last, written before
// it is armed and read by the handler with calls that are safe there.
struct RemovalOnSignal {
    char file[PATH_MAX];
    char directory[PATH_MAX];
    pid_t owner;  // a child between fork and exec removes nothing of ours
    std::atomic<bool> armed;
};
constinit RemovalOnSignal removal_on_signal{};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

void remove_then_end(int sig) {
    RemovalOnSignal& r = removal_on_signal;
    if (::getpid() == r.owner && r.armed.exchange(false, std::memory_order_acquire)) {
        ::unlink(r.file);
        ::rmdir(r.directory);
    }
    // The action is the default again (SA_RESETHAND): once this returns, the signal, blocked
    // meanwhile, ends the process as it would have.
    ::raise(sig);
}

// Once per process, for each ending signal still at its default action.
void remove_on_ending_signals() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = remove_then_end;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (int sig : kEndingSignals)
            sigaddset(&action.sa_mask, sig);
        for (int sig : kEndingSignals) {
            struct sigaction current {};
            if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
                !(current.sa_flags & SA_SIGINFO))
                ::sigaction(sig, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

bool copy_path(char (&out)[PATH_MAX], const std::string& path) {
    if (path.size() >= sizeof out) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

void arm_removal(const std::string& directory, const std::string& file) {
    RemovalOnSignal& r = removal_on_signal;
    r.armed.store(false, std::memory_order_relaxed);
    if (!copy_path(r.directory, directory) || !copy_path(r.file, file)) return;
    r.owner = ::getpid();
    r.armed.store(true, std::memory_order_release);
    remove_on_ending_signals();
}

void disarm_removal(const std::string& directory) {
    RemovalOnSignal& r = removal_on_signal;
    if (r.armed.load(std::memory_order_acquire) && directory == r.directory)
        r.armed.store(false, std::memory_order_release);
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<PageExtensionDirectory> PageExtensionDirectory::create(std::string& error) {
    std::string pattern = base_directory() + "/nuvrel-page-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {  // mode 0700
        error = "the page extension's directory could not be made: " + os_error(errno);
        return std::nullopt;
    }
    PageExtensionDirectory directory(name.data());
    const std::string file = directory.path_ + "/" + kFileName;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0500);
    if (fd < 0) {
        error = "the page extension could not be written: " + os_error(errno);
        return std::nullopt;
    }
    const bool written = write_all(fd, kPageExtensionBytes, kPageExtensionSize);
    const int err = errno;
    if (::close(fd) != 0 || !written) {
        error = "the page extension could not be written: " + os_error(written ? errno : err);
        return std::nullopt;
    }
    arm_removal(directory.path_, file);
    return directory;
}

PageExtensionDirectory::PageExtensionDirectory(PageExtensionDirectory&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

// Web processes still running have the extension mapped already; new ones are not started.
PageExtensionDirectory::~PageExtensionDirectory() {
    if (path_.empty()) return;
    disarm_removal(path_);
    ::unlink((path_ + "/" + kFileName).c_str());
    ::rmdir(path_.c_str());
}

}  // namespace nuvrel_app_lib::desktop
