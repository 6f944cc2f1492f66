#include "desktop/page_extension_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    return directory;
}

PageExtensionDirectory::PageExtensionDirectory(PageExtensionDirectory&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

// Web processes still running have the extension mapped already; new ones are not started.
PageExtensionDirectory::~PageExtensionDirectory() {
    if (path_.empty()) return;
    ::unlink((path_ + "/" + kFileName).c_str());
    ::rmdir(path_.c_str());
}

}  // namespace nuvrel_app_lib::desktop
