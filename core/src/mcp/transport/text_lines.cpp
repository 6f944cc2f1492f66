/*
 * Trims Unicode white space from text and turns arbitrary bytes into valid UTF-8. Both jobs rest
 * on one strict decoder, which returns the length of the sequence at a position, or 0 when the
 * bytes there are not valid. Trimming stops at such a 0, so broken bytes at either end stay in
 * place, while the lossy conversion then asks a second helper how many bytes one replacement
 * stands for. No state is kept between calls.
 */
#include "mcp/transport/text_lines.hpp"

#include <cstdint>

namespace nuvrel_core::mcp::transport {
namespace {

bool is_space_code_point(uint32_t c) {
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return true;
    switch (c) {
        case 0x85:
        case 0xa0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202f:
        case 0x205f:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200a;
    }
}

// Length of the valid UTF-8 sequence at `i` (0 when invalid) and its code point.
std::size_t decode_at(std::string_view s, std::size_t i, uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    uint32_t min;
    // 0xc0 and 0xc1 could only start overlong forms and 0xf5 upwards would exceed U+10FFFF, so
    // they fall through to 0, as do stray continuation bytes.
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        len = 2, min = 0x80, cp = b0 & 0x1f;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        len = 3, min = 0x800, cp = b0 & 0x0f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3f);
    }
    // The lead byte alone does not rule out e0 80 80 (overlong), ed a0 80 (gives the surrogate
    // 0xd800) or f4 90 80 80 (gives 0x110000).
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

// How many bytes at `i` form the longest prefix of some valid sequence (at least 1).
std::size_t invalid_run(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : 2;
    if (b0 < 0xc2 || b0 > 0xf4) return 1;
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        unsigned lo = 0x80, hi = 0xbf;
        // The second byte has a narrower range after these leads. For e2 82 41 the run is 2, so
        // one U+FFFD precedes "A"; for ed a0 80 it is 1, and the two bytes left over are replaced
        // one by one.
        if (k == 1) {
            if (b0 == 0xe0) lo = 0xa0;
            if (b0 == 0xed) hi = 0x9f;
            if (b0 == 0xf0) lo = 0x90;
            if (b0 == 0xf4) hi = 0x8f;
        }
        if (b < lo || b > hi) break;
    }
    return k;
}

}  // namespace

// The result is a view into the caller's buffer, so it must not outlive it; input made only of
// white space gives an empty view.
std::string_view trim_unicode_space(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        uint32_t cp = 0;
        std::size_t n = decode_at(s, start, cp);
        if (n == 0 || !is_space_code_point(cp)) break;
        start += n;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last code point.
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xc0) == 0x80 &&
               end - begin < 4)
            --begin;
        uint32_t cp = 0;
        // The decoded length must reach exactly to `end`. With "A" followed by a stray 0x80, the
        // step back lands on "A", which decodes to 1 byte rather than 2, so trimming stops.
        if (decode_at(s, begin, cp) != end - begin || !is_space_code_point(cp)) break;
        end = begin;
    }
    return s.substr(start, end - start);
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        uint32_t cp = 0;
        std::size_t n = decode_at(bytes, i, cp);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalid_run(bytes, i);
        }
    }
    return out;
}

}  // namespace nuvrel_core::mcp::transport
