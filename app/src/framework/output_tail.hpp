#pragma once
// The last bytes a session printed, kept for a page that starts showing it (a reloaded page,
// a tab opened after the session started): its new emulator draws them first.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nuvrel_app_lib {

class OutputTail {
public:
    // About a few screens of a busy program, or the scrollback of a quiet shell.
    static constexpr std::size_t kDefaultBytes = 256 * 1024;

    explicit OutputTail(std::size_t capacity = kDefaultBytes) : capacity_(capacity) {}

    void append(std::span<const std::uint8_t> bytes);
    // What is kept, oldest first. Once older output has been dropped the copy starts after the
    // first line feed, so it does not begin inside a character or a control sequence.
    std::vector<std::uint8_t> copy() const;
    std::size_t size() const { return size_; }

private:
    std::size_t capacity_;
    std::vector<std::uint8_t> ring_;  // grows up to capacity_, then wraps at start_
    std::size_t start_ = 0;
    std::size_t size_ = 0;
    bool dropped_ = false;
};

}  // namespace nuvrel_app_lib
