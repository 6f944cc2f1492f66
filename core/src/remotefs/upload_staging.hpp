// Files the page hands over in pieces before they are uploaded: a file too large for one page
// message (a 200 MB drop) is written here a piece at a time, then uploaded from its path as any
// local file is. Each run of the program stages under a folder of its own, held by a lock while
// it runs; folders that no running program holds are removed when the next one starts. Every
// call blocks on the file system: run them on the blocking pool.
//
//   UploadStaging staging(config_dir() / "upload-staging");
//   auto id = staging.begin("report.pdf", size);          // the staged file's id
//   staging.append(*id, 0, piece); ...                       // pieces in order
//   auto file = staging.take(*id);                           // all of it: file->path()
//   (the file goes when `file` does; staging.discard(id) drops one given up on)
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/result.hpp"

namespace nuvrel_core::remotefs {

// A staged file handed over whole; removed (with its folder) when this goes.
class StagedFile {
public:
    StagedFile(std::filesystem::path folder, std::filesystem::path path)
        : folder_(std::move(folder)), path_(std::move(path)) {}
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    ~StagedFile();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

class UploadStaging {
public:
    // A page that stops handing pieces over for this long has given up: its file goes.
    static constexpr std::chrono::minutes kIdleLimit{10};

    // Makes this run's folder under `root` (0700) and removes those of runs that have ended.
    // Throws std::runtime_error when the folder cannot be made.
    explicit UploadStaging(std::filesystem::path root);
    ~UploadStaging();
    UploadStaging(const UploadStaging&) = delete;
    UploadStaging& operator=(const UploadStaging&) = delete;

    // A new empty staged file for `size` bytes, named after the last component of `filename`;
    // refused when the disk has not that much room.
    json::Result<std::string, std::string> begin(std::string_view filename, std::uint64_t size);
    // The next piece, which must start where the last one ended and stay within the size.
    // A failed write drops the staged file.
    json::Result<void, std::string> append(std::string_view id, std::uint64_t offset,
                                           std::span<const std::uint8_t> piece);
    // The staged file, once every byte has come; it is no longer this staging's.
    json::Result<StagedFile, std::string> take(std::string_view id);
    void discard(std::string_view id);

    const std::filesystem::path& run_folder() const { return run_folder_; }

private:
    struct Entry;
    void drop_idle_locked(std::chrono::steady_clock::time_point now);

    std::filesystem::path run_folder_;
    int lock_fd_ = -1;
    std::mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
};

}  // namespace nuvrel_core::remotefs
