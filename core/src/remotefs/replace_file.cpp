#include "remotefs/replace_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/unique_fd.hpp"
#include "remotefs/local_files.hpp"
#include "runtime/ids.hpp"

namespace nuvrel_core::remotefs {

namespace {

using posix::UniqueFd;

json::Result<void, std::string> failed(int error_number) {
    return json::unexpected(os_error_text(error_number));
}

// What `path` names once its symbolic links are followed; a dangling link gives its missing
// target, which the save then creates.
json::Result<std::string, int> follow_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return json::unexpected(errno);
        target.resize(static_cast<std::size_t>(n));
        const auto slash = path.rfind('/');
        path = target.starts_with('/') || slash == std::string::npos
                   ? target
                   : path.substr(0, slash + 1) + target;
    }
    return json::unexpected(ELOOP);
}

// The folder part of `path` with its trailing "/" ("" for a bare name, "/" for the root).
std::string folder_prefix(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

json::Result<void, std::string> write_in_place(const std::string& path,
                                               std::span<const std::uint8_t> content) {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
    if (!file) return failed(errno);
    auto written = write_all(file.get(), content);
    if (!written) return written;
    if (::close(file.release()) != 0) return failed(errno);
    return {};
}

// Makes the rename itself durable; a failure here does not undo the save.
void sync_folder(const std::string& prefix) {
    UniqueFd folder(
        ::open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
}

}  // namespace

bool is_read_only_target(const std::string& requested) {
    auto followed = follow_links(requested);
    if (!followed) return false;
    const std::string& path = *followed;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::string prefix = folder_prefix(path);
    if (::faccessat(AT_FDCWD, prefix.empty() ? "." : prefix.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    if ((st.st_mode & 0222) == 0) return true;
    // Opening it for writing (without truncating) asks the file system itself, as the save would.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    return !file && (errno == EACCES || errno == EPERM || errno == EROFS);
}

json::Result<void, std::string> replace_file_contents(const std::string& requested,
                                                      std::span<const std::uint8_t> content) {
    auto followed = follow_links(requested);
    if (!followed) return failed(followed.error());
    const std::string& path = *followed;
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) return failed(EISDIR);
    if (exists && !S_ISREG(old.st_mode)) return write_in_place(path, content);

    const std::string prefix = folder_prefix(path);
    const std::string temp = prefix + ".nuvrel-" + runtime::new_uuid_v4() + ".tmp";
    // A replaced file's bytes are never readable by others on their way, whatever its mode.
    UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                         exists ? 0600 : 0666));
    if (!file) {
        const int err = errno;
        if (err == EACCES && exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0)
            return write_in_place(path, content);
        return failed(err);
    }
    auto abandon = [&](json::Result<void, std::string> failure) {
        file.reset();
        ::unlink(temp.c_str());
        return failure;
    };
    if (auto written = write_all(file.get(), content); !written) return abandon(written);
    if (exists) {
        // The owner is kept where this user may give it (root; a group of its own); otherwise
        // the file becomes this user's, as with any editor that saves by renaming.
        [[maybe_unused]] const int owner_kept = ::fchown(file.get(), old.st_uid, old.st_gid);
        if (::fchmod(file.get(), old.st_mode & 07777) != 0) return abandon(failed(errno));
    }
    if (::fsync(file.get()) != 0) return abandon(failed(errno));
    if (::close(file.release()) != 0) return abandon(failed(errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // A sticky folder (as /tmp) lets no one but its owner replace another user's file: that
        // one gets the bytes in place.
        const int err = errno;
        ::unlink(temp.c_str());
        if (err != EPERM && err != EACCES) return failed(err);
        return write_in_place(path, content);
    }
    sync_folder(prefix);
    return {};
}

}  // namespace nuvrel_core::remotefs
