#include "model/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "log/log.hpp"
#include "posix/errno_text.hpp"
#include "posix/unique_fd.hpp"

namespace nuvrel_core::model {

namespace {
constexpr const char* kStoreLog = "nuvrel_core::model::store";

Result<void, StoreError> io_error(int err) {
    return unexpected(StoreError::io(os_error_text(err)));
}

bool is_dir(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p; missing directories get `mode`. Errors are those of the mkdir that
// could not be done (an existing directory is no error).
Result<void, StoreError> create_dirs(const std::filesystem::path& dir, mode_t mode) {
    if (dir.empty()) return {};
    if (::mkdir(dir.c_str(), mode) == 0) return {};
    int err = errno;
    if (err != ENOENT) {
        if (is_dir(dir)) return {};
        return io_error(err);
    }
    auto parent = dir.parent_path();
    if (parent.empty() || parent == dir) return io_error(err);
    auto made = create_dirs(parent, mode);
    if (!made) return made;
    if (::mkdir(dir.c_str(), mode) == 0) return {};
    err = errno;
    if (is_dir(dir)) return {};
    return io_error(err);
}

using posix::UniqueFd;

}  // namespace

std::string StoreError::display() const {
    switch (kind_) {
        case Kind::Io:
            return "IO error: " + text_;
        case Kind::Serialization:
            return "Serialization error: " + text_;
        case Kind::Deserialization:
            return "Deserialization error: " + text_;
    }
    return text_;
}

std::string os_error_text(int err) {
    return posix::errno_text(err);
}

std::optional<std::filesystem::path> set_aside_corrupt(const std::filesystem::path& dir,
                                                       std::string_view file_name) {
    auto from = dir / std::string(file_name);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    std::string base = std::string(file_name) + ".corrupt-" + std::to_string(secs);
    auto to = dir / base;
    struct stat st {};
    // Never replace an earlier copy set aside in the same second.
    for (int n = 1; ::lstat(to.c_str(), &st) == 0 && n < 1000; ++n)
        to = dir / (base + "-" + std::to_string(n));
    if (::rename(from.c_str(), to.c_str()) != 0) {
        int err = errno;
        NUVREL_LOG_WARN(kStoreLog, "읽지 못한 저장 파일을 옮기지 못했습니다",
                        log::path(from.string()), log::error(os_error_text(err)));
        return std::nullopt;
    }
    NUVREL_LOG_WARN(kStoreLog, "읽지 못한 저장 파일을 보존했습니다", log::path(from.string()),
                    {"moved_to", to.string()});
    return to;
}

namespace {

// What `path` names once its symbolic links are followed: the file a save writes and a
// load reads. A dangling link gives the missing target; a loop gives ELOOP.
Result<std::filesystem::path, StoreError> follow_links(std::filesystem::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return unexpected(StoreError::io(os_error_text(errno)));
        target.resize(static_cast<std::size_t>(n));
        std::filesystem::path next(target);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return unexpected(StoreError::io(os_error_text(ELOOP)));
}

// ".<name>.tmp-<pid>-<n>": the temporary file of one save.
std::string temp_prefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".tmp-";
}

// The pid in a temporary file name of this store, or none for any other name.
std::optional<pid_t> temp_file_pid(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    name.remove_prefix(prefix.size());
    auto dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return std::nullopt;
    auto digits = [](std::string_view t) {
        return t.size() <= 10 &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1))) return std::nullopt;
    long long pid = std::stoll(std::string(name.substr(0, dash)));
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// Removes the temporary files that interrupted saves of `target` left behind: only names
// of the form a save makes, and only those of processes that no longer run (a second
// instance may be saving right now).
void remove_leftover_temp_files(const std::filesystem::path& target) {
    const auto dir =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    const std::string prefix = temp_prefix(target);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> leftovers;
    while (const dirent* e = ::readdir(d)) {
        auto pid = temp_file_pid(e->d_name, prefix);
        if (!pid || *pid == ::getpid()) continue;
        if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
        leftovers.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const auto& name : leftovers) {
        auto path = dir / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(path.c_str()) == 0)
            NUVREL_LOG_INFO(kStoreLog, "중단된 저장의 임시 파일을 지웠습니다",
                            log::path(path.string()));
    }
}

// Why a load would not read the file `st` describes, or none when it would.
std::optional<StoreError> unreadable_kind(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return StoreError::io(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return StoreError::io("not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxStoreFileBytes)
        return StoreError::io(os_error_text(EFBIG));
    return std::nullopt;
}

// A store that could not be read is left for the user to look at; the load still fails.
Result<std::optional<std::string>, StoreError> left_in_place(const std::filesystem::path& path,
                                                             StoreError error) {
    NUVREL_LOG_WARN(kStoreLog, "저장 파일을 읽지 못해 그대로 두었습니다", log::path(path.string()),
                    log::error(error.display()));
    return unexpected(std::move(error));
}

}  // namespace

Result<void, StoreError> create_private_dirs(const std::filesystem::path& dir) {
    return create_dirs(dir, 0700);
}

Result<std::optional<std::string>, StoreError> read_store_file(const std::filesystem::path& dir,
                                                               std::string_view file_name) {
    auto path = dir / std::string(file_name);
    if (auto target = follow_links(path)) remove_leftover_temp_files(*target);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();  // absent
    if (auto refused = unreadable_kind(st)) return left_in_place(path, std::move(*refused));
    // Non-blocking, so that a FIFO swapped in after the check cannot hold the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return left_in_place(path, StoreError::io(os_error_text(errno)));
    if (::fstat(fd.get(), &st) != 0)
        return left_in_place(path, StoreError::io(os_error_text(errno)));
    if (auto refused = unreadable_kind(st)) return left_in_place(path, std::move(*refused));
    std::string text;
    if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return left_in_place(path, StoreError::io(os_error_text(errno)));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxStoreFileBytes)  // grew while being read
            return left_in_place(path, StoreError::io(os_error_text(EFBIG)));
    }
    if (!json::is_valid_utf8(text)) {
        set_aside_corrupt(dir, file_name);
        return unexpected(StoreError::io("stream did not contain valid UTF-8"));
    }
    return std::optional<std::string>(std::move(text));
}

Result<void, StoreError> write_store_file(const std::filesystem::path& dir,
                                          std::string_view file_name, std::string_view text,
                                          StoreOptions options) {
    auto made = create_private_dirs(dir);
    if (!made) return made;

    // A store that is a symbolic link is written through it: the link's target is
    // replaced (or created), the link stays.
    auto target = follow_links(dir / std::string(file_name));
    if (!target) return unexpected(std::move(target).error());
    const std::filesystem::path path = std::move(*target);

    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists) {
        // Never replace what a load could not read: its records would be lost.
        if (auto refused = unreadable_kind(old)) return unexpected(std::move(*refused));
        // A read-only store stays as it is, also for a user whom the mode does not bind.
        if ((old.st_mode & 0222) == 0) return io_error(EACCES);
        if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
            return io_error(errno);
    }

    static std::atomic<uint64_t> counter{0};
    auto tmp = path.parent_path() / (temp_prefix(path) + std::to_string(::getpid()) + "-" +
                                     std::to_string(counter.fetch_add(1)));
    mode_t mode = options.secret ? 0600 : 0666;
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) return io_error(errno);

    auto abandon = [&](Result<void, StoreError> r) {
        ::close(fd.release());
        ::unlink(tmp.c_str());
        return r;
    };
    if (options.secret) {
        if (::fchmod(fd.get(), 0600) != 0) return abandon(io_error(errno));
    } else if (exists) {
        // Keep the permissions the user gave the old file.
        ::fchmod(fd.get(), old.st_mode & 07777);
    }

    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(io_error(errno));
        }
        if (n == 0) return abandon(unexpected(StoreError::io("failed to write whole buffer")));
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return abandon(io_error(errno));
    if (::close(fd.release()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return io_error(err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return io_error(err);
    }
    // Make the rename itself durable; a failure here does not undo the save.
    int dfd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace nuvrel_core::model
