#include "model/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "log/log.hpp"

namespace nuvrel_core::model {

namespace {
constexpr const char* kLogTarget = "nuvrel_core::model::store";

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

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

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
    char buf[256];
    const char* m = ::strerror_r(err, buf, sizeof buf);
    std::string s(m);
    s += " (os error ";
    s += std::to_string(err);
    s += ')';
    return s;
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
        NUVREL_LOG_WARN(kLogTarget, "읽지 못한 저장 파일을 옮기지 못했습니다",
                        log::path(from.string()), log::error(os_error_text(err)));
        return std::nullopt;
    }
    NUVREL_LOG_WARN(kLogTarget, "읽지 못한 저장 파일을 보존했습니다", log::path(from.string()),
                    {"moved_to", to.string()});
    return to;
}

Result<std::optional<std::string>, StoreError> read_store_file(const std::filesystem::path& dir,
                                                               std::string_view file_name) {
    auto path = dir / std::string(file_name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();  // absent
    // A directory in the file's place is reported but left where it is.
    const bool movable = !S_ISDIR(st.st_mode);
    auto fail = [&](StoreError e) -> Result<std::optional<std::string>, StoreError> {
        if (movable) set_aside_corrupt(dir, file_name);
        return unexpected(std::move(e));
    };
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(StoreError::io(os_error_text(errno)));
    std::string text;
    if (S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(StoreError::io(os_error_text(errno)));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (!json::is_valid_utf8(text))
        return fail(StoreError::io("stream did not contain valid UTF-8"));
    return std::optional<std::string>(std::move(text));
}

Result<void, StoreError> write_store_file(const std::filesystem::path& dir,
                                          std::string_view file_name, std::string_view text,
                                          StoreOptions options) {
    auto made = create_dirs(dir, options.secret ? 0700 : 0777);
    if (!made) return made;

    auto path = dir / std::string(file_name);
    // A store that is a symbolic link is written through it: the link's target is
    // replaced, the link stays.
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            path = real;
            ::free(real);
        }
    }
    static std::atomic<uint64_t> counter{0};
    auto tmp = path.parent_path() /
               ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter.fetch_add(1)));
    mode_t mode = options.secret ? 0600 : 0666;
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) return io_error(errno);

    auto abandon = [&](Result<void, StoreError> r) {
        ::close(fd.release());
        ::unlink(tmp.c_str());
        return r;
    };
    struct stat old {};
    if (options.secret) {
        if (::fchmod(fd.get(), 0600) != 0) return abandon(io_error(errno));
    } else if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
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
