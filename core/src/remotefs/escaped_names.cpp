/*
 * Decodes an escaped file name in one pass, gathering raw bytes first and turning them into valid
 * UTF-8 only at the end.
 */
#include "remotefs/escaped_names.hpp"

#include "remotefs/remote_exec.hpp"

namespace nuvrel_core::remotefs {

namespace {

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

char letter_escape(char c) {
    switch (c) {
        case 'a':
            return '\a';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        case 'v':
            return '\v';
        default:
            return c;  // "\ ", "\\", "\"" and the like stand for the character itself
    }
}

}  // namespace

std::string unescape_ls_name(std::string_view escaped) {
    std::string bytes;
    bytes.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        // A backslash with nothing after it is kept as a plain character.
        if (c != '\\' || i + 1 == escaped.size()) {
            bytes += c;
            continue;
        }
        char next = escaped[++i];
        if (!is_octal(next)) {
            bytes += letter_escape(next);
            continue;
        }
        unsigned value = 0;
        // For "\342" this gives 3*64 + 4*8 + 2 = 226, the byte 0xE2; a fourth digit would be
        // ordinary text.
        for (int digits = 0; digits < 3 && i < escaped.size() && is_octal(escaped[i]);
             ++digits, ++i)
            value = value * 8 + static_cast<unsigned>(escaped[i] - '0');
        // The digit loop stops one past the last digit, and the outer ++i would skip a character
        // without this.
        --i;
        bytes += static_cast<char>(value & 0xFF);
    }
    // One character may arrive as several octal escapes, so validity can be judged only on the
    // joined bytes.
    return utf8_lossy(bytes);
}

}  // namespace nuvrel_core::remotefs
