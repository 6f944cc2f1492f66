#include "remotefs/remote_files.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "model/dir_listing.hpp"
#include "remotefs/escaped_names.hpp"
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
// does not (busybox, which prints "?" for every byte it cannot show), a loop over the folder
// prints each exact name, `ls -ld` of it and a link's target, each ended by a NUL; its first
// `ls` gives the reason when the folder cannot be listed.
constexpr std::string_view kListingScript =
    R"(r=$(cd -- "$1" 2>/dev/null && pwd); printf "%s\0" "$r"; LC_ALL=C; export LC_ALL; )"
    R"(if ls -db --time-style=long-iso / >/dev/null 2>&1; then )"
    R"(exec ls -laHb --time-style=long-iso -- "$1"; fi; )"
    R"(if ls -db / >/dev/null 2>&1; then exec ls -laHb -- "$1"; fi; )"
    R"(ls -laH -- "$1" >/dev/null || exit; cd -- "$1" || exit; printf "#entries\0"; )"
    R"(for f in * .[!.]* ..?*; do [ -e "$f" ] || [ -h "$f" ] || continue; )"
    R"(printf "%s\0" "$f"; ls -ld -- "$f"; printf "\0"; )"
    R"(if [ -h "$f" ]; then readlink -- "$f"; fi; printf "\0"; done; exit 0)";

constexpr std::string_view kLoopedEntries = std::string_view("#entries\0", 9);

std::string listing_command(const std::string& word) {
    return fmt::format("sh -c {} nuvrel-ls {}", ssh::shell_quote(kListingScript), word);
}

std::string_view without_line_feed(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    return text;
}

// Name, `ls -ld` line and link target, each ended by a NUL.
std::vector<model::DirEntry> looped_entries(std::string_view records) {
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; at < records.size();) {
        const auto end = records.find('\0', at);
        if (end == std::string_view::npos) break;
        fields.push_back(records.substr(at, end - at));
        at = end + 1;
    }
    std::vector<model::DirEntry> entries;
    for (std::size_t i = 0; i + 3 <= fields.size(); i += 3) {
        auto entry = model::parse_ls_line(without_line_feed(fields[i + 1]));
        if (!entry) continue;
        entry->name = utf8_lossy(fields[i]);
        const auto target = without_line_feed(fields[i + 2]);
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
    auto entries = output.starts_with(kLoopedEntries)
                       ? looped_entries(output.substr(kLoopedEntries.size()))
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
    const std::string word = quote_remote_path(path);

    // Tasks are named before they are awaited: g++ 12 mishandles temporaries in a co_await's
    // arguments.
    auto listing_job = run_remote(connection, listing_command(word), kListingOutputCap);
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
    const std::string word = quote_literal_path(path);

    auto sizing = run_remote(connection,
                             fmt::format("stat -f%z -- {0} 2>/dev/null || stat -c%s -- {0}", word),
                             kSmallOutput);
    auto sized = co_await std::move(sizing);
    if (!sized) co_return json::unexpected(sized.error().display());
    // A size that does not read as a number is not taken as 0: the read below is capped anyway.
    auto size = parse_u64(trim_space(as_text(sized->bytes)));
    if (size && *size > max_size) co_return json::unexpected(too_large(*size, max_size));

    std::string mime = "application/octet-stream";
    auto typing = run_remote(
        connection,
        fmt::format("file --mime-type -b -- {} 2>/dev/null || echo application/octet-stream", word),
        kSmallOutput);
    auto typed = co_await std::move(typing);
    if (typed) {
        auto text = std::string(trim_space(utf8_lossy(typed->bytes)));
        if (!text.empty()) mime = std::move(text);
    }

    // One byte more than the limit tells a file that grew past it since the size step.
    const std::size_t cap =
        max_size >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(max_size) + 1;
    auto reading = run_remote(connection, "cat -- " + word, cap);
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
                                                                 ssh::Bytes content) {
    if (auto bad = refuse_unsafe_path(path)) co_return json::unexpected(std::move(*bad));
    // The content goes on standard input: the file gets exactly these bytes and the shell never
    // sees them.
    std::string command = remote_save_command({quote_literal_path(path), content.size()});
    auto writing = run_remote(connection, std::move(command), kSmallOutput, std::move(content),
                              ExitStatus::Required);
    auto written = co_await std::move(writing);
    if (!written)
        co_return json::unexpected(fmt::format("파일 쓰기 실패: {}", written.error().display()));
    co_return json::Result<void, std::string>{};
}

}  // namespace nuvrel_core::remotefs
