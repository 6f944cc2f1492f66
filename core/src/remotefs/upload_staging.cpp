/*
 * Collects a file piece by piece on the local disk and hands it over once complete. The
 * constructor clears out ended runs and locks a folder for this one; begin then adds an entry with
 * its own sub-folder, append fills it in order, and take moves the folder's ownership into a
 * StagedFile. Whichever object holds the folder path deletes the folder when destroyed, so the
 * path is emptied wherever ownership moves. One mutex guards the entries and is held during disk
 * work, so calls for different files wait for each other.
 */
#include "remotefs/upload_staging.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "remotefs/local_files.hpp"
#include "runtime/ids.hpp"

namespace nuvrel_core::remotefs {

namespace fs = std::filesystem;

namespace {

// Only folders with one of these two prefixes are considered for removal at start; anything else
// under the root is left alone.
constexpr std::string_view kRunPrefix = "run-";
constexpr std::string_view kMakingPrefix = "making-";
constexpr std::string_view kLockName = "lock";
// A folder of a run that died between making it and locking it is left this long.
constexpr auto kUnlockedGrace = std::chrono::hours(1);

std::string megabytes(std::uint64_t bytes) {
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// Removes a folder and what is in it, without following links; failures are left for the
// next start.
void remove_folder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Whether a run folder belongs to no running program: its lock can be taken (or it has none
// and is old).
bool run_has_ended(const fs::path& folder) {
    // The lock belongs to the open file, so the system drops it when its program dies, even by a
    // crash. A lock file that can't be opened sends the decision to the folder's age, and an
    // unreadable age keeps the folder.
    int fd = ::open((folder / kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        std::error_code ec;
        auto changed = fs::last_write_time(folder, ec);
        return !ec && fs::file_time_type::clock::now() - changed > kUnlockedGrace;
    }
    // LOCK_NB makes a held lock fail at once instead of waiting for the other program to end. A
    // lock won here is released by the close.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

void remove_ended_runs(const fs::path& root) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        std::error_code kind;
        if (!name.starts_with(kRunPrefix) && !name.starts_with(kMakingPrefix)) continue;
        // symlink_status looks at the entry itself, so a link to a folder is skipped.
        if (!fs::is_directory(it->symlink_status(kind))) continue;
        if (run_has_ended(it->path())) remove_folder(it->path());
    }
}

// Accepts a folder that already exists, but only a real one owned by the effective user: lstat
// doesn't follow a link, so a link fails the S_ISDIR test. The final chmod brings an older
// folder's mode back to 0700.
void make_private_folder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(
            fmt::format("업로드 준비 폴더를 만들 수 없습니다: {}", os_error_text(errno)));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw std::runtime_error(
            fmt::format("업로드 준비 폴더를 쓸 수 없습니다: {}", path.string()));
    ::chmod(path.c_str(), 0700);
}

}  // namespace

// Empties the source's folder path, so its destructor doesn't delete the files the new object now
// owns.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), path_(std::exchange(other.path_, {})) {}

StagedFile::~StagedFile() {
    if (!folder_.empty()) remove_folder(folder_);
}

// One file being staged. `written` is both the count of bytes received and the offset the next
// piece must have, and it never exceeds `size`. An empty `folder` means there is nothing to
// delete.
struct UploadStaging::Entry {
    fs::path folder;
    fs::path path;
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t written = 0;
    std::chrono::steady_clock::time_point touched;

    ~Entry() {
        if (fd >= 0) ::close(fd);
        if (!folder.empty()) remove_folder(folder);
    }
};

UploadStaging::UploadStaging(fs::path root) {
    ::mkdir(root.parent_path().c_str(), 0700);  // the program's folder, when nothing made it yet
    make_private_folder(root);
    remove_ended_runs(root);
    // Made under another name and renamed once locked, so no start sees it unlocked.
    const auto token = runtime::new_uuid_v4();
    const fs::path making = root / (std::string(kMakingPrefix) + token);
    make_private_folder(making);
    lock_fd_ =
        ::open((making / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The lock stays with the open descriptor through the rename, so the folder is already locked
    // when it appears under its run name.
    if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX) != 0 ||
        ::rename(making.c_str(), (root / (std::string(kRunPrefix) + token)).c_str()) != 0) {
        // Takes the error text first, because the cleanup calls below can change errno.
        const auto text = os_error_text(errno);
        if (lock_fd_ >= 0) ::close(lock_fd_);
        remove_folder(making);
        throw std::runtime_error(fmt::format("업로드 준비 폴더를 만들 수 없습니다: {}", text));
    }
    run_folder_ = root / (std::string(kRunPrefix) + token);
}

// Entries go first, closing their files, then the run folder; the lock is held until the removal
// is done.
UploadStaging::~UploadStaging() {
    entries_.clear();
    remove_folder(run_folder_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

// The caller holds mutex_. Erasing an entry closes its file and deletes its folder. Only begin and
// append call this, so an idle file stays until one of them runs, and take can still hand over a
// complete one before that.
void UploadStaging::drop_idle_locked(std::chrono::steady_clock::time_point now) {
    std::erase_if(entries_, [&](const auto& e) { return now - e.second->touched > kIdleLimit; });
}

json::Result<std::string, std::string> UploadStaging::begin(std::string_view filename,
                                                            std::uint64_t size) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    drop_idle_locked(now);
    // The room the files being staged still need counts as taken.
    std::uint64_t promised = 0;
    // Bytes already written have left the disk's free space, so only the remainder counts. With
    // 100 MB free and a 60 MB file that has 20 MB written, 40 MB is promised and a new file may
    // take 60 MB.
    for (const auto& [id, e] : entries_)
        promised += e->size - e->written;
    struct statvfs disk {};
    if (::statvfs(run_folder_.c_str(), &disk) != 0)
        return json::unexpected(fmt::format("업로드 준비 실패: {}", os_error_text(errno)));
    const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
    // The values are unsigned, so a plain subtraction would wrap to a huge number when more is
    // promised than is free.
    const std::uint64_t room = free > promised ? free - promised : 0;
    if (size > room)
        return json::unexpected(
            fmt::format("업로드 준비 실패: 디스크 공간이 부족합니다 (필요: {}, 남은 공간: {})",
                        megabytes(size), megabytes(room)));

    auto entry = std::make_unique<Entry>();
    const std::string id = runtime::new_uuid_v4();
    entry->folder = run_folder_ / id;
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name.
    std::string name(filename.substr(filename.find_last_of("/\\") + 1));
    if (name.empty() || name == "." || name == "..") name = "unnamed_file";
    entry->path = entry->folder / name;
    if (::mkdir(entry->folder.c_str(), 0700) != 0) {
        // Cleared so that the entry's destructor doesn't remove a folder this call failed to make.
        entry->folder.clear();
        return json::unexpected(fmt::format("업로드 준비 실패: {}", os_error_text(errno)));
    }
    entry->fd =
        ::open(entry->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (entry->fd < 0)
        return json::unexpected(fmt::format("업로드 준비 실패: {}", os_error_text(errno)));
    entry->size = size;
    entry->touched = now;
    // The entry is stored only now; an earlier return destroys it, and its folder with it.
    entries_.emplace(id, std::move(entry));
    return id;
}

json::Result<void, std::string> UploadStaging::append(std::string_view id, std::uint64_t offset,
                                                      std::span<const std::uint8_t> piece) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    drop_idle_locked(now);
    auto it = entries_.find(std::string(id));
    if (it == entries_.end())
        return json::unexpected(fmt::format("준비 중인 업로드가 없습니다: {}", id));
    Entry& e = *it->second;
    // A repeated or skipped piece is refused without touching the entry, so the caller can go on
    // from the expected offset.
    if (offset != e.written)
        return json::unexpected(
            fmt::format("업로드 조각의 위치가 맞지 않습니다 (받은 위치 {}, 기다린 위치 {})", offset,
                        e.written));
    // Compares with the space left rather than adding, which could overflow: at 60 of 100 bytes, a
    // piece of 50 is over the 40 left.
    if (piece.size() > e.size - e.written)
        return json::unexpected(
            fmt::format("업로드 조각이 파일 크기({} 바이트)를 넘습니다", e.size));
    // A failed write may have stored part of the piece, so `written` could no longer be relied on
    // as the file's length.
    if (auto wrote = write_all(e.fd, piece); !wrote) {
        entries_.erase(it);
        return json::unexpected(fmt::format("업로드 준비 실패: {}", wrote.error()));
    }
    e.written += piece.size();
    e.touched = now;
    return {};
}

json::Result<StagedFile, std::string> UploadStaging::take(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(id));
    if (it == entries_.end())
        return json::unexpected(fmt::format("준비 중인 업로드가 없습니다: {}", id));
    Entry& e = *it->second;
    // An incomplete file stays staged and can still be appended to. One of size 0 can be taken
    // straight after begin.
    if (e.written != e.size)
        return json::unexpected(fmt::format(
            "업로드할 파일을 아직 다 받지 못했습니다 ({} / {} 바이트)", e.written, e.size));
    ::close(std::exchange(e.fd, -1));
    // Moves the folder out of the entry, so the erase below leaves the files in place for the
    // StagedFile.
    StagedFile file(std::exchange(e.folder, {}), e.path);
    entries_.erase(it);
    return file;
}

// An unknown id, or one already taken, does nothing.
void UploadStaging::discard(std::string_view id) {
    std::lock_guard lock(mutex_);
    entries_.erase(std::string(id));
}

}  // namespace nuvrel_core::remotefs
