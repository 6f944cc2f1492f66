/*
 * Reads a local file in pieces for a transfer, and gathers incoming bytes in a hidden partial file
 * that gets its final name only at the end. A download runs create, any number of writes, then
 * commit; an object dropped earlier unlinks its partial file. A flock ties this to
 * remove_abandoned_downloads: the sweep deletes a matching name only after taking the lock itself,
 * and create, once it holds the lock, checks that the sweep has not unlinked its new file. The
 * name built in create and the test in is_partial_download_name must change together, or leftovers
 * are no longer found.
 */
#include "remotefs/local_transfer_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "log/log.hpp"
#include "posix/unique_fd.hpp"
#include "remotefs/local_files.hpp"

namespace nuvrel_core::remotefs {

namespace {

// Bounds the search in commit(): the plain target is tried first, then numbers 1 to 1000, so 1001
// names at most before it fails with EEXIST.
constexpr int kMaxNumberedNames = 1000;

std::string last_error() {
    return os_error_text(errno);
}

// Moves `from` to `to` unless something is there already (EEXIST then).
int rename_no_replace(const std::string& from, const std::string& to) {
    // The kernel tests and renames in one step; a separate existence check would leave a gap in
    // which another program's new file could be overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a hard link fails the same way on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

// ---- LocalSource -----------------------------------------------------------------------------

json::Result<LocalSource, std::string> LocalSource::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return json::unexpected(last_error());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // The text is taken before close(), which may change errno.
        auto text = last_error();
        ::close(fd);
        return json::unexpected(std::move(text));
    }
    // Opening a folder read-only succeeds, so the refusal has to be made here.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return json::unexpected(os_error_text(EISDIR));
    }
    const bool regular = S_ISREG(st.st_mode);
    return LocalSource(fd, regular ? static_cast<std::uint64_t>(st.st_size) : 0, regular);
}

LocalSource::LocalSource(LocalSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), regular_(other.regular_) {}

LocalSource::~LocalSource() {
    if (fd_ >= 0) ::close(fd_);
}

json::Result<std::vector<std::uint8_t>, std::string> LocalSource::read(std::size_t max) {
    std::vector<std::uint8_t> bytes(max);
    std::size_t filled = 0;
    // A pipe may return fewer bytes than asked for, so the loop runs until `max` is reached or
    // read() gives 0. A result shorter than `max` therefore means the end; an error drops what
    // this call had gathered.
    while (filled < max) {
        ssize_t n = ::read(fd_, bytes.data() + filled, max - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return json::unexpected(last_error());
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

// ---- PartialDownload -------------------------------------------------------------------------

json::Result<PartialDownload, std::string> PartialDownload::create(const std::string& target,
                                                                   std::string_view transfer_id) {
    auto slash = target.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty()) return json::unexpected(os_error_text(EISDIR));
    // "/home/me/a.log" with transfer id T gives "/home/me/.a.log.T.part". Staying in the target's
    // folder lets commit() rename instead of copying.
    std::string partial = fmt::format("{}.{}.{}.part", dir, name, transfer_id);
    for (;;) {
        // O_EXCL makes an existing file of this name an error, so no other file's content is
        // written over.
        int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) return json::unexpected(last_error());
        // The lock tells a starting run that this file is in use. A run that took the new file
        // for an abandoned one before the lock was ours has removed it: make it again.
        struct stat st {};
        // This waits for the lock, because a sweep may be holding it for a moment while it decides
        // about the file.
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0) {
            auto text = last_error();
            ::unlink(partial.c_str());
            ::close(fd);
            return json::unexpected(std::move(text));
        }
        // A link count of 0 means the name was unlinked while the lock was awaited: bytes written
        // here would vanish on close, so the loop creates the file anew.
        if (st.st_nlink > 0) return PartialDownload(fd, std::move(partial), target);
        ::close(fd);
    }
}

// A moved-from string has no guaranteed content, so `partial_` is explicitly emptied; otherwise
// the old object's destructor could unlink the file now owned here.
PartialDownload::PartialDownload(PartialDownload&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      partial_(std::exchange(other.partial_, {})),
      target_(std::move(other.target_)) {}

PartialDownload::~PartialDownload() {
    discard();
}

// Each member is reset as it is used, so a second call does nothing. After a successful commit()
// both are already empty and the final file stays.
void PartialDownload::discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!partial_.empty()) ::unlink(std::exchange(partial_, {}).c_str());
}

json::Result<void, std::string> PartialDownload::write(std::span<const std::uint8_t> bytes) {
    return write_all(fd_, bytes);
}

json::Result<std::string, std::string> PartialDownload::commit() {
    // EINVAL is let through because it means the target of the descriptor cannot be synced, not
    // that data was lost.
    if (::fsync(fd_) != 0 && errno != EINVAL) return json::unexpected(last_error());
    // Some file systems report a failed write only at close, so its result counts. `fd_` is
    // cleared first, which keeps discard() from closing the same number again.
    if (::close(std::exchange(fd_, -1)) != 0) return json::unexpected(last_error());
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
        std::string candidate = n == 0 ? target_ : numbered_name(target_, n);
        if (rename_no_replace(partial_, candidate) == 0) {
            // From here the destructor has no name to unlink. On the error returns `partial_` is
            // still set, so the partial file is removed with the object.
            partial_.clear();
            return candidate;
        }
        if (errno != EEXIST) return json::unexpected(last_error());
    }
    return json::unexpected(os_error_text(EEXIST));
}

namespace {

constexpr const char* kDownloadsLog = "nuvrel_core::remotefs::downloads";

// ".<name>.<version-4 uuid>.part", as PartialDownload::create names its files.
bool is_partial_download_name(std::string_view name) {
    constexpr std::string_view kSuffix = ".part";
    constexpr std::size_t kUuid = 36;
    if (!name.starts_with('.') || !name.ends_with(kSuffix)) return false;
    name.remove_suffix(kSuffix.size());
    // With ".part" gone the shortest match has 1 + 1 + 1 + 36 = 39 characters; this also keeps the
    // index of the dot before the uuid in range.
    if (name.size() < 1 + 1 + 1 + kUuid) return false;  // ".", a name, ".", the uuid
    const std::string_view uuid = name.substr(name.size() - kUuid);
    if (name[name.size() - kUuid - 1] != '.') return false;
    for (std::size_t i = 0; i < kUuid; ++i) {
        const char c = uuid[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

void remove_abandoned_downloads(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    // Names are collected first so that the folder is not changed while readdir() is still walking
    // it.
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(dir))
        if (is_partial_download_name(entry->d_name)) candidates.emplace_back(entry->d_name);
    const int dir_fd = ::dirfd(dir);
    for (const auto& name : candidates) {
        // O_NONBLOCK keeps a FIFO with a matching name from stalling the sweep, and O_NOFOLLOW
        // refuses a symbolic link.
        posix::UniqueFd file(::openat(dir_fd, name.c_str(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat opened {};
        if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a download of a live run
        struct stat named {};
        // The name may have been moved or reused between open and lock. It is unlinked only if it
        // still leads to the inode that is locked.
        if (::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)
            continue;
        if (::unlinkat(dir_fd, name.c_str(), 0) == 0)
            NUVREL_LOG_INFO(kDownloadsLog, "중단된 다운로드의 임시 파일을 지웠습니다",
                            log::path(folder + "/" + name));
    }
    ::closedir(dir);
}

std::string numbered_name(std::string_view path, int n) {
    auto slash = path.find_last_of('/');
    std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    auto dot = path.find_last_of('.');
    // A leading dot (".profile") starts a name, not an extension.
    if (dot == std::string_view::npos || dot <= name_start) dot = path.size();
    return fmt::format("{} ({}){}", path.substr(0, dot), n, path.substr(dot));
}

}  // namespace nuvrel_core::remotefs
