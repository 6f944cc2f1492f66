/*
 * Turns JSON text into values in one forward pass and words the errors, with their place in the
 * text. scan_value sorts what comes next and reads a scalar at once, while arrays and objects
 * recurse through read_value_inner for their members; skip_value covers the same ground with its
 * own stack and builds nothing. The steps share pos_ and return false on failure, and the first
 * failure recorded stays. An error made without a position gets one from fix_position, which uses
 * pos_ as it stands, so the closing steps run before it.
 */
#include "json/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "json/excerpt.hpp"
#include "json/utf8.hpp"
#include "json/writer.hpp"
#include "url/ascii.hpp"

namespace nuvrel_core::json {

std::string JsonError::display() const {
    if (line == 0) return message;
    std::string s = message;
    s += " at line ";
    s += std::to_string(line);
    s += " column ";
    s += std::to_string(column);
    return s;
}

std::string_view syntax_text(Syntax s) {
    switch (s) {
        case Syntax::EofList:
            return "EOF while parsing a list";
        case Syntax::EofObject:
            return "EOF while parsing an object";
        case Syntax::EofString:
            return "EOF while parsing a string";
        case Syntax::EofValue:
            return "EOF while parsing a value";
        case Syntax::ExpectedColon:
            return "expected `:`";
        case Syntax::ExpectedListCommaOrEnd:
            return "expected `,` or `]`";
        case Syntax::ExpectedObjectCommaOrEnd:
            return "expected `,` or `}`";
        case Syntax::ExpectedIdent:
            return "expected ident";
        case Syntax::ExpectedValue:
            return "expected value";
        case Syntax::InvalidEscape:
            return "invalid escape";
        case Syntax::InvalidNumber:
            return "invalid number";
        case Syntax::NumberOutOfRange:
            return "number out of range";
        case Syntax::InvalidUnicode:
            return "invalid unicode code point";
        case Syntax::LoneLeadingSurrogate:
            return "lone leading surrogate in hex escape";
        case Syntax::UnexpectedEndOfHexEscape:
            return "unexpected end of hex escape";
        case Syntax::ControlCharacter:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Syntax::KeyMustBeString:
            return "key must be a string";
        case Syntax::TrailingComma:
            return "trailing comma";
        case Syntax::TrailingCharacters:
            return "trailing characters";
        case Syntax::RecursionLimit:
            return "recursion limit exceeded";
    }
    return "";
}

// ---------------------------------------------------------------------------
// Message texts

namespace found {
std::string null() {
    return "null";
}
std::string boolean(bool b) {
    return b ? "boolean `true`" : "boolean `false`";
}
std::string integer(uint64_t v) {
    return "integer `" + std::to_string(v) + "`";
}
std::string integer(int64_t v) {
    return "integer `" + std::to_string(v) + "`";
}
std::string floating(double v) {
    std::string s = "floating point `";
    write_f64(s, v);
    s += '`';
    return s;
}
std::string string(std::string_view whole) {
    // A huge string is quoted by its beginning only.
    const std::string text = excerpt(whole);
    std::string s = "string \"";
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                s += "\\\"";
                break;
            case '\\':
                s += "\\\\";
                break;
            case '\n':
                s += "\\n";
                break;
            case '\r':
                s += "\\r";
                break;
            case '\t':
                s += "\\t";
                break;
            case '\0':
                s += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    s += "\\u{";
                    if (c >= 0x10) s += hex[c >> 4];
                    s += hex[c & 15];
                    s += '}';
                } else {
                    s += static_cast<char>(c);
                }
        }
    }
    s += '"';
    return s;
}
std::string number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned:
            return integer(n.u);
        case Number::Kind::Signed:
            return integer(n.i);
        case Number::Kind::Float:
            return floating(n.f);
    }
    return {};
}
// Names only the kind of an array or object; the contents never enter the message, so it stays
// short for a large document.
std::string of(const JsonValue& v) {
    switch (v.type()) {
        case JsonValue::Type::Null:
            return null();
        case JsonValue::Type::Bool:
            return boolean(*v.as_bool());
        case JsonValue::Type::Unsigned:
            return integer(std::get<uint64_t>(v.data()));
        case JsonValue::Type::Signed:
            return integer(std::get<int64_t>(v.data()));
        case JsonValue::Type::Float:
            return floating(std::get<double>(v.data()));
        case JsonValue::Type::String:
            return string(*v.as_string());
        case JsonValue::Type::Array:
            return std::string(sequence);
        case JsonValue::Type::Object:
            return std::string(map);
    }
    return {};
}
}  // namespace found

namespace msg {
std::string invalid_type(std::string_view f, std::string_view expected) {
    std::string s = "invalid type: ";
    s.append(f).append(", expected ").append(expected);
    return s;
}
std::string invalid_value(std::string_view f, std::string_view expected) {
    std::string s = "invalid value: ";
    s.append(f).append(", expected ").append(expected);
    return s;
}
std::string invalid_length(std::size_t len, std::string_view expected) {
    std::string s = "invalid length ";
    s.append(std::to_string(len)).append(", expected ").append(expected);
    return s;
}
std::string missing_field(std::string_view key) {
    std::string s = "missing field `";
    s.append(key).append("`");
    return s;
}
std::string duplicate_field(std::string_view key) {
    std::string s = "duplicate field `";
    s.append(key).append("`");
    return s;
}
// The wording follows the number of variants: none, one alone, `a` or `b` for two, and one of `a`,
// `b`, `c` from three up. Only the name is cut by excerpt; the variants are written whole.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    std::string s = "unknown variant `";
    s.append(excerpt(name)).append("`, expected ");
    if (variants.empty()) {
        s += "there are no variants";
    } else if (variants.size() == 1) {
        s.append("`").append(variants[0]).append("`");
    } else if (variants.size() == 2) {
        s.append("`").append(variants[0]).append("` or `").append(variants[1]).append("`");
    } else {
        s += "one of ";
        for (std::size_t i = 0; i < variants.size(); ++i) {
            if (i) s += ", ";
            s.append("`").append(variants[i]).append("`");
        }
    }
    return s;
}
std::string with_elements(std::string_view what, std::size_t n) {
    std::string s(what);
    s.append(" with ").append(std::to_string(n)).append(n == 1 ? " element" : " elements");
    return s;
}
}  // namespace msg

// ---------------------------------------------------------------------------
// UTF-8

namespace {

// Length of the well-formed UTF-8 sequence at s (s[0] >= 0x80), or 0.
inline std::size_t utf8_sequence(const unsigned char* s, std::size_t avail) noexcept {
    unsigned char b0 = s[0];
    // Checks the bound before the byte, so a sequence cut off at the end of the text counts as
    // malformed.
    auto cont = [&](std::size_t i) { return i < avail && (s[i] & 0xC0) == 0x80; };
    // C0 and C1 could only begin an overlong form of an ASCII character, so leads start at C2.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (avail < 2) return 0;
        unsigned char b1 = s[1];
        // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F
        // would encode a surrogate (D800 to DFFF).
        if (b0 == 0xE0 && (b1 < 0xA0 || b1 > 0xBF)) return 0;
        if (b0 == 0xED && (b1 < 0x80 || b1 > 0x9F)) return 0;
        if (!cont(1) || !cont(2)) return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (avail < 2) return 0;
        unsigned char b1 = s[1];
        // After F0 a second byte below 90 is overlong; after F4 one above 8F would pass U+10FFFF,
        // the last code point.
        if (b0 == 0xF0 && (b1 < 0x90 || b1 > 0xBF)) return 0;
        if (b0 == 0xF4 && (b1 < 0x80 || b1 > 0x8F)) return 0;
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        return 4;
    }
    return 0;
}

inline uint64_t load8(const char* p) noexcept {
    // memcpy allows any alignment; the caller must have 8 bytes left from p.
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// One 0x01 and one 0x80 for each byte of a word: a multiple of the first puts the same value in
// all eight bytes, the second picks out their top bits.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// Bytes that end a plain run inside a string: '"', '\\', control, non-ASCII.
inline uint64_t special_mask(uint64_t x) noexcept {
    // A byte's top bit ends up set when the subtraction borrows: 0x1f - 0x20 gives 0xff. The & ~x
    // drops bytes that were 0x80 or more to begin with. A borrow can mark a higher byte falsely,
    // but only above a true hit, so the lowest mark is exact.
    uint64_t ctrl = (x - kOnes * 0x20) & ~x;
    // A matching byte turns into 0 under the xor, and 0 - 1 borrows in the same way.
    uint64_t q = x ^ (kOnes * '"');
    uint64_t quote = (q - kOnes) & ~q;
    uint64_t b = x ^ (kOnes * '\\');
    uint64_t bs = (b - kOnes) & ~b;
    return (ctrl | quote | bs | x) & kHighs;
}
// The same without the non-ASCII bytes.
inline uint64_t escape_mask(uint64_t x) noexcept {
    uint64_t ctrl = (x - kOnes * 0x20) & ~x;
    uint64_t q = x ^ (kOnes * '"');
    uint64_t quote = (q - kOnes) & ~q;
    uint64_t b = x ^ (kOnes * '\\');
    uint64_t bs = (b - kOnes) & ~b;
    return (ctrl | quote | bs) & kHighs;
}

inline bool is_digit(int c) noexcept {
    return c >= '0' && c <= '9';
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes are passed at once; the bound comes first, since load8 would otherwise
        // read past the end. This is tried again from wherever the last character ended, aligned
        // or not.
        if (i + 8 <= n && (load8(bytes.data() + i) & kHighs) == 0) {
            i += 8;
            continue;
        }
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = utf8_sequence(s + i, n - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Errors and positions

bool TextReader::fail_at_index(std::string_view message, std::size_t index) {
    // The first failure wins: later ones leave the message and the place alone.
    if (failed_) return false;
    failed_ = true;
    positioned_ = true;
    error_.message.assign(message);
    std::size_t start = 0;
    if (index > 0) {
        auto k = text_.substr(0, index).rfind('\n');
        if (k != std::string_view::npos) start = k + 1;
    }
    uint64_t line = 1;
    for (std::size_t i = 0; i < start; ++i)
        if (text_[i] == '\n') ++line;
    error_.line = line;
    error_.column = index - start;
    return false;
}

bool TextReader::peek_error(Syntax s) {
    // The offending byte was only peeked at, so 1 is added to point past it, as if it had been
    // read; at the end of the text there is nothing to pass.
    return fail_at_index(syntax_text(s), std::min(text_.size(), pos_ + 1));
}

bool TextReader::error_here(Syntax s) {
    return fail_at_index(syntax_text(s), pos_);
}

// Records an error that has no place yet; fix_position gives it one later, from wherever pos_ then
// stands.
bool TextReader::custom(std::string message) {
    if (failed_) return false;
    failed_ = true;
    positioned_ = false;
    error_.message = std::move(message);
    error_.line = 0;
    error_.column = 0;
    return false;
}

void TextReader::fix_position() {
    if (!failed_ || positioned_) return;
    // Taken out first, because fail_at_index assigns to error_.message; failed_ is cleared because
    // it does nothing while that is set.
    std::string m = std::move(error_.message);
    failed_ = false;
    fail_at_index(m, pos_);
}

// ---------------------------------------------------------------------------
// Strings

bool TextReader::decode_hex4(uint16_t& out) {
    if (pos_ + 4 > text_.size()) {
        pos_ = text_.size();
        return error_here(Syntax::EofString);
    }
    uint16_t n = 0;
    for (int i = 0; i < 4; ++i) {
        int v = url::hex_value(text_[pos_]);
        ++pos_;
        if (v < 0) return error_here(Syntax::InvalidEscape);
        n = static_cast<uint16_t>((n << 4) + v);
    }
    out = n;
    return true;
}

bool TextReader::parse_escape(std::string& buf) {
    if (pos_ >= text_.size()) return error_here(Syntax::EofString);
    char ch = text_[pos_++];
    switch (ch) {
        case '"':
            buf += '"';
            return true;
        case '\\':
            buf += '\\';
            return true;
        case '/':
            buf += '/';
            return true;
        case 'b':
            buf += '\b';
            return true;
        case 'f':
            buf += '\f';
            return true;
        case 'n':
            buf += '\n';
            return true;
        case 'r':
            buf += '\r';
            return true;
        case 't':
            buf += '\t';
            return true;
        case 'u':
            break;
        default:
            return error_here(Syntax::InvalidEscape);
    }
    uint16_t n1 = 0;
    if (!decode_hex4(n1)) return false;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return error_here(Syntax::LoneLeadingSurrogate);
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        append_utf8(buf, n1);
        return true;
    }
    if (pos_ >= text_.size()) return error_here(Syntax::EofString);
    if (text_[pos_] != '\\') {
        ++pos_;
        return error_here(Syntax::UnexpectedEndOfHexEscape);
    }
    ++pos_;
    if (pos_ >= text_.size()) return error_here(Syntax::EofString);
    if (text_[pos_] != 'u') {
        ++pos_;
        return error_here(Syntax::UnexpectedEndOfHexEscape);
    }
    ++pos_;
    uint16_t n2 = 0;
    if (!decode_hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return error_here(Syntax::LoneLeadingSurrogate);
    // Each half carries 10 bits: D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600, and adding
    // 0x10000 makes U+1F600.
    uint32_t cp = ((static_cast<uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
    append_utf8(buf, cp);
    return true;
}

// Reads from just after the opening quote to just past the closing one. Without escapes out points
// straight into the text; with them it points into scratch_, which the next string with an escape
// overwrites, so a caller that reads on must copy it first.
bool TextReader::parse_string(std::string_view& out) {
    const std::size_t n = text_.size();
    const char* data = text_.data();
    std::size_t start = pos_;
    bool copied = false;
    bool bad_utf8 = false;
    for (;;) {
        // Plain run: 8 bytes at a time, then byte by byte.
        while (pos_ + 8 <= n) {
            uint64_t m = special_mask(load8(data + pos_));
            if (m) {
                // The lowest mark is the first special byte, given that the word is loaded in
                // little-endian order: bit 23 is the top bit of byte 2, and 23 / 8 = 2.
                pos_ += static_cast<std::size_t>(__builtin_ctzll(m)) / 8;
                goto special;
            }
            pos_ += 8;
        }
        while (pos_ < n) {
            unsigned char c = static_cast<unsigned char>(data[pos_]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++pos_;
        }
    special:
        if (pos_ >= n) return error_here(Syntax::EofString);
        unsigned char c = static_cast<unsigned char>(data[pos_]);
        if (c >= 0x80) {
            std::size_t len =
                utf8_sequence(reinterpret_cast<const unsigned char*>(data + pos_), n - pos_);
            if (len == 0) {
                // Only noted here and reported at the closing quote, so a missing quote, a bad
                // escape or a control character further on is reported instead.
                bad_utf8 = true;
                len = 1;
            }
            pos_ += len;
            continue;
        }
        if (c == '"') {
            if (copied) {
                scratch_.append(data + start, pos_ - start);
                out = scratch_;
            } else {
                out = std::string_view(data + start, pos_ - start);
            }
            ++pos_;
            if (bad_utf8) return error_here(Syntax::InvalidUnicode);
            return true;
        }
        if (c == '\\') {
            if (!copied) {
                // The first escape starts the copy; from here on scratch_ holds the decoded text
                // and start marks the run not yet added to it.
                scratch_.clear();
                copied = true;
            }
            scratch_.append(data + start, pos_ - start);
            ++pos_;
            if (!parse_escape(scratch_)) return false;
            start = pos_;
            continue;
        }
        ++pos_;
        return error_here(Syntax::ControlCharacter);
    }
}

// Passes over a string without building it. Escape letters and hex digits are checked, but
// surrogate pairs and UTF-8 are not, so this accepts strings that parse_string refuses.
bool TextReader::skip_string() {
    const std::size_t n = text_.size();
    const char* data = text_.data();
    for (;;) {
        while (pos_ + 8 <= n) {
            uint64_t m = escape_mask(load8(data + pos_));
            if (m) {
                pos_ += static_cast<std::size_t>(__builtin_ctzll(m)) / 8;
                goto special;
            }
            pos_ += 8;
        }
        while (pos_ < n) {
            unsigned char c = static_cast<unsigned char>(data[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++pos_;
        }
    special:
        if (pos_ >= n) return error_here(Syntax::EofString);
        char c = data[pos_];
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (c == '\\') {
            ++pos_;
            if (pos_ >= n) return error_here(Syntax::EofString);
            char e = data[pos_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    break;
                case 'u': {
                    uint16_t ignored = 0;
                    if (!decode_hex4(ignored)) return false;
                    break;
                }
                default:
                    return error_here(Syntax::InvalidEscape);
            }
            continue;
        }
        return error_here(Syntax::ControlCharacter);
    }
}

// rest is what follows the first letter, which the caller has eaten. After n, "ul" and then the
// end of the text is EofValue, while "ulx" is ExpectedIdent.
bool TextReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (pos_ >= text_.size()) return error_here(Syntax::EofValue);
        char c = text_[pos_++];
        if (c != expected) return error_here(Syntax::ExpectedIdent);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Numbers

bool TextReader::parse_float_literal(std::size_t start, bool negative, Number& out) {
    // The slice starts after any minus, and parse_number has already checked its form; the sign is
    // put on at the end, so zero keeps it too.
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    double v = 0;
    auto res = std::from_chars(first, last, v);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large fails; too small is zero. Decide by the decimal exponent of the
        // first significant digit.
        long long exp10 = 0;
        bool seen_digit = false;
        bool after_point = false;
        long long lead = 0;  // digits before the point, after the first significant one
        // For 1e400, lead is 1 and exp10 is 400, and 401 > 0 fails. For 0.001e-400, lead is -3 and
        // the sum is -403, so the value is 0. Only the sign of the sum counts, as both ends of the
        // range of a double lie hundreds of decimal places away from 1.
        const char* p = first;
        for (; p < last && *p != 'e' && *p != 'E'; ++p) {
            if (*p == '.') {
                after_point = true;
                continue;
            }
            if (!seen_digit) {
                if (*p == '0') {
                    if (after_point) --lead;
                    continue;
                }
                seen_digit = true;
                if (after_point)
                    --lead;
                else
                    lead = 1;
                continue;
            }
            if (!after_point) ++lead;
        }
        if (p < last) {
            ++p;
            bool eneg = false;
            if (p < last && (*p == '+' || *p == '-')) eneg = *p++ == '-';
            long long e = 0;
            for (; p < last; ++p) {
                // Stops adding digits once e reaches 100000000, so that an exponent of any length
                // cannot overflow it; that is already far past what a double can hold.
                if (e < 100000000) e = e * 10 + (*p - '0');
            }
            exp10 = eneg ? -e : e;
        }
        if (seen_digit && lead + exp10 > 0) return error_here(Syntax::NumberOutOfRange);
        v = 0.0;
    } else if (res.ec != std::errc()) {
        return error_here(Syntax::InvalidNumber);
    }
    if (std::isinf(v)) return error_here(Syntax::NumberOutOfRange);
    out.kind = Number::Kind::Float;
    out.f = negative ? -v : v;
    return true;
}

// Sorts a number by form and size: a whole number that fits becomes Unsigned or, when negative,
// Signed; a fraction, an exponent or a whole number too large becomes Float. On success pos_ is
// just past the literal.
bool TextReader::parse_number(Number& out) {
    const std::size_t n = text_.size();
    bool negative = false;
    if (pos_ < n && text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    std::size_t start = pos_;
    if (pos_ >= n) return error_here(Syntax::EofValue);
    char c = text_[pos_++];
    uint64_t mag = 0;
    bool overflow = false;
    if (c == '0') {
        // A leading zero must stand alone: in 01 the error points at the 1.
        if (pos_ < n && is_digit(text_[pos_])) return peek_error(Syntax::InvalidNumber);
    } else if (c >= '1' && c <= '9') {
        mag = static_cast<uint64_t>(c - '0');
        while (pos_ < n && is_digit(text_[pos_])) {
            unsigned d = static_cast<unsigned>(text_[pos_] - '0');
            if (!overflow) {
                // Tests before multiplying, as mag * 10 + d could wrap. With mag
                // 1844674407370955161 a last digit 5 just fits (2^64 - 1), while 6 sets overflow.
                if (mag > (std::numeric_limits<uint64_t>::max() - d) / 10)
                    overflow = true;
                else
                    mag = mag * 10 + d;
            }
            // The digits are still passed after an overflow, because parse_float_literal reads
            // them all again from start.
            ++pos_;
        }
    } else {
        return error_here(Syntax::InvalidNumber);
    }
    bool is_float = overflow;
    if (pos_ < n && text_[pos_] == '.') {
        ++pos_;
        if (pos_ >= n) return peek_error(Syntax::EofValue);
        if (!is_digit(text_[pos_])) return peek_error(Syntax::InvalidNumber);
        while (pos_ < n && is_digit(text_[pos_]))
            ++pos_;
        is_float = true;
    }
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= n) return error_here(Syntax::EofValue);
        char d = text_[pos_++];
        if (!is_digit(d)) return error_here(Syntax::InvalidNumber);
        while (pos_ < n && is_digit(text_[pos_]))
            ++pos_;
        is_float = true;
    }
    if (is_float) return parse_float_literal(start, negative, out);
    if (!negative) {
        out.kind = Number::Kind::Unsigned;
        out.u = mag;
    } else if (mag == 0) {
        out.kind = Number::Kind::Float;
        // An integer cannot hold a negative zero, so -0 becomes a float to keep its sign.
        out.f = -0.0;
    } else if (mag <= uint64_t{1} << 63) {
        out.kind = Number::Kind::Signed;
        // The subtraction wraps as unsigned and the cast gives the negative value; with mag at
        // 2^63 that is the lowest int64_t, whose magnitude no int64_t can hold.
        out.i = static_cast<int64_t>(0 - mag);
    } else {
        out.kind = Number::Kind::Float;
        out.f = -static_cast<double>(mag);
    }
    return true;
}

// Follows the grammar of parse_number without computing a value, so a number too large for a
// double passes here. The kinds of error can differ: a text that ends after a minus is
// InvalidNumber here and EofValue there.
bool TextReader::skip_integer() {
    const std::size_t n = text_.size();
    int c = pos_ < n ? static_cast<unsigned char>(text_[pos_]) : 0;
    if (c == '0') {
        ++pos_;
        if (pos_ < n && is_digit(text_[pos_])) return peek_error(Syntax::InvalidNumber);
    } else if (c >= '1' && c <= '9') {
        ++pos_;
        while (pos_ < n && is_digit(text_[pos_]))
            ++pos_;
    } else {
        if (pos_ < n) ++pos_;
        return error_here(Syntax::InvalidNumber);
    }
    if (pos_ < n && text_[pos_] == '.') return skip_decimal();
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) return skip_exponent();
    return true;
}

bool TextReader::skip_decimal() {
    const std::size_t n = text_.size();
    ++pos_;
    bool digit = false;
    while (pos_ < n && is_digit(text_[pos_])) {
        ++pos_;
        digit = true;
    }
    if (!digit) return peek_error(Syntax::InvalidNumber);
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) return skip_exponent();
    return true;
}

bool TextReader::skip_exponent() {
    const std::size_t n = text_.size();
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return error_here(Syntax::InvalidNumber);
    if (!is_digit(text_[pos_++])) return error_here(Syntax::InvalidNumber);
    while (pos_ < n && is_digit(text_[pos_]))
        ++pos_;
    return true;
}

// ---------------------------------------------------------------------------
// Structure

bool TextReader::skip_number() {
    if (peek() == '-') eat();
    return skip_integer();
}

// Scalars are read to their end; for an array or object only the kind is set and the bracket stays
// unread for the caller to eat. With decode false, strings and numbers are checked and passed, but
// text and number stay unset. at_end is the error for a text that stops here.
bool TextReader::scan_value(Scanned& out, bool decode, Syntax at_end) {
    int c = peek();
    switch (c) {
        case 'n':
            eat();
            out.kind = Scanned::Kind::Null;
            return parse_ident("ull");
        case 't':
        case 'f':
            eat();
            out.kind = Scanned::Kind::Bool;
            out.boolean = c == 't';
            return parse_ident(out.boolean ? "rue" : "alse");
        case '"':
            eat();
            out.kind = Scanned::Kind::String;
            return decode ? parse_string(out.text) : skip_string();
        case '[':
            out.kind = Scanned::Kind::Array;
            return true;
        case '{':
            out.kind = Scanned::Kind::Object;
            return true;
        case -1:
            return peek_error(at_end);
        default:
            if (c != '-' && !is_digit(c)) return peek_error(Syntax::ExpectedValue);
            out.kind = Scanned::Kind::Number;
            return decode ? parse_number(out.number) : skip_number();
    }
}

// Reads the value that is there in order to name it: true where a string is wanted gives "invalid
// type: boolean `true`, expected a string". A syntax error in that value is reported instead.
bool TextReader::invalid_type(std::string_view expected) {
    Scanned s;
    if (!scan_value(s, true, Syntax::ExpectedValue)) return false;
    std::string f;
    switch (s.kind) {
        case Scanned::Kind::Null:
            f = found::null();
            break;
        case Scanned::Kind::Bool:
            f = found::boolean(s.boolean);
            break;
        case Scanned::Kind::Number:
            f = found::number(s.number);
            break;
        case Scanned::Kind::String:
            f = found::string(s.text);
            break;
        case Scanned::Kind::Array:
            f = found::sequence;
            break;
        case Scanned::Kind::Object:
            f = found::map;
            break;
    }
    custom(msg::invalid_type(f, expected));
    fix_position();
    return false;
}

// Moves to the next element and says through has whether there is one; the closing bracket is left
// unread for end_seq. The caller keeps first between calls, true for a fresh array, since it
// decides whether a comma must come before the element.
bool TextReader::next_element(bool& first, bool& has) {
    has = false;
    int c = peek_ws();
    if (c == ']') return true;
    if (c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (c >= 0) {
        if (!first) return peek_error(Syntax::ExpectedListCommaOrEnd);
        // A comma straight after the opening bracket gets this far too; has becomes true, and
        // reading the value then fails on it.
        first = false;
    } else {
        return peek_error(Syntax::EofList);
    }
    if (c == ']') return peek_error(Syntax::TrailingComma);
    if (c < 0) return peek_error(Syntax::EofValue);
    has = true;
    return true;
}

// Works like next_element, but also reads the key. key can point into scratch_, so it must be
// copied before the next string is read.
bool TextReader::next_key(bool& first, bool& has, std::string_view& key) {
    has = false;
    int c = peek_ws();
    if (c == '}') return true;
    if (c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (c >= 0) {
        if (!first) return peek_error(Syntax::ExpectedObjectCommaOrEnd);
        first = false;
    } else {
        return peek_error(Syntax::EofObject);
    }
    if (c == '"') {
        eat();
        if (!parse_string(key)) return false;
        has = true;
        return true;
    }
    if (c == '}') return peek_error(Syntax::TrailingComma);
    if (c < 0) return peek_error(Syntax::EofValue);
    return peek_error(Syntax::KeyMustBeString);
}

bool TextReader::object_colon() {
    int c = peek_ws();
    if (c == ':') {
        eat();
        return true;
    }
    return peek_error(c < 0 ? Syntax::EofObject : Syntax::ExpectedColon);
}

bool TextReader::end_seq() {
    int c = peek_ws();
    if (failed_) {
        // Land where the error will be placed, as a successful close would.
        if (c == ']') {
            eat();
        } else if (c == ',') {
            eat();
            peek_ws();
        }
        return false;
    }
    if (c == ']') {
        eat();
        return true;
    }
    // Reached when the elements were not read to the end, as for a list of fixed length: in [1,2]
    // after one element this is TrailingCharacters, in [1,] it is TrailingComma.
    if (c == ',') {
        eat();
        return peek_error(peek_ws() == ']' ? Syntax::TrailingComma : Syntax::TrailingCharacters);
    }
    return peek_error(c < 0 ? Syntax::EofList : Syntax::TrailingCharacters);
}

bool TextReader::end_map() {
    int c = peek_ws();
    if (failed_) {
        if (c == '}') eat();
        return false;
    }
    if (c == '}') {
        eat();
        return true;
    }
    if (c == ',') return peek_error(Syntax::TrailingComma);
    return peek_error(c < 0 ? Syntax::EofObject : Syntax::TrailingCharacters);
}

bool TextReader::end_document() {
    if (failed_) return false;
    // Only whitespace may follow the value: "1 2" fails at the 2.
    if (peek_ws() >= 0) return peek_error(Syntax::TrailingCharacters);
    return true;
}

// Passes over one value of any depth without recursion. enclosing is the innermost open bracket,
// stack holds those around it, and frame is the one whose next member or end is looked for. In
// [[1],2] the inner bracket pushes the outer one; after 1 the first ] pops it again, the comma
// leads on to 2, and the last ] finds the stack empty and ends.
bool TextReader::skip_value() {
    auto& stack = skip_stack_;
    stack.clear();
    char enclosing = 0;
    for (;;) {
        int c = peek_ws();
        Scanned s;
        if (!scan_value(s, false, Syntax::EofValue)) return false;
        char frame = 0;
        if (s.kind == Scanned::Kind::Array || s.kind == Scanned::Kind::Object) {
            if (enclosing) stack.push_back(enclosing);
            enclosing = 0;
            eat();
            frame = static_cast<char>(c);
        }
        bool accept_comma;
        if (frame) {
            accept_comma = false;
        } else if (enclosing) {
            frame = enclosing;
            enclosing = 0;
            accept_comma = true;
        } else if (!stack.empty()) {
            frame = stack.back();
            stack.pop_back();
            accept_comma = true;
        } else {
            return true;
        }
        for (;;) {
            c = peek_ws();
            if (c == ',' && accept_comma) {
                eat();
                break;
            }
            if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
                eat();
                if (stack.empty()) return true;
                frame = stack.back();
                stack.pop_back();
                // A closed container is itself a member of the one around it, so a comma may
                // follow.
                accept_comma = true;
                continue;
            }
            if (c >= 0) {
                if (accept_comma)
                    return peek_error(frame == '[' ? Syntax::ExpectedListCommaOrEnd
                                                   : Syntax::ExpectedObjectCommaOrEnd);
                break;
            }
            return peek_error(frame == '[' ? Syntax::EofList : Syntax::EofObject);
        }
        // In an object the key and colon are passed here, so the outer loop always starts at a
        // value.
        if (frame == '{') {
            c = peek_ws();
            if (c == '"')
                eat();
            else
                return peek_error(c < 0 ? Syntax::EofObject : Syntax::KeyMustBeString);
            if (!skip_string()) return false;
            c = peek_ws();
            if (c == ':')
                eat();
            else
                return peek_error(c < 0 ? Syntax::EofObject : Syntax::ExpectedColon);
        }
        enclosing = frame;
    }
}

// Wraps read_value_inner so that an error still without a position gets one before it goes back to
// the caller.
bool TextReader::read_value(JsonValue& out) {
    if (read_value_inner(out)) return true;
    fix_position();
    return false;
}

bool TextReader::read_value_inner(JsonValue& out) {
    peek_ws();
    Scanned s;
    if (!scan_value(s, true, Syntax::EofValue)) return false;
    switch (s.kind) {
        case Scanned::Kind::Null:
            out = JsonValue();
            return true;
        case Scanned::Kind::Bool:
            out = JsonValue(s.boolean);
            return true;
        case Scanned::Kind::Number:
            switch (s.number.kind) {
                case Number::Kind::Unsigned:
                    out = JsonValue(s.number.u);
                    break;
                case Number::Kind::Signed:
                    out = JsonValue(s.number.i);
                    break;
                case Number::Kind::Float:
                    out = JsonValue(s.number.f);
                    break;
            }
            return true;
        case Scanned::Kind::String:
            out = JsonValue(s.text);
            return true;
        case Scanned::Kind::Array:
            return read_array(out);
        case Scanned::Kind::Object:
            return read_object(out);
    }
    return false;
}

bool TextReader::read_array(JsonValue& out) {
    // Once this succeeds, close_seq must run even after a failed element, because it holds the
    // matching leave().
    if (!enter()) return false;
    eat();
    JsonArray arr;
    bool ok = read_elements(arr);
    if (!close_seq(ok)) return false;
    out = JsonValue(std::move(arr));
    return true;
}

// first is false when the list has been partly read, as in read_byte_list, so that a comma is
// asked for before the next element.
bool TextReader::read_elements(JsonArray& arr, bool first) {
    for (;;) {
        bool has = false;
        if (!next_element(first, has)) return false;
        if (!has) return true;
        arr.emplace_back();
        if (!read_value_inner(arr.back())) return false;
    }
}

bool TextReader::close_seq(bool ok) {
    leave();
    // Runs even when ok is false, because it moves pos_ to where fix_position then puts the error.
    bool closed = end_seq();
    if (ok && closed) return true;
    fix_position();
    return false;
}

bool TextReader::read_object(JsonValue& out) {
    JsonObject obj;
    std::string key;
    bool ok = read_members([&](std::string_view k) {
        // k may point into scratch_, which strings inside the value can overwrite.
        key.assign(k);
        if (unique_keys_ && obj.find(key) != obj.end()) return custom(msg::duplicate_field(key));
        JsonValue v;
        if (!object_colon() || !read_value_inner(v)) return false;
        obj.insert_or_assign(key, std::move(v));  // the later of two equal keys wins
        return true;
    });
    if (!ok) return false;
    out = JsonValue(std::move(obj));
    return true;
}

bool TextReader::close_map(bool ok) {
    leave();
    bool closed = end_map();
    if (ok && closed) return true;
    fix_position();
    return false;
}

// Reads a plain whole number from 0 to 255, or returns -1 with pos_ unmoved, so that the caller
// can read the same element again in full.
int TextReader::take_byte() noexcept {
    const std::size_t n = text_.size();
    std::size_t p = pos_;
    unsigned value = 0;
    // Up to four digits are looked at, so that 1234 is seen as too long and not taken as 123.
    while (p < n && p - pos_ < 4 && is_digit(text_[p])) {
        value = value * 10 + static_cast<unsigned>(text_[p] - '0');
        ++p;
    }
    const std::size_t digits = p - pos_;
    if (digits == 0 || digits > 3 || value > 255) return -1;
    if (digits > 1 && text_[pos_] == '0') return -1;  // not a number: read_value says why
    if (p < n && (text_[p] == '.' || text_[p] == 'e' || text_[p] == 'E')) return -1;
    pos_ = p;
    return static_cast<int>(value);
}

// Reads an array straight into bytes and falls back to a JsonValue array at the first element that
// is not one. is_bytes tells which of the two holds the result, and counts only when the call
// succeeds. An empty array counts as bytes.
bool TextReader::read_byte_list(std::vector<uint8_t>& bytes, JsonValue& list, bool& is_bytes) {
    if (!enter()) return false;
    eat();
    is_bytes = true;
    // Room for as many bytes as the rest of the text can hold (a digit and a comma each), so
    // the list is never copied while it grows; memory is only taken as it is written.
    bytes.reserve(bytes.size() + (text_.size() - pos_ + 1) / 2);
    bool first = true;
    bool ok = true;
    for (;;) {
        bool has = false;
        if (!next_element(first, has)) {
            ok = false;
            break;
        }
        if (!has) break;
        int byte = take_byte();
        if (byte < 0) {
            // Not a list of bytes after all: the rest is read as any array is.
            is_bytes = false;
            JsonArray arr;
            arr.reserve(bytes.size() + 1);
            // For [1,2,"x"], 1 and 2 are carried over as numbers, then "x" is read from where
            // take_byte left pos_, and read_elements goes on after it.
            for (uint8_t b : bytes)
                arr.emplace_back(b);
            bytes = {};
            arr.emplace_back();
            ok = read_value_inner(arr.back()) && read_elements(arr, false);
            if (ok) list = JsonValue(std::move(arr));
            break;
        }
        bytes.push_back(static_cast<uint8_t>(byte));
    }
    return close_seq(ok);
}

namespace {

Result<JsonValue, JsonError> parse_with(TextReader& r) {
    JsonValue v;
    if (!r.read_value(v) || !r.end_document()) {
        r.fix_position();
        return unexpected(r.take_error());
    }
    return v;
}

}  // namespace

Result<JsonValue, JsonError> parse(std::string_view text) {
    TextReader r(text);
    return parse_with(r);
}

// Where parse keeps the 2 of {"a":1,"a":2}, this fails with a duplicate field error, in nested
// objects too.
Result<JsonValue, JsonError> parse_unique_keys(std::string_view text) {
    TextReader r(text);
    r.reject_duplicate_keys();
    return parse_with(r);
}

}  // namespace nuvrel_core::json
