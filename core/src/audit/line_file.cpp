/*
 * Appends lines to a file opened on first use, shifts full files to numbered names, and reads a
 * file back line by line. append drives the writing side: it checks the open descriptor, opens or
 * rotates as needed, then writes. size_ decides when to rotate; open_file takes it from the file
 * and append raises it after each complete write.
 */
#include "audit/line_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "json/reader.hpp"
#include "model/store.hpp"
#include "posix/unique_fd.hpp"

namespace nuvrel_core::audit {
namespace {

using model::os_error_text;

constexpr std::size_t kReadChunk = 64 * 1024;

using posix::UniqueFd;

// Climbs until it meets an existing directory or an empty path, then creates on the way back: with
// only a present, a/b/c makes a/b and then a/b/c. Directories already there keep their mode.
json::Result<void, std::string> make_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return json::unexpected(os_error_text(ENOTDIR));
    }
    if (auto parent = make_private_dirs(dir.parent_path()); !parent) return parent;
    // EEXIST is accepted because another process may create the directory between the stat and
    // this call.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return json::unexpected(os_error_text(errno));
    return {};
}

// Strips one carriage return at most, the one belonging to a CRLF line end.
std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string not_utf8_text() {
    return "stream did not contain valid UTF-8";
}

}  // namespace

LineFile::LineFile(std::filesystem::path path, std::size_t rotate_bytes, int kept_files)
    : path_(std::move(path)), rotate_bytes_(rotate_bytes), kept_files_(kept_files) {}

LineFile::~LineFile() {
    close_file();
}

std::filesystem::path LineFile::older_path(int n) const {
    return path_.string() + "." + std::to_string(n);
}

void LineFile::close_file() {
    if (fd_ >= 0) ::close(fd_);
    // -1 marks the file as closed, so a second call does nothing and the next append opens it
    // again.
    fd_ = -1;
}

json::Result<void, std::string> LineFile::open_file() {
    if (auto dirs = make_private_dirs(path_.parent_path()); !dirs) return dirs;
    // Non-blocking: a FIFO put in the file's place must not hang the caller.
    UniqueFd fd(
        ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
    if (fd.get() < 0) return json::unexpected(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return json::unexpected(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return json::unexpected(std::string("not a regular file"));
    // Lines left from an earlier run count towards the rotation limit.
    size_ = static_cast<std::size_t>(st.st_size);
    // Set only after the checks have passed, so fd_ never holds a descriptor that failed them.
    fd_ = fd.release();
    return {};
}

json::Result<void, std::string> LineFile::rotate() {
    close_file();
    // Oldest first, so that each rename lands on a name just freed (the oldest is replaced).
    // A step that fails stops the rotation before anything newer moves: no file is lost.
    for (int n = kept_files_; n >= 2; --n) {
        // With three kept files, .2 becomes .3 and .1 becomes .2, then the current file becomes .1
        // below. ENOENT just means that fewer files exist so far.
        if (::rename(older_path(n - 1).c_str(), older_path(n).c_str()) != 0 && errno != ENOENT)
            return json::unexpected(os_error_text(errno));
    }
    if (::rename(path_.c_str(), older_path(1).c_str()) != 0)
        return json::unexpected(os_error_text(errno));
    return open_file();
}

json::Result<void, std::string> LineFile::append(std::string_view lines) {
    // Removed meanwhile (its folder too, perhaps): a new file takes the lines.
    if (fd_ >= 0) {
        struct stat st {};
        // A link count of 0 means the open file has no name left, and lines written to it would
        // vanish on close.
        if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) close_file();
    }
    if (fd_ < 0) {
        if (auto opened = open_file(); !opened) return opened;
    }
    const std::size_t total = lines.size() + 1;
    // With a limit of 100 and 90 bytes present, 9 characters plus the line feed fit exactly, while
    // 10 rotate first. An empty file is not rotated, so text longer than the limit is still
    // written whole.
    if (size_ > 0 && size_ + total > rotate_bytes_) {
        if (auto rotated = rotate(); !rotated) return rotated;
    }

    char line_feed = '\n';
    // One call writes the text and its line feed together. iovec wants a non-const pointer, but
    // writev only reads from it.
    iovec parts[2] = {{const_cast<char*>(lines.data()), lines.size()}, {&line_feed, 1}};
    ssize_t written;
    do {
        written = ::writev(fd_, parts, 2);
    } while (written < 0 && errno == EINTR);
    if (written < 0) return json::unexpected(os_error_text(errno));
    if (static_cast<std::size_t>(written) != total) {
        // Out of room part-way: take the fragment back so the next line starts clean.
        (void)::ftruncate(fd_, static_cast<off_t>(size_));
        return json::unexpected(os_error_text(ENOSPC));
    }
    size_ += total;
    return {};
}

json::Result<ReadOutcome, std::string> read_lines(
    const std::filesystem::path& path, const std::function<void(std::string_view)>& on_line) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ReadOutcome::Absent;

    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return json::unexpected(os_error_text(errno));
    if (::fstat(fd.get(), &st) != 0) return json::unexpected(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return json::unexpected(std::string("not a regular file"));

    // A line feed never occurs inside a UTF-8 sequence, so each line is checked alone.
    std::string pending;
    char chunk[kReadChunk];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return json::unexpected(os_error_text(errno));
        if (n == 0) break;
        // The unfinished tail of one read waits here for the next: "ab\ncd" followed by "e\nf"
        // yields ab, cde and, at the end, f.
        pending.append(chunk, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos;
             start = lf + 1) {
            std::string_view line(pending.data() + start, lf - start);
            if (!json::is_valid_utf8(line)) return json::unexpected(not_utf8_text());
            // The view points into pending and is valid only during the call. Lines before an
            // invalid one have already been delivered when the error is returned.
            on_line(without_cr(line));
        }
        pending.erase(0, start);
    }
    // A last line without a line feed is still delivered, with any trailing carriage return kept;
    // a file ending in a line feed adds no empty line.
    if (!pending.empty()) {
        if (!json::is_valid_utf8(pending)) return json::unexpected(not_utf8_text());
        on_line(pending);
    }
    return ReadOutcome::Read;
}

}  // namespace nuvrel_core::audit
