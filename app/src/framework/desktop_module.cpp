#include "framework/desktop_module.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nuvrel_app_lib {

namespace {

std::string os_error(int err) {
    char buf[256];
    return ::strerror_r(err, buf, sizeof buf);
}

bool write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

json::Result<std::unique_ptr<WindowBackend>, std::string> load_desktop_backend(
    std::span<const std::byte> module) {
    const std::string failed = "the desktop window module could not be loaded: ";
    if (module.empty()) return json::unexpected(failed + "this build carries none");
    // An anonymous file in memory: nothing is written to disk, and no child inherits it.
    int fd = ::memfd_create("nuvrel-desktop", MFD_CLOEXEC);
    if (fd < 0) return json::unexpected(failed + os_error(errno));
    if (!write_all(fd, module)) {
        int err = errno;
        ::close(fd);
        return json::unexpected(failed + os_error(err));
    }
    // Resolved at once, so a missing symbol fails here rather than in the middle of a window.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);  // the mapping keeps the module
    if (!handle) return json::unexpected(failed + ::dlerror());
    using Entry = WindowBackend* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, kDesktopBackendEntry));
    if (!entry) return json::unexpected(failed + ::dlerror());
    // GTK cannot be unloaded; the handle is never closed.
    return std::unique_ptr<WindowBackend>(entry());
}

}  // namespace nuvrel_app_lib
