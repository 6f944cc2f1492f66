/*
 * Turns a JSON tree or a stream of events into text, or a stream of events into a tree. The free
 * functions append one value to a caller's string without surrounding separators. TextWriter adds
 * commas, line breaks and indentation, tracking in first_ which open containers are still empty
 * and in after_key_ whether a key awaits its value. ValueWriter takes the same events but stores
 * each value in root_ or the innermost open container. Both need balanced begin and end calls, and
 * a key before each object member's value.
 */
#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace nuvrel_core::json {

namespace {

// 0: no escape; otherwise the letter of a two-character escape, or 'u'.
constexpr std::array<char, 256> make_escape_table() {
    std::array<char, 256> t{};
    // Marks every control byte first; the short escapes below then overwrite their own entries, so
    // the order matters.
    for (int c = 0; c < 0x20; ++c)
        t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}
constexpr auto kEscape = make_escape_table();

// "0," .. "255," padded to four bytes, for the byte-array writer.
struct ByteEntry {
    char text[4];
    uint8_t len;
};
constexpr std::array<ByteEntry, 256> make_byte_table() {
    std::array<ByteEntry, 256> t{};
    for (int b = 0; b < 256; ++b) {
        ByteEntry e{};
        int n = 0;
        if (b >= 100) e.text[n++] = static_cast<char>('0' + b / 100);
        if (b >= 10) e.text[n++] = static_cast<char>('0' + b / 10 % 10);
        // The last digit is unconditional, so 0 becomes "0," with len 2, while 255 fills all four
        // bytes.
        e.text[n++] = static_cast<char>('0' + b % 10);
        e.text[n++] = ',';
        e.len = static_cast<uint8_t>(n);
        t[b] = e;
    }
    return t;
}
constexpr auto kBytes = make_byte_table();

}  // namespace

void write_string(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    for (; p < end; ++p) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes. Their entries are 0,
        // so UTF-8 text is copied raw and unvalidated.
        char e = kEscape[static_cast<unsigned char>(*p)];
        if (!e) continue;
        out.append(run, static_cast<std::size_t>(p - run));
        if (e == 'u') {
            unsigned char c = static_cast<unsigned char>(*p);
            char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(buf, 6);
        } else {
            char buf[2] = {'\\', e};
            out.append(buf, 2);
        }
        run = p + 1;
    }
    out.append(run, static_cast<std::size_t>(end - run));
    out += '"';
}

void write_u64(std::string& out, uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void write_i64(std::string& out, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void write_f64(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out.append("null", 4);
        return;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)XX.
    char buf[40];
    // A double needs at most 17 significant digits to round-trip, so they fit digits[24]. Negative
    // zero arrives as -0e+00 and leaves as -0.0.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const char* end = r.ptr;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    char digits[24];
    int k = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') digits[k++] = *p;
        ++p;
    }
    int exp = 0;
    ++p;  // 'e'
    bool eneg = *p == '-';
    ++p;
    for (; p < end; ++p)
        exp = exp * 10 + (*p - '0');
    if (eneg) exp = -exp;

    if (negative) out += '-';
    if (exp >= -5 && exp <= 15) {
        if (exp >= 0) {
            int int_digits = exp + 1;
            // All digits lie before the decimal point: 800 arrives as 8e+02, so k is 1 and
            // int_digits is 3, giving "8", two zeros and ".0".
            if (k <= int_digits) {
                out.append(digits, static_cast<std::size_t>(k));
                out.append(static_cast<std::size_t>(int_digits - k), '0');
                out.append(".0", 2);
            } else {
                // 12.5 arrives as 1.25e+01: two digits go before the point and one after.
                out.append(digits, static_cast<std::size_t>(int_digits));
                out += '.';
                out.append(digits + int_digits, static_cast<std::size_t>(k - int_digits));
            }
        } else {
            out.append("0.", 2);
            // 0.00015 arrives as 1.5e-04, so three zeros go between the point and the digits 15.
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out.append(digits, static_cast<std::size_t>(k));
        }
        return;
    }
    out += digits[0];
    if (k > 1) {
        out += '.';
        out.append(digits + 1, static_cast<std::size_t>(k - 1));
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    // Writing the exponent as a number drops the padding zero of to_chars: 1.5e-07 comes out as
    // 1.5e-7.
    write_u64(out, static_cast<uint64_t>(exp < 0 ? -exp : exp));
}

void write_byte_array(std::string& out, std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        out.append("[]", 2);
        return;
    }
    std::size_t base = out.size();
    // Every entry is copied as four bytes; the cursor then moves by its length.
    out.resize(base + 1 + bytes.size() * 4 + 4);
    char* p = out.data() + base;
    *p++ = '[';
    for (uint8_t b : bytes) {
        // Surplus bytes of a short entry are overwritten by the next entry or cut off by the final
        // resize.
        std::memcpy(p, kBytes[b].text, 4);
        p += kBytes[b].len;
    }
    // Turns the last comma into the closing bracket: "[0,10," becomes "[0,10]". Empty input has no
    // comma to replace, hence the early return above.
    p[-1] = ']';
    out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string byte_array_to_string(std::span<const uint8_t> bytes) {
    std::string out;
    write_byte_array(out, bytes);
    return out;
}

// ---------------------------------------------------------------------------

void TextWriter::newline_indent(std::size_t level) {
    out_ += '\n';
    out_.append(level * 2, ' ');
}

// After a key this only clears the flag, because key() has already written the comma and line
// break. A top-level value gets no separator.
void TextWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (first_.empty()) return;
    if (first_.back()) {
        first_.back() = 0;
    } else {
        out_ += ',';
    }
    if (pretty_) newline_indent(first_.size());
}

// Needs an open object, since first_.back() is read unchecked. The separator goes before the key,
// and after_key_ keeps the value from adding another.
void TextWriter::key(std::string_view k) {
    if (first_.back()) {
        first_.back() = 0;
    } else {
        out_ += ',';
    }
    if (pretty_) newline_indent(first_.size());
    write_string(out_, k);
    if (pretty_)
        out_.append(": ", 2);
    else
        out_ += ':';
    after_key_ = true;
}

void TextWriter::open(char c) {
    // Must come before the push: the separator depends on the parent's flag, not on the new
    // container's.
    before_value();
    out_ += c;
    first_.push_back(1);
}

void TextWriter::close(char c) {
    bool empty = first_.back() != 0;
    // Popped before indenting, so the closing bracket lines up with the parent's level.
    first_.pop_back();
    if (pretty_ && !empty) newline_indent(first_.size());
    out_ += c;
}

void TextWriter::byte_array(std::span<const uint8_t> bytes) {
    if (!pretty_) {
        before_value();
        write_byte_array(out_, bytes);
        return;
    }
    begin_array();
    for (uint8_t b : bytes)
        u64(b);
    end_array();
}

// Walks the tree depth first, so stack use grows with nesting. The std::get calls rely on Type
// having the same order as the variant's alternatives.
void TextWriter::value(const JsonValue& v) {
    switch (v.type()) {
        case JsonValue::Type::Null:
            null();
            return;
        case JsonValue::Type::Bool:
            boolean(*v.as_bool());
            return;
        case JsonValue::Type::Unsigned:
            u64(std::get<uint64_t>(v.data()));
            return;
        case JsonValue::Type::Signed:
            i64(std::get<int64_t>(v.data()));
            return;
        case JsonValue::Type::Float:
            f64(std::get<double>(v.data()));
            return;
        case JsonValue::Type::String:
            string(*v.as_string());
            return;
        case JsonValue::Type::Array:
            begin_array();
            for (const auto& e : *v.as_array())
                value(e);
            end_array();
            return;
        case JsonValue::Type::Object:
            begin_object();
            for (const auto& [k, e] : *v.as_object()) {
                key(k);
                value(e);
            }
            end_object();
            return;
    }
}

void write_value(std::string& out, const JsonValue& v, Layout layout) {
    TextWriter w(out, layout);
    w.value(v);
}

std::string to_string(const JsonValue& v) {
    std::string out;
    write_value(out, v, Layout::Compact);
    return out;
}

std::string to_string_pretty(const JsonValue& v) {
    std::string out;
    write_value(out, v, Layout::Pretty);
    return out;
}

// ---------------------------------------------------------------------------

JsonValue* ValueWriter::put(JsonValue v) {
    // With no open container the value becomes the root, replacing any earlier one.
    if (stack_.empty()) {
        root_ = std::move(v);
        return &root_;
    }
    // Pointers in stack_ stay valid because only the innermost container grows: a parent array can
    // reallocate only after its child has been popped.
    JsonValue* top = stack_.back();
    if (auto* a = top->as_array()) {
        a->push_back(std::move(v));
        return &a->back();
    }
    auto* o = top->as_object();
    // A repeated key replaces the earlier value. One key_ is enough for nesting: an outer key is
    // used here when its container opens, before an inner key overwrites it.
    auto it = o->insert_or_assign(key_, std::move(v)).first;
    return &it->second;
}

void ValueWriter::begin_object() {
    stack_.push_back(put(JsonValue::object()));
}
void ValueWriter::begin_array() {
    stack_.push_back(put(JsonValue::array()));
}

void ValueWriter::byte_array(std::span<const uint8_t> bytes) {
    JsonArray a;
    a.reserve(bytes.size());
    for (uint8_t b : bytes)
        a.emplace_back(static_cast<uint64_t>(b));
    put(JsonValue(std::move(a)));
}

}  // namespace nuvrel_core::json
