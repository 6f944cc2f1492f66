// This computer's side of a transfer, a piece at a time so that no transfer holds a whole file.
// Every call blocks: run them on the blocking pool. Errors are the system's text
// ("파일이나 폴더가 없습니다 (os error 2)").
//
//   auto source = LocalSource::open("/home/me/big.iso");  // source->size(), source->read(n)
//
//   auto part = PartialDownload::create("/home/me/Downloads/a.log", transfer_id);
//   part->write(bytes); ...
//   auto path = part->commit();   // the file's final path: a name of its own when taken
//   (a PartialDownload dropped before commit() leaves nothing behind)
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"

namespace nuvrel_core::remotefs {

class LocalSource {
public:
    // A regular file or anything else that reads as a stream; a folder is refused.
    static json::Result<LocalSource, std::string> open(const std::string& path);
    LocalSource(LocalSource&& other) noexcept;
    LocalSource& operator=(LocalSource&&) = delete;
    ~LocalSource();

    // The size when opened (0 for what is not a regular file).
    std::uint64_t size() const { return size_; }
    bool is_regular() const { return regular_; }
    // Up to `max` bytes; empty at the end.
    json::Result<std::vector<std::uint8_t>, std::string> read(std::size_t max);

private:
    LocalSource(int fd, std::uint64_t size, bool regular)
        : fd_(fd), size_(size), regular_(regular) {}
    int fd_;
    std::uint64_t size_;
    bool regular_;
};

class PartialDownload {
public:
    // A hidden file next to `target`, named after it and the transfer, locked while it lives.
    static json::Result<PartialDownload, std::string> create(const std::string& target,
                                                             std::string_view transfer_id);
    PartialDownload(PartialDownload&& other) noexcept;
    PartialDownload& operator=(PartialDownload&&) = delete;
    ~PartialDownload();  // removes the partial file unless committed

    json::Result<void, std::string> write(std::span<const std::uint8_t> bytes);
    // Flushes and moves the file to `target`, or, when a file is there already, to the first
    // free "name (n).ext" beside it; the path it got.
    json::Result<std::string, std::string> commit();

private:
    PartialDownload(int fd, std::string partial, std::string target)
        : fd_(fd), partial_(std::move(partial)), target_(std::move(target)) {}
    void discard();
    int fd_;
    std::string partial_;
    std::string target_;
};

// Removes from `folder` the partial files of downloads that a killed run left behind: names of
// the form ".<name>.<transfer uuid>.part" only, and only those no running download holds (each
// holds a lock on its own while it lives).
void remove_abandoned_downloads(const std::string& folder);

// "a.txt" -> "a (n).txt", ".profile" -> ".profile (n)", "archive" -> "archive (n)".
std::string numbered_name(std::string_view path, int n);

}  // namespace nuvrel_core::remotefs
