#include "remotefs/remote_files.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "model/dir_listing.hpp"
#include "remotefs/escaped_names.hpp"
#include "remotefs/file_scripts.hpp"
#include "remotefs/remote_exec.hpp"
#include "remotefs/remote_path.hpp"
#include "remotefs/remote_save.hpp"
#include "ssh/exec.hpp"

namespace nuvrel_core::remotefs {

namespace {

std::string as_text(const ssh::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string too_large(std::uint64_t size, std::uint64_t max_size) {
    return fmt::format("파일이 너무 큽니다: {} 바이트 (최대 {} 바이트)", size, max_size);
}

// A listing is one remote command, so one idle limit holds for all of it (a hung folder answers
// after that limit, not after one per step): the folder's resolved path and a NUL, then its
// entries. An `ls` that knows -b (GNU, BSD, toybox) prints each name as one escaped token (a line
// feed in a name cannot make a line of its own; -H lists a linked folder's content). For one that
// does not (busybox, which prints "?" for every byte it cannot show), the script prints each
// exact name and a link's target, each ended by a NUL, an empty name, and then one `stat` of all
// of them in the same order: one pass however large the folder. Its first `ls` gives the reason
// when the folder cannot be listed. An entry that goes between `ls` reading the folder and
// looking at it (a busy /tmp) is a minor problem, status 1 from `ls` where the folder itself can
// be read and entered: the rest is listed. "~" and "~/..." are the home folder.
constexpr std::string_view kListingScript =
    R"SH(case $1 in "~") set -- "$HOME" ;; "~/"*) set -- "$HOME/${1#"~/"}" ;; esac
r=$(cd -- "$1" 2>/dev/null && pwd); printf '%s\0' "$r"; LC_ALL=C; export LC_ALL
listed() { s=$?; if [ $s -eq 1 ] && [ -r "$1" ] && [ -x "$1" ]; then s=0; fi; return $s; }
if ls -db --time-style=long-iso / >/dev/null 2>&1; then
  ls -laHb --time-style=long-iso -- "$1"; listed "$1"; exit
fi
if ls -db / >/dev/null 2>&1; then ls -laHb -- "$1"; listed "$1"; exit; fi
ls -laH -- "$1" >/dev/null; listed "$1" || exit; cd -- "$1" || exit; printf '#stat\0'
for f in * .[!.]* ..?*; do
  [ -e "$f" ] || [ -h "$f" ] || continue
  printf '%s\0' "$f"; if [ -h "$f" ]; then readlink -- "$f"; fi; printf '\0'
done
printf '\0'
stat -c '%A %h %U %G %s %y %n' -- * .[!.]* ..?* 2>/dev/null
exit 0
)SH";

constexpr std::string_view kStatEntries = std::string_view("#stat\0", 6);

std::string_view without_line_feed(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    return text;
}

// One `stat -c '%A %h %U %G %s %y %n'` line at `at` for `name`, read as an `ls -l` line; `at`
// moves past it. Nothing (and `at` unchanged) when the line there is not this name's (it was
// gone by the time `stat` looked).
std::optional<model::DirEntry> stat_entry(std::string_view text, std::size_t& at,
                                          std::string_view name) {
    std::size_t p = at;
    std::vector<std::string_view> fields;
    for (int i = 0; i < 8; ++i) {
        const auto space = text.find(' ', p);
        if (space == std::string_view::npos) return std::nullopt;
        fields.push_back(text.substr(p, space - p));
        p = space + 1;
    }
    if (text.compare(p, name.size(), name) != 0 || p + name.size() >= text.size() ||
        text[p + name.size()] != '\n')
        return std::nullopt;
    // %y is "2024-01-15 10:30:00.000000000 +0000": the date and the minute, as `ls` prints.
    const auto line = fmt::format("{} {} {} {} {} {} {} x", fields[0], fields[1], fields[2],
                                  fields[3], fields[4], fields[5], fields[6].substr(0, 5));
    auto entry = model::parse_ls_line(line);
    if (!entry) return std::nullopt;
    at = p + name.size() + 1;
    return entry;
}

// Name and link target, each ended by a NUL, up to an empty name; then the `stat` lines.
std::vector<model::DirEntry> stat_entries(std::string_view records) {
    std::vector<std::pair<std::string_view, std::string_view>> named;
    std::size_t at = 0;
    for (;;) {
        const auto name_end = records.find('\0', at);
        if (name_end == std::string_view::npos) return {};
        const auto name = records.substr(at, name_end - at);
        at = name_end + 1;
        if (name.empty()) break;
        const auto target_end = records.find('\0', at);
        if (target_end == std::string_view::npos) return {};
        named.emplace_back(name, without_line_feed(records.substr(at, target_end - at)));
        at = target_end + 1;
    }
    const std::string_view lines = records.substr(at);
    std::size_t line_at = 0;
    std::vector<model::DirEntry> entries;
    for (const auto& [name, target] : named) {
        // A name made between the two looks has a line of its own here: its line is passed over.
        auto entry = stat_entry(lines, line_at, name);
        for (std::size_t next = lines.find('\n', line_at); !entry && next != std::string_view::npos;
             next = lines.find('\n', next + 1)) {
            std::size_t at_next = next + 1;
            entry = stat_entry(lines, at_next, name);
            if (entry) line_at = at_next;
        }
        if (!entry) continue;
        entry->name = utf8_lossy(name);
        if (entry->is_symlink && !target.empty()) entry->symlink_target = utf8_lossy(target);
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::vector<model::DirEntry> escaped_entries(std::string_view output) {
    auto entries = model::parse_ls_listing(output);
    for (auto& entry : entries) {
        entry.name = unescape_ls_name(entry.name);
        if (entry.symlink_target) entry.symlink_target = unescape_ls_name(*entry.symlink_target);
    }
    return entries;
}

std::vector<model::DirEntry> listing_entries(std::string_view output) {
    auto entries = output.starts_with(kStatEntries)
                       ? stat_entries(output.substr(kStatEntries.size()))
                       : escaped_entries(output);
    // The order is that of the names themselves, not of their escaped forms.
    std::stable_sort(entries.begin(), entries.end(), model::dir_entry_is_less);
    return entries;
}

}  // namespace

bool mime_is_text(std::string_view mime) {
    if (mime.starts_with("text/")) return true;
    for (std::string_view part : {"json", "xml", "javascript", "yaml", "svg"})
        if (mime.find(part) != std::string_view::npos) return true;
    return false;
}

runtime::Task<json::Result<model::DirectoryListing, std::string>> list_remote_directory(
    ssh::SshConnection& connection, std::string path) {
    if (auto bad = refuse_unsafe_path(path)) co_return json::unexpected(std::move(*bad));
    // Tasks are named before they are awaited: g++ 12 mishandles temporaries in a co_await's
    // arguments.
    auto listing_job = run_script(connection, kListingScript, {path}, kListingOutputCap);
    auto listed = co_await std::move(listing_job);
    if (!listed) co_return json::unexpected(listed.error().display());
    const std::string output = as_text(listed->bytes);
    const auto end_of_path = output.find('\0');
    model::DirectoryListing listing;
    listing.resolved_path = path;
    std::string_view entries = output;
    if (end_of_path != std::string::npos) {
        auto resolved = std::string(trim_space(utf8_lossy(output.substr(0, end_of_path))));
        if (!resolved.empty()) listing.resolved_path = std::move(resolved);
        entries.remove_prefix(end_of_path + 1);
    }
    listing.entries = listing_entries(entries);
    co_return listing;
}

runtime::Task<json::Result<model::FileContent, std::string>> read_remote_file(
    ssh::SshConnection& connection, std::string path, std::uint64_t max_size) {
    if (auto bad = refuse_unsafe_path(path)) co_return json::unexpected(std::move(*bad));
    auto sizing = run_script(connection, kFileSizeScript, {path}, kSmallOutput);
    auto sized = co_await std::move(sizing);
    if (!sized) co_return json::unexpected(sized.error().display());
    // A size that does not read as a number is not taken as 0: the read below is capped anyway.
    auto size = parse_u64(trim_space(as_text(sized->bytes)));
    if (size && *size > max_size) co_return json::unexpected(too_large(*size, max_size));

    std::string mime = "application/octet-stream";
    auto typing = run_script(connection, kMimeTypeScript, {path}, kSmallOutput);
    auto typed = co_await std::move(typing);
    if (typed) {
        auto text = std::string(trim_space(utf8_lossy(typed->bytes)));
        if (!text.empty()) mime = std::move(text);
    }

    // One byte more than the limit tells a file that grew past it since the size step.
    const std::size_t cap =
        max_size >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(max_size) + 1;
    auto reading = run_script(connection, kFileContentScript, {path}, cap);
    auto read = co_await std::move(reading);
    if (!read)
        co_return json::unexpected(fmt::format("파일 읽기 실패: {}", read.error().display()));
    if (read->truncated || read->bytes.size() > max_size)
        co_return json::unexpected(
            too_large(std::max<std::uint64_t>(size.value_or(0), max_size + 1), max_size));

    model::FileContent content;
    content.size = read->bytes.size();
    content.data = std::move(read->bytes);
    content.is_text = mime_is_text(mime);
    content.mime_type = std::move(mime);
    co_return content;
}

runtime::Task<json::Result<void, std::string>> write_remote_file(ssh::SshConnection& connection,
                                                                 std::string path,
                                                                 ssh::Bytes content,
                                                                 bool ask_read_only) {
    if (auto bad = refuse_unsafe_path(path)) co_return json::unexpected(std::move(*bad));
    // The content goes on standard input: the file gets exactly these bytes and the shell never
    // sees them.
    RemoteSave save{std::move(path), content.size()};
    save.ask_read_only = ask_read_only;
    auto arguments = remote_save_arguments(save);
    auto writing = run_script(connection, remote_save_script(), std::move(arguments), kSmallOutput,
                              std::move(content), ExitStatus::Required);
    auto written = co_await std::move(writing);
    if (!written && written.error().kind() == ssh::SshError::Kind::RemoteCommand &&
        written.error().exit_code() == kReadOnlyStatus)
        co_return json::unexpected(std::string(kReadOnlyText));
    if (!written)
        co_return json::unexpected(fmt::format("파일 쓰기 실패: {}", written.error().display()));
    co_return json::Result<void, std::string>{};
}

}  // namespace nuvrel_core::remotefs
