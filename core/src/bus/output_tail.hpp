#pragma once
// The last stretch of a session's output, so that a view attached late (after the page was
// reloaded) can draw what the session's screen shows before new output continues it.
//
// Each piece is appended and handed on in one step under the tail's lock, and a snapshot is
// handed on under the same lock, so on a page's ordered path every piece comes either before
// the snapshot (and is in it) or after it (and is not). Its buffer grows with what it keeps, so
// a session that prints little costs little.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

namespace nuvrel_core::bus {

class OutputTail {
public:
    // 256 KiB: many screens of a shell, a few full repaints of a full-screen program.
    static constexpr std::size_t kDefaultBytes = 256 * 1024;

    explicit OutputTail(std::size_t capacity = kDefaultBytes);

    // Keeps `bytes` (dropping the oldest beyond the capacity), then calls `emit` with them.
    void append(std::span<const std::uint8_t> bytes,
                const std::function<void(std::span<const std::uint8_t>)>& emit);

    // Calls `emit` with what is kept. Once output was dropped, it starts after the first line
    // break, so the view does not begin inside a character or a line cut in two.
    void snapshot(const std::function<void(std::span<const std::uint8_t>)>& emit) const;

    // Calls `emit` with the last `bytes` kept (all of them when fewer are), as they came.
    void last(std::size_t bytes,
              const std::function<void(std::span<const std::uint8_t>)>& emit) const;
    // Bytes kept.
    std::size_t size() const;

private:
    void grow_to(std::size_t bytes);
    std::vector<std::uint8_t> copy_last(std::size_t bytes) const;

    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::vector<std::uint8_t> ring_;  // grows up to the capacity while nothing was dropped
    std::size_t start_ = 0;           // oldest kept byte
    std::size_t size_ = 0;
    bool dropped_ = false;
};

}  // namespace nuvrel_core::bus
