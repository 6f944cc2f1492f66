/*
 * Turns bytes into code points and shortens text by characters instead of bytes. Utf8Decoder
 * carries an unfinished sequence from one feed to the next; MiddleTruncator runs its input through
 * it and keeps a head and a ring for the tail. Both take any number of feeds and then a finish,
 * which flushes a sequence cut off at the end. is_valid_utf8 repeats the decoder's byte ranges, so
 * a change to one must be made to the other.
 */
#include "mcp/builtin/text.hpp"

#include <fmt/format.h>

namespace nuvrel_core::mcp::builtin {

// `needed_` is the number of continuation bytes the current sequence takes, 0 between characters,
// and `lower_`/`upper_` bound the next one. E2 82 AC starts with 0x2, grows to 0x82 and ends as
// 0x20AC, pushed on the third byte.
void Utf8Decoder::feed_byte(unsigned char b, std::vector<char32_t>& out) {
    for (;;) {
        if (needed_ == 0) {
            if (b <= 0x7F) {
                out.push_back(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed_ = 1;
                code_point_ = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                // After E0 a byte below A0 would be an overlong form, and after ED one above 9F
                // would be a surrogate.
                if (b == 0xE0) lower_ = 0xA0;
                if (b == 0xED) upper_ = 0x9F;
                needed_ = 2;
                code_point_ = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                // After F0 a byte below 90 would be overlong, and after F4 one above 8F would pass
                // U+10FFFF.
                if (b == 0xF0) lower_ = 0x90;
                if (b == 0xF4) upper_ = 0x8F;
                needed_ = 3;
                code_point_ = b & 0x07;
            } else {
                // Stray continuation bytes, C0, C1 and F5 to FF cannot start a character; each is
                // an error by itself.
                out.push_back(0xFFFD);
            }
            return;
        }
        if (b < lower_ || b > upper_) {
            // The sequence so far is one error; the byte starts afresh.
            needed_ = seen_ = 0;
            code_point_ = 0;
            lower_ = 0x80;
            upper_ = 0xBF;
            out.push_back(0xFFFD);
            // The second round always returns, as `needed_` is now 0. E2 82 41 thus gives U+FFFD
            // and then "A", so the valid byte is not swallowed.
            continue;
        }
        // The narrowed bounds hold for the second byte only; later ones take the full range.
        lower_ = 0x80;
        upper_ = 0xBF;
        code_point_ = (code_point_ << 6) | (b & 0x3F);
        if (++seen_ == needed_) {
            out.push_back(code_point_);
            needed_ = seen_ = 0;
            code_point_ = 0;
        }
        return;
    }
}

void Utf8Decoder::feed(std::string_view bytes, std::vector<char32_t>& out) {
    for (char c : bytes)
        feed_byte(static_cast<unsigned char>(c), out);
}

// Resets everything, so the decoder can be fed a new text afterwards. A trailing E2 82 gives one
// U+FFFD, not two.
void Utf8Decoder::finish(std::vector<char32_t>& out) {
    if (needed_ != 0) out.push_back(0xFFFD);
    needed_ = seen_ = 0;
    code_point_ = 0;
    lower_ = 0x80;
    upper_ = 0xBF;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::vector<char32_t> chars;
    Utf8Decoder decoder;
    decoder.feed(bytes, chars);
    decoder.finish(chars);
    std::string out;
    // Only a hint: a bad byte can grow into the three bytes of U+FFFD, and the string then grows
    // by itself.
    out.reserve(bytes.size() + 8);
    for (char32_t c : chars)
        append_utf8(out, c);
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // False past the end as well, so a sequence cut off by the end of the text is invalid.
    auto cont = [&](std::size_t k, unsigned char lo, unsigned char hi) {
        return k < n && at(k) >= lo && at(k) <= hi;
    };
    while (i < n) {
        unsigned char b = at(i);
        if (b <= 0x7F) {
            i += 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            if (!cont(i + 1, 0x80, 0xBF)) return false;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
            if (!cont(i + 1, lo, hi) || !cont(i + 2, 0x80, 0xBF)) return false;
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
            if (!cont(i + 1, lo, hi) || !cont(i + 2, 0x80, 0xBF) || !cont(i + 3, 0x80, 0xBF))
                return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// Counts the bytes that are not continuation bytes, which equals the number of characters only for
// valid UTF-8.
std::size_t char_count(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// With keep 3, "abcdefgh" leaves "abc" in the head; the tail fills with "def", then g and h
// overwrite d and e, giving [g, h, f] with the oldest at index 2.
void MiddleTruncator::take(char32_t c) {
    ++total_;
    if (head_.size() < keep_) {
        head_.push_back(c);
        return;
    }
    // With nothing to keep, characters are only counted; the ring step below would divide by zero.
    if (keep_ == 0) return;
    if (tail_.size() < keep_) {
        tail_.push_back(c);
        return;
    }
    tail_[tail_start_] = c;
    tail_start_ = (tail_start_ + 1) % keep_;
}

void MiddleTruncator::feed(std::string_view bytes) {
    scratch_.clear();
    decoder_.feed(bytes, scratch_);
    for (char32_t c : scratch_)
        take(c);
}

std::string MiddleTruncator::finish() {
    scratch_.clear();
    decoder_.finish(scratch_);
    for (char32_t c : scratch_)
        take(c);
    std::string out;
    for (char32_t c : head_)
        append_utf8(out, c);
    if (total_ > 2 * static_cast<std::uint64_t>(keep_))
        out += fmt::format("\n\n... ({}자 생략) ...\n\n", total_ - 2 * keep_);
    // Reads from the oldest entry on. Until the ring is full `tail_start_` is 0, so the same
    // formula gives plain order.
    for (std::size_t i = 0; i < tail_.size(); ++i)
        append_utf8(out, tail_[(tail_start_ + i) % tail_.size()]);
    return out;
}

std::string truncate_middle(std::string_view text, std::size_t keep) {
    MiddleTruncator t(keep);
    t.feed(text);
    return t.finish();
}

// The cut is the byte where character number `limit` starts, but the loop runs on because the
// notice needs the total. "가나다" with limit 2 is cut at byte 6 and reports 3.
std::string truncate_text(std::string_view text, std::size_t limit) {
    std::size_t total = 0;
    std::size_t cut = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (total == limit) cut = i;
        ++total;
    }
    if (total <= limit) return std::string(text);
    return fmt::format("{}\n\n... (이하 생략, 총 {}자)", text.substr(0, cut), total);
}

}  // namespace nuvrel_core::mcp::builtin
