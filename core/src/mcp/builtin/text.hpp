// Character-level text work for tool results: lossy UTF-8 decoding that can be fed in
// pieces, and the two ways a long result is shortened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/utf8.hpp"

namespace nuvrel_core::mcp::builtin {

// Decodes UTF-8 byte by byte; every invalid sequence (its maximal valid prefix) becomes
// one U+FFFD, as the WHATWG decoder does.
class Utf8Decoder {
public:
    // Appends the scalar values completed by `bytes` to `out`.
    void feed(std::string_view bytes, std::vector<char32_t>& out);
    // A sequence cut off at the end becomes U+FFFD.
    void finish(std::vector<char32_t>& out);

private:
    void feed_byte(unsigned char b, std::vector<char32_t>& out);
    char32_t code_point_ = 0;
    int needed_ = 0;
    int seen_ = 0;
    unsigned char lower_ = 0x80;
    unsigned char upper_ = 0xBF;
};

using json::append_utf8;
// Invalid sequences become U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Unicode scalar values.
std::size_t char_count(std::string_view utf8);

// Keeps the first and the last `keep` characters of a stream fed in pieces, counting the
// rest, so a child that writes gigabytes costs only 2 × keep characters of memory.
class MiddleTruncator {
public:
    explicit MiddleTruncator(std::size_t keep) : keep_(keep) {}
    void feed(std::string_view bytes);
    // The text unchanged when it has at most 2 × keep characters, else
    // "{head}\n\n... ({left out}자 생략) ...\n\n{tail}".
    std::string finish();

private:
    void take(char32_t c);
    std::size_t keep_;
    Utf8Decoder decoder_;
    std::vector<char32_t> scratch_;
    std::vector<char32_t> head_;
    std::vector<char32_t> tail_;  // ring of the last `keep_` characters after the head
    std::size_t tail_start_ = 0;
    std::uint64_t total_ = 0;
};

// The head and tail of `text` (see MiddleTruncator).
std::string truncate_middle(std::string_view text, std::size_t keep);
// The text unchanged when it has at most `limit` characters, else its first `limit`
// characters and "\n\n... (이하 생략, 총 {total}자)".
std::string truncate_text(std::string_view text, std::size_t limit);

}  // namespace nuvrel_core::mcp::builtin
