/*
 * Finds the running program's file and swaps a program file for new bytes. replace_program_file
 * fills a uniquely named temporary file and renames it over the target; a failure after the
 * temporary is created removes it and leaves the target untouched.
 */
#include "framework/update/program_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "posix/errno_text.hpp"
#include "runtime/ids.hpp"

namespace nuvrel_app_lib {

namespace json = nuvrel_core::json;

namespace {

std::string os_error(std::string_view what, int err) {
    return std::string(what) + ": " + nuvrel_core::posix::errno_text(err);
}

// write may take only part of the bytes, so the loop continues with the rest. On false, errno
// still holds the cause.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

json::Result<std::filesystem::path, std::string> running_program_file() {
    std::error_code ec;
    // Linux appends " (deleted)" to this link once the file has been replaced, so read it before a
    // replacement.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return json::unexpected(os_error("실행 파일을 찾을 수 없습니다", ec.value()));
    return path;
}

json::Result<void, std::string> replace_program_file(const std::filesystem::path& target,
                                                     std::string_view bytes) {
    auto temp = target;
    temp += ".update-" + nuvrel_core::runtime::new_uuid_v4();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return json::unexpected(os_error("업데이트 파일을 만들 수 없습니다", errno));
    // fchmod sets the exact mode, which the umask could trim in open. fsync comes before the
    // rename, so a crash cannot leave the new name on unwritten data.
    bool ok = write_all(fd, bytes) && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
    // Saved now, because close and unlink may overwrite errno.
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return json::unexpected(os_error("업데이트 파일을 쓸 수 없습니다", err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        return json::unexpected(os_error("프로그램 파일을 바꿀 수 없습니다", err));
    }
    // The rename itself reaches the disk with its directory.
    int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Best effort: the new file is already in place, so a failure here is not reported.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace nuvrel_app_lib
