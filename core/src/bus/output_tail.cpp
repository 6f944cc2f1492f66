#include "bus/output_tail.hpp"

#include <algorithm>

namespace nuvrel_core::bus {

OutputTail::OutputTail(std::size_t capacity) : ring_(capacity) {}

void OutputTail::append(std::span<const std::uint8_t> bytes,
                        const std::function<void(std::span<const std::uint8_t>)>& emit) {
    std::lock_guard lock(mutex_);
    const std::size_t capacity = ring_.size();
    auto kept = bytes;
    if (kept.size() >= capacity) {
        kept = kept.last(capacity);
        dropped_ = dropped_ || size_ > 0 || bytes.size() > capacity;
        start_ = 0;
        size_ = 0;
    }
    const std::size_t overflow =
        size_ + kept.size() > capacity ? size_ + kept.size() - capacity : 0;
    if (overflow > 0) {
        dropped_ = true;
        start_ = (start_ + overflow) % capacity;
        size_ -= overflow;
    }
    std::size_t end = (start_ + size_) % capacity;
    const std::size_t first = std::min(kept.size(), capacity - end);
    std::copy_n(kept.begin(), first, ring_.begin() + static_cast<std::ptrdiff_t>(end));
    std::copy(kept.begin() + static_cast<std::ptrdiff_t>(first), kept.end(), ring_.begin());
    size_ += kept.size();
    emit(bytes);
}

void OutputTail::snapshot(const std::function<void(std::span<const std::uint8_t>)>& emit) const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> text(size_);
    const std::size_t first = std::min(size_, ring_.size() - start_);
    std::copy_n(ring_.begin() + static_cast<std::ptrdiff_t>(start_), first, text.begin());
    std::copy_n(ring_.begin(), size_ - first, text.begin() + static_cast<std::ptrdiff_t>(first));
    std::span<const std::uint8_t> shown(text);
    if (dropped_) {
        auto newline = std::find(shown.begin(), shown.end(), std::uint8_t{'\n'});
        shown = newline == shown.end()
                    ? shown.subspan(shown.size())
                    : shown.subspan(static_cast<std::size_t>(newline - shown.begin()) + 1);
    }
    emit(shown);
}

}  // namespace nuvrel_core::bus
