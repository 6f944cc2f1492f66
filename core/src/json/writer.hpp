// Writing JSON: the compact layout (no whitespace) and the pretty layout (two
// spaces per level, "\n" line ends, no final line feed, "[]" / "{}" when empty).
//
//   json::to_string(value);          // compact; objects come out key-sorted
//   json::to_string_pretty(value);
//   std::string out;
//   json::write_byte_array(out, bytes);  // appends [0,255,...]
//
// Records are written through the schema (json/schema.hpp): json::write(record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace nuvrel_core::json {

enum class Layout : uint8_t { Compact, Pretty };

std::string to_string(const JsonValue& v);
std::string to_string_pretty(const JsonValue& v);
void write_value(std::string& out, const JsonValue& v, Layout layout = Layout::Compact);

// Appends a JSON array of the byte values as decimal numbers, e.g. [0,10,255].
void write_byte_array(std::string& out, std::span<const uint8_t> bytes);
std::string byte_array_to_string(std::span<const uint8_t> bytes);

// Appends `s` as a JSON string (quotes included) with the escapes \" \\ \b \t \n \f \r
// and \u00xx for the other control characters; everything else raw.
void write_string(std::string& out, std::string_view s);
void write_u64(std::string& out, uint64_t v);
void write_i64(std::string& out, int64_t v);
// Shortest round-trip digits; plain form for decimal exponents -5..15 (800.0,
// 0.00001), else d.ddde±E (1e+16, 1.5e-7); NaN and infinities as null.
void write_f64(std::string& out, double v);

// Event-style text writer the record schema drives. Commas, line breaks and
// indentation are placed automatically.
class TextWriter {
public:
    explicit TextWriter(std::string& out, Layout layout = Layout::Compact)
        : out_(out), pretty_(layout == Layout::Pretty) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // Inside an object: the member key (then exactly one value).
    void key(std::string_view k);

    void null() {
        before_value();
        out_.append("null", 4);
    }
    void boolean(bool b) {
        before_value();
        if (b)
            out_.append("true", 4);
        else
            out_.append("false", 5);
    }
    void u64(uint64_t v) {
        before_value();
        write_u64(out_, v);
    }
    void i64(int64_t v) {
        before_value();
        write_i64(out_, v);
    }
    void f64(double v) {
        before_value();
        write_f64(out_, v);
    }
    void string(std::string_view s) {
        before_value();
        write_string(out_, s);
    }
    void byte_array(std::span<const uint8_t> bytes);
    void value(const JsonValue& v);

    std::string& out() noexcept { return out_; }

private:
    void before_value();
    void open(char c);
    void close(char c);
    void newline_indent(std::size_t level);

    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    // One entry per open container: 1 while it has no element yet.
    std::vector<uint8_t> first_;
};

// The same events building a JsonValue (members end up key-sorted).
class ValueWriter {
public:
    ValueWriter() = default;

    void begin_object();
    void end_object() { stack_.pop_back(); }
    void begin_array();
    void end_array() { stack_.pop_back(); }
    void key(std::string_view k) { key_.assign(k); }

    void null() { put(JsonValue()); }
    void boolean(bool b) { put(JsonValue(b)); }
    void u64(uint64_t v) { put(JsonValue(v)); }
    void i64(int64_t v) { put(JsonValue(v)); }
    void f64(double v) { put(JsonValue(v)); }
    void string(std::string_view s) { put(JsonValue(s)); }
    void byte_array(std::span<const uint8_t> bytes);
    void value(const JsonValue& v) { put(v); }

    JsonValue take() { return std::move(root_); }

private:
    JsonValue* put(JsonValue v);

    JsonValue root_;
    std::vector<JsonValue*> stack_;
    std::string key_;
};

}  // namespace nuvrel_core::json
