#include "remotefs/remote_files.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "model/dir_listing.hpp"
#include "remotefs/escaped_names.hpp"
#include "remotefs/remote_exec.hpp"
#include "remotefs/remote_path.hpp"

namespace nuvrel_core::remotefs {

namespace {

std::string as_text(const ssh::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string too_large(std::uint64_t size, std::uint64_t max_size) {
    return fmt::format("파일이 너무 큽니다: {} 바이트 (최대 {} 바이트)", size, max_size);
}

// The first line of a listing made by an `ls` without -b: its names are as they are.
constexpr std::string_view kPlainListing = "#plain\n";

// -b: every name is one escaped token, so a line feed in a name cannot make a line of its own.
// -H: a link named as the folder itself is followed, so a linked folder lists its content.
// The alternatives serve an `ls` without --time-style, then one without -b; each form's
// complaints are dropped but the last one's, which then says why the folder cannot be listed.
std::string listing_command(const std::string& word) {
    return fmt::format(
        "LC_ALL=C ls -laHb --time-style=long-iso -- {0} 2>/dev/null || "
        "LC_ALL=C ls -laHb -- {0} 2>/dev/null || {{ printf '{1}'; LC_ALL=C ls -laH -- {0}; }}",
        word, "#plain\\n");
}

std::vector<model::DirEntry> listing_entries(std::string_view output) {
    if (output.starts_with(kPlainListing)) {
        output.remove_prefix(kPlainListing.size());
        return model::parse_ls_listing(utf8_lossy(output));
    }
    auto entries = model::parse_ls_listing(output);
    for (auto& entry : entries) {
        entry.name = unescape_ls_name(entry.name);
        if (entry.symlink_target) entry.symlink_target = unescape_ls_name(*entry.symlink_target);
    }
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

    model::DirectoryListing listing;
    listing.resolved_path = path;
    // Tasks are named before they are awaited: g++ 12 mishandles temporaries in a co_await's
    // arguments.
    auto resolving =
        run_remote(connection, fmt::format("cd -- {} 2>/dev/null && pwd", word), kSmallOutput);
    auto resolved = co_await std::move(resolving);
    if (resolved) {
        auto text = std::string(trim_space(utf8_lossy(resolved->bytes)));
        if (!text.empty()) listing.resolved_path = std::move(text);
    }

    auto listing_job = run_remote(connection, listing_command(word), kListingOutputCap);
    auto listed = co_await std::move(listing_job);
    if (!listed) co_return json::unexpected(listed.error().display());
    listing.entries = listing_entries(as_text(listed->bytes));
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
    auto writing = run_remote(connection, "cat > " + quote_literal_path(path), kSmallOutput,
                              std::move(content));
    auto written = co_await std::move(writing);
    if (!written)
        co_return json::unexpected(fmt::format("파일 쓰기 실패: {}", written.error().display()));
    co_return json::Result<void, std::string>{};
}

}  // namespace nuvrel_core::remotefs
