/*
 * Keeps the newest output in a ring that overwrites its oldest bytes once it is as large as the
 * capacity. Writers add at the end of the kept stretch and push its start forward when room runs
 * out; readers first copy that stretch into one straight run, since it may wrap round the end of
 * the ring. Callbacks run while the non-recursive mutex is held, so they must not call back into
 * the same tail.
 */
#include "bus/output_tail.hpp"

#include <algorithm>

namespace nuvrel_core::bus {

OutputTail::OutputTail(std::size_t capacity) : capacity_(capacity) {}

// Until the ring first fills, what is kept starts at its front and never wraps, so growing it
// keeps everything in place.
void OutputTail::grow_to(std::size_t bytes) {
    if (ring_.size() >= bytes || ring_.size() == capacity_) return;
    constexpr std::size_t kFirst = 4096;
    // With the default capacity, 5000 bytes asked of a 4096-byte ring give max(5000, 8192, 4096) =
    // 8192.
    const std::size_t size = std::min(capacity_, std::max({bytes, 2 * ring_.size(), kFirst}));
    ring_.reserve(size);  // exactly this much: resize alone may double past the capacity
    ring_.resize(size);
}

void OutputTail::append(std::span<const std::uint8_t> bytes,
                        const std::function<void(std::span<const std::uint8_t>)>& emit) {
    std::lock_guard lock(mutex_);
    auto kept = bytes;
    if (kept.size() >= capacity_) {
        kept = kept.last(capacity_);
        // A piece of exactly the capacity put into an empty ring loses nothing, so the mark stays
        // as it was.
        dropped_ = dropped_ || size_ > 0 || bytes.size() > capacity_;
        start_ = 0;
        size_ = 0;
    }
    grow_to(size_ + kept.size());
    const std::size_t capacity = ring_.size();
    const std::size_t overflow =
        size_ + kept.size() > capacity ? size_ + kept.size() - capacity : 0;
    if (overflow > 0) {
        dropped_ = true;
        // A full ring of 10 with start 0 that gets 3 more bytes: overflow 3, start 3, 7 kept, and
        // the new bytes go in at index 0.
        start_ = (start_ + overflow) % capacity;
        size_ -= overflow;
    }
    const std::size_t end = capacity == 0 ? 0 : (start_ + size_) % capacity;
    const std::size_t first = std::min(kept.size(), capacity - end);
    std::copy_n(kept.begin(), first, ring_.begin() + static_cast<std::ptrdiff_t>(end));
    std::copy(kept.begin() + static_cast<std::ptrdiff_t>(first), kept.end(), ring_.begin());
    size_ += kept.size();
    emit(bytes);
}

std::vector<std::uint8_t> OutputTail::copy_last(std::size_t bytes) const {
    const std::size_t count = std::min(bytes, size_);
    std::vector<std::uint8_t> text(count);
    // Also keeps the modulo below from dividing by zero while the ring has no storage.
    if (count == 0) return text;
    const std::size_t from = (start_ + size_ - count) % ring_.size();
    const std::size_t first = std::min(count, ring_.size() - from);
    std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(from), first, text.begin());
    std::copy_n(ring_.begin(), count - first, text.begin() + static_cast<std::ptrdiff_t>(first));
    return text;
}

void OutputTail::last(std::size_t bytes,
                      const std::function<void(std::span<const std::uint8_t>)>& emit) const {
    std::lock_guard lock(mutex_);
    const auto text = copy_last(bytes);
    emit(text);
}

std::size_t OutputTail::size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

void OutputTail::snapshot(const std::function<void(std::span<const std::uint8_t>)>& emit) const {
    std::lock_guard lock(mutex_);
    const auto text = copy_last(size_);
    std::span<const std::uint8_t> shown(text);
    if (dropped_) {
        auto newline = std::find(shown.begin(), shown.end(), std::uint8_t{'\n'});
        // With no line break among the kept bytes, an empty piece is emitted rather than part of a
        // line.
        shown = newline == shown.end()
                    ? shown.subspan(shown.size())
                    : shown.subspan(static_cast<std::size_t>(newline - shown.begin()) + 1);
    }
    emit(shown);
}

}  // namespace nuvrel_core::bus
