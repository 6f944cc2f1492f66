/*
 * Lists, reads and writes files on this computer, giving results in the same model types whatever
 * the file system returns. Failures come back as text built from errno rather than as exceptions.
 * Listing resolves the path, describes each entry without following links and sorts at the end;
 * reading checks the size limit before and during the read, then guesses a MIME type from the name
 * and the bytes. Tilde expansion is a separate step that callers must do first, as the file
 * functions take paths literally.
 */
#include "remotefs/local_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "json/reader.hpp"
#include "model/dir_listing.hpp"
#include "model/paths.hpp"
#include "posix/errno_text.hpp"
#include "posix/unique_fd.hpp"
#include "remotefs/remote_exec.hpp"
#include "remotefs/remote_files.hpp"
#include "remotefs/replace_file.hpp"

namespace nuvrel_core::remotefs {

namespace {

std::int64_t now_seconds() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    // A clock set before 1970 counts as 0.
    return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

using posix::UniqueFd;

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian).
struct Civil {
    std::int64_t year;
    unsigned month, day;
};
// Counts from 0000-03-01 instead of 1970-01-01, which puts the leap day at the end of the year,
// and works in eras of 400 years, or 146097 days. Day 0 becomes 719468: era 4, day 135080 of it,
// year 369 of the era, day 306 of that year, which comes out as 1970-01-01.
Civil civil_from_days(std::int64_t z) {
    z += 719468;
    // Integer division rounds towards zero, so negative values are shifted first to land in the
    // era below.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March as 0, so 10 and 11 are January and February, and the return
    // below moves those two into the next calendar year.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

}  // namespace

// Expands the user's own home only: "~" alone or before a separator. "~bob/x" comes back
// unchanged.
std::string expand_tilde(std::string_view path) {
    if (path == "~") return model::home_dir().string();
    if (path.starts_with("~/") || path.starts_with("~\\"))
        return (model::home_dir() / std::filesystem::path(std::string(path.substr(2)))).string();
    return std::string(path);
}

// Meant for showing: bytes that are not UTF-8 are replaced, so the result may no longer name the
// same file.
std::string display_path(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

// Shows the time of day for files under 180 days old and the date alone for older ones, in UTC
// since no time zone is applied.
std::string format_file_time(std::int64_t t, std::int64_t n) {
    if (t < 0) t = 0;
    if (n < 0) n = 0;
    const std::int64_t age_days = (n - t) / 86400;
    const std::int64_t days = t / 86400;
    const std::int64_t secs = t % 86400;
    auto c = civil_from_days(days);
    std::string date = fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
    // The age is cut towards zero, so a file stamped a few hours ahead has age 0 and keeps its
    // time; one stamped a full day or more ahead gets the date alone.
    if (age_days >= 180 || age_days < 0) return date;
    return fmt::format("{} {:02}:{:02}", date, secs / 3600, (secs / 60) % 60);
}

std::string os_error_text(int error_number) {
    return posix::errno_text(error_number);
}

// write may accept fewer bytes than offered, so the span shrinks by what was taken until it is
// empty; a call interrupted by a signal is repeated. On failure the bytes already written stay in
// the file.
json::Result<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return json::unexpected(os_error_text(errno));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

json::Result<model::DirectoryListing, std::string> list_local_directory(std::string_view path) {
    std::string expanded(path);
    std::string resolved = expanded;
    // When the path cannot be resolved the given text is kept, and opendir below reports the
    // error. realpath allocates its result, which must be freed once copied.
    if (char* real = ::realpath(expanded.c_str(), nullptr)) {
        resolved = real;
        ::free(real);
    }
    DIR* dir = ::opendir(resolved.c_str());
    if (dir == nullptr)
        return json::unexpected(fmt::format("디렉토리 읽기 실패: {}", os_error_text(errno)));
    // This descriptor belongs to dir and ends with closedir, so it must not be closed on its own.
    const int dir_fd = ::dirfd(dir);
    const std::int64_t now = now_seconds();
    model::DirectoryListing listing;
    listing.resolved_path = display_path(resolved);
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;  // the end, or a failure: what was read so far stands
        std::string_view raw(entry->d_name);
        if (raw == "." || raw == "..") continue;
        std::string name = utf8_lossy(raw);
        if (name.empty()) continue;
        struct stat st {};
        // The entry itself: a link is described as a link, not as its target.
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        model::DirEntry e;
        e.name = std::move(name);
        e.is_symlink = S_ISLNK(st.st_mode);
        e.is_dir = S_ISDIR(st.st_mode);
        e.size = static_cast<std::uint64_t>(st.st_size);
        // Only the type letter is filled in; the mode bits are not reported. A link to a folder
        // has is_dir false and so gets the plain form.
        e.permissions = e.is_dir ? "d---------" : "----------";
        e.modified = format_file_time(st.st_mtim.tv_sec, now);
        listing.entries.push_back(std::move(e));
    }
    ::closedir(dir);
    // Entries that compare equal keep the order in which readdir gave them.
    std::stable_sort(listing.entries.begin(), listing.entries.end(), model::dir_entry_is_less);
    return listing;
}

json::Result<model::FileContent, std::string> read_local_file(std::string_view path,
                                                              std::uint64_t max_size) {
    const std::string p(path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return json::unexpected(fmt::format("파일 stat 실패: {}", os_error_text(errno)));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    auto too_large = [&](std::uint64_t n) {
        return fmt::format("파일이 너무 큽니다 ({} 바이트, 최대 {} 바이트)", n, max_size);
    };
    // A file of exactly max_size bytes is accepted, here and in the loop below.
    if (size > max_size) return json::unexpected(too_large(size));

    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal.
    UniqueFd file(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) return json::unexpected(fmt::format("파일 읽기 실패: {}", os_error_text(errno)));
    struct stat opened {};
    // Opening a folder read-only succeeds, so it has to be turned away here. The check uses the
    // open descriptor because the path may name something else since the stat.
    if (::fstat(file.get(), &opened) != 0 || S_ISDIR(opened.st_mode))
        return json::unexpected(fmt::format("파일 읽기 실패: {}", os_error_text(EISDIR)));
    model::FileContent content;
    // Never more than the limit in memory: a file that grew past it since the size check is
    // refused like one that was too large from the start.
    std::array<std::uint8_t, 64 * 1024> buffer{};
    for (;;) {
        ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return json::unexpected(fmt::format("파일 읽기 실패: {}", os_error_text(errno)));
        if (n == 0) break;
        if (content.data.size() + static_cast<std::size_t>(n) > max_size)
            return json::unexpected(too_large(content.data.size() + static_cast<std::size_t>(n)));
        content.data.insert(content.data.end(), buffer.data(), buffer.data() + n);
    }
    content.size = size;
    auto mime = local_mime(path, content.data);
    content.mime_type = std::move(mime.mime_type);
    content.is_text = mime.is_text;
    return content;
}

json::Result<void, std::string> write_local_file(std::string_view path,
                                                 std::span<const std::uint8_t> content,
                                                 bool ask_read_only) {
    // With ask_read_only false this check is skipped and the write is tried directly. The refusal
    // is returned without the prefix that other write failures carry.
    if (ask_read_only && is_read_only_target(std::string(path)))
        return json::unexpected(std::string(kReadOnlyText));
    auto saved = replace_file_contents(std::string(path), content);
    if (!saved) return json::unexpected(fmt::format("파일 쓰기 실패: {}", saved.error()));
    return {};
}

// The extension decides first, and the content is looked at only when the extension is unknown or
// missing.
LocalMime local_mime(std::string_view path, std::span<const std::uint8_t> data) {
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    std::string ext;
    // A leading dot marks a hidden file, not an extension, so ".bashrc" is judged by its content.
    if (dot != std::string_view::npos && dot != 0 && json::is_valid_utf8(name.substr(dot + 1)))
        ext = model::lower_case_name(name.substr(dot + 1));
    static constexpr std::array<std::string_view, 29> kText = {
        "c",   "h",   "md",   "sh",   "rs",   "ts",   "js",   "py",   "go",  "txt",
        "log", "xml", "yml",  "ini",  "zsh",  "ps1",  "tsx",  "jsx",  "cpp", "hpp",
        "css", "svg", "json", "yaml", "toml", "conf", "bash", "java", "html"};
    // The extension is used as the subtype as it stands: "a.py" gives "text/py".
    if (std::find(kText.begin(), kText.end(), ext) != kText.end()) return {"text/" + ext, true};
    if (ext == "png") return {"image/png", false};
    if (ext == "jpg" || ext == "jpeg") return {"image/jpeg", false};
    if (ext == "gif") return {"image/gif", false};
    if (ext == "webp") return {"image/webp", false};
    if (ext == "pdf") return {"application/pdf", false};
    // Only the first 4096 bytes are examined, which bounds the work on a large file.
    auto head = data.first(std::min<std::size_t>(data.size(), 4096));
    if (json::is_valid_utf8(
            std::string_view(reinterpret_cast<const char*>(head.data()), head.size())))
        return {"text/plain", true};
    return {"application/octet-stream", false};
}

}  // namespace nuvrel_core::remotefs
