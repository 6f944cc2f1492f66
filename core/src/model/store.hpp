// JSON store files: one load/save procedure for every record type.
//
//   auto list = model::load_list<McpServerConfig>(config_dir, "mcp-servers.json");
//   if (!list) log(list.error().display());            // "Deserialization error: ... at line 3 column 5"
//   model::save_list<McpServerConfig>(config_dir, "mcp-servers.json", configs,
//                                     {.secret = true}); // 0600 file, 0700 new directories
//
// Loading: a file whose metadata cannot be read counts as absent (empty list /
// none). A file whose content fails to parse (or is not UTF-8) is moved aside as
// "<name>.corrupt-<unix seconds>" (and logged at warning) so that no later save
// replaces the records it held; the error is still returned. A file that cannot be
// opened or read, is not a regular file or is larger than kMaxStoreFileBytes is
// reported, logged and left where it is; a later save refuses to replace it.
// Temporary files that an interrupted save of this store left behind are removed.
// Saving: the pretty text is built in memory, the directory created (0700) with its
// parents, the text written to a temporary file in the same directory, flushed and
// renamed over the old file, so a failed save leaves the old file as it was. A store
// that is a symbolic link is written through it (a dangling link creates its target).
// A store file without write permission is not replaced: the save fails with the
// permission error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "json/schema.hpp"

namespace nuvrel_core::model {

template <class T, class E>
using Result = json::Result<T, E>;
using json::unexpected;

class StoreError {
public:
    enum class Kind { Io, Serialization, Deserialization };

    static StoreError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static StoreError serialization(std::string text) {
        return {Kind::Serialization, std::move(text)};
    }
    static StoreError deserialization(std::string text) {
        return {Kind::Deserialization, std::move(text)};
    }

    Kind kind() const noexcept { return kind_; }
    // The carried text (OS error text, or the JsonError display).
    const std::string& text() const noexcept { return text_; }
    // "IO error: {}" / "Serialization error: {}" / "Deserialization error: {}".
    std::string display() const;

    bool operator==(const StoreError&) const = default;

private:
    StoreError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::string text_;
};

// The largest store file a load reads; the records of this system take far less.
inline constexpr std::size_t kMaxStoreFileBytes = 16 * 1024 * 1024;

struct StoreOptions {
    // Holds secrets: the file is created 0600 and missing directories 0700.
    bool secret = false;
};

// "{text} (os error {errno})", the text in Korean for the common errors (posix/errno_text.hpp).
std::string os_error_text(int err);

// mkdir -p with 0700 for every directory it creates (an existing one is no error).
Result<void, StoreError> create_private_dirs(const std::filesystem::path& dir);

// The file's text, or none when its metadata cannot be read. Moves a file that is not
// UTF-8 aside; leaves a file that cannot be read where it is.
Result<std::optional<std::string>, StoreError> read_store_file(const std::filesystem::path& dir,
                                                               std::string_view file_name);
// Writes `text` as the whole new content (temporary file + rename).
Result<void, StoreError> write_store_file(const std::filesystem::path& dir,
                                          std::string_view file_name, std::string_view text,
                                          StoreOptions options = {});
// Renames `<dir>/<file_name>` to `<file_name>.corrupt-<unix seconds>` and logs it.
// Returns the new path, or none when the file could not be moved.
std::optional<std::filesystem::path> set_aside_corrupt(const std::filesystem::path& dir,
                                                       std::string_view file_name);

// A store holding one value of T (a list store uses std::vector<R>). None when absent.
template <class T>
Result<std::optional<T>, StoreError> load_value(const std::filesystem::path& dir,
                                                std::string_view file_name) {
    auto text = read_store_file(dir, file_name);
    if (!text) return unexpected(std::move(text).error());
    if (!text->has_value()) return std::optional<T>();
    auto parsed = json::read<T>(**text);
    if (!parsed) {
        set_aside_corrupt(dir, file_name);
        return unexpected(StoreError::deserialization(parsed.error().display()));
    }
    return std::optional<T>(std::move(*parsed));
}

template <class T>
Result<void, StoreError> save_value(const std::filesystem::path& dir, std::string_view file_name,
                                    const T& value, StoreOptions options = {}) {
    std::string text = json::write_pretty(value);
    return write_store_file(dir, file_name, text, options);
}

// A JSON array of R in file order; empty when the file is absent.
template <class R>
Result<std::vector<R>, StoreError> load_list(const std::filesystem::path& dir,
                                             std::string_view file_name) {
    auto loaded = load_value<std::vector<R>>(dir, file_name);
    if (!loaded) return unexpected(std::move(loaded).error());
    if (!loaded->has_value()) return std::vector<R>();
    return std::move(**loaded);
}

// Writes the records in the order given ("[]" for none).
template <class R>
Result<void, StoreError> save_list(const std::filesystem::path& dir, std::string_view file_name,
                                   std::span<const R> records, StoreOptions options = {}) {
    std::string text;
    json::TextWriter w(text, json::Layout::Pretty);
    w.begin_array();
    for (const auto& r : records)
        json::Codec<R>::write(w, r);
    w.end_array();
    return write_store_file(dir, file_name, text, options);
}
template <class R>
Result<void, StoreError> save_list(const std::filesystem::path& dir, std::string_view file_name,
                                   const std::vector<R>& records, StoreOptions options = {}) {
    return save_list<R>(dir, file_name, std::span<const R>(records), options);
}

}  // namespace nuvrel_core::model
