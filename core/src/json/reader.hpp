// Reading JSON text.
//
//   auto v = json::parse(text);                 // Result<JsonValue, JsonError>
//   if (!v) return fail(v.error().display());   // "... at line 1 column 5"
//
// Records are read straight from the text by the schema (json/schema.hpp) through
// TextReader, so that repeated keys are refused and errors carry the position of
// the text they were found in. TextReader is the streaming layer those codecs use;
// most callers never touch it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/result.hpp"
#include "json/value.hpp"

namespace nuvrel_core::json {

// Nesting allowed while reading into records or JsonValues (the 128th level fails).
inline constexpr int kMaxDepth = 128;

// Whole text to a JsonValue: whitespace around the value is allowed, anything
// else after it is "trailing characters". Bytes are taken as they come; UTF-8 is
// checked inside strings only.
Result<JsonValue, JsonError> parse(std::string_view text);
// The same, but an object that names one key twice is an error ("duplicate field `{key}`"),
// for input whose reader must not quietly pick one of the two values.
Result<JsonValue, JsonError> parse_unique_keys(std::string_view text);

// Whether `bytes` is well-formed UTF-8 (the store files require it).
bool is_valid_utf8(std::string_view bytes) noexcept;

// A number as read from text, before any member kind is applied to it.
struct Number {
    enum class Kind : uint8_t { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
};

// Texts of the "found" side of invalid-type / invalid-value messages.
namespace found {
std::string null();
std::string boolean(bool b);
std::string integer(uint64_t v);
std::string integer(int64_t v);
std::string floating(double v);
std::string string(std::string_view s);
std::string number(const Number& n);
std::string of(const JsonValue& v);
inline constexpr std::string_view sequence = "sequence";
inline constexpr std::string_view map = "map";
inline constexpr std::string_view unit_variant = "unit variant";
}  // namespace found

// Message texts.
namespace msg {
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t len, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// "struct X with N elements" / "... with 1 element"
std::string with_elements(std::string_view what, std::size_t n);
}  // namespace msg

// Syntax error kinds with their fixed texts.
enum class Syntax : uint8_t {
    EofList,
    EofObject,
    EofString,
    EofValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedIdent,
    ExpectedValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUnicode,
    LoneLeadingSurrogate,
    UnexpectedEndOfHexEscape,
    ControlCharacter,
    KeyMustBeString,
    TrailingComma,
    TrailingCharacters,
    RecursionLimit,
};
std::string_view syntax_text(Syntax s);

// Streaming reader over one whole text. All calls return false once an error is
// recorded; the error is then in error().
class TextReader {
public:
    explicit TextReader(std::string_view text) noexcept : text_(text) {}
    // Objects read into a JsonValue fail on a key given twice instead of keeping the later.
    void reject_duplicate_keys() noexcept { unique_keys_ = true; }

    // Skips whitespace; the next byte, or -1 at the end. Nothing is consumed.
    int peek_ws() noexcept {
        while (pos_ < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                ++pos_;
                continue;
            }
            return c;
        }
        return -1;
    }
    int peek() const noexcept {
        return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
    }
    void eat() noexcept { ++pos_; }
    std::size_t pos() const noexcept { return pos_; }
    std::string_view text() const noexcept { return text_; }

    // --- errors ---------------------------------------------------------------
    // A syntax error at the byte at pos() (the end of the text when there is none).
    bool peek_error(Syntax s);
    // A syntax error positioned just after what was consumed.
    bool error_here(Syntax s);
    // An error without a position yet; fix_position() gives it the current one.
    bool custom(std::string message);
    // Gives an unpositioned error the current position (after the bytes consumed).
    void fix_position();
    bool failed() const noexcept { return failed_; }
    const JsonError& error() const noexcept { return error_; }
    JsonError take_error() noexcept { return std::move(error_); }

    // --- building blocks ---------------------------------------------------------
    // After the opening quote: the string's text (a view into the input, or into
    // an internal buffer when it had escapes; valid until the next string read).
    bool parse_string(std::string_view& out);
    // Consumes `rest` (the literal after its first byte).
    bool parse_ident(std::string_view rest);
    // At '-' (not yet consumed) or a digit.
    bool parse_number(Number& out);
    // Expected a value of another type: describes what stands there, consuming
    // scalars, and records "invalid type: {found}, expected {expected}".
    bool invalid_type(std::string_view expected);
    // Skips one well-formed value of any depth without recursion.
    bool skip_value();
    // Reads one value of any kind (recursion limited).
    bool read_value(JsonValue& out);
    // At '[': while the elements are integers 0..255 they go straight into `bytes`, with
    // nothing built per element, and `is_bytes` stays true. From the first element that is
    // not, the array is read as read_value reads it, into `list`, and `bytes` is emptied.
    bool read_byte_list(std::vector<uint8_t>& bytes, JsonValue& list, bool& is_bytes);
    // At '{': `member(key)` is called at each key (the view lasts until the next string read)
    // and reads the colon (object_colon()) and the value, or returns false to stop there.
    template <class Member>
    bool read_members(Member&& member) {
        if (!enter()) return false;
        eat();
        bool first = true;
        bool ok = true;
        for (;;) {
            bool has = false;
            std::string_view key;
            if (!next_key(first, has, key)) {
                ok = false;
                break;
            }
            if (!has) break;
            if (!member(key)) {
                ok = false;
                break;
            }
        }
        return close_map(ok);
    }

    // Nesting guard around '[' or '{' (call before consuming the bracket).
    bool enter() {
        if (--depth_ == 0) return peek_error(Syntax::RecursionLimit);
        return true;
    }
    void leave() noexcept { ++depth_; }

    // Array elements: `first` starts true. Sets `has` when an element follows
    // (the reader then stands at it).
    bool next_element(bool& first, bool& has);
    // Object keys: `first` starts true; sets `has` and `key` when a key follows.
    bool next_key(bool& first, bool& has, std::string_view& key);
    bool object_colon();
    // Closing brackets (also after a failed body, to land where the error is placed).
    bool end_seq();
    bool end_map();
    // After the top-level value: only whitespace may follow.
    bool end_document();

private:
    // What scan_value found at the start of a value.
    struct Scanned {
        enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
        Kind kind = Kind::Null;
        bool boolean = false;
        Number number;          // when decoded
        std::string_view text;  // when decoded, valid until the next string read
    };
    // The one dispatch on a value's first byte: consumes a scalar (decoded into `out`, or only
    // checked when `decode` is false) and stops before a bracket. At the end of the text the
    // error is `at_end`.
    bool scan_value(Scanned& out, bool decode, Syntax at_end);
    bool read_array(JsonValue& out);
    bool read_elements(JsonArray& arr, bool first = true);
    bool read_object(JsonValue& out);
    // After the elements or members (ok: they were read): leaves the bracket's level and
    // closes it; on failure the error gets its position.
    bool close_seq(bool ok);
    bool close_map(bool ok);
    // An integer 0..255 at the reader, consumed; -1 (nothing consumed) for anything else.
    int take_byte() noexcept;
    bool skip_number();
    bool fail_at_index(std::string_view message, std::size_t index);
    bool parse_escape(std::string& buf);
    bool decode_hex4(uint16_t& out);
    bool skip_string();
    bool skip_integer();
    bool skip_decimal();
    bool skip_exponent();
    bool parse_float_literal(std::size_t start, bool negative, Number& out);
    bool read_value_inner(JsonValue& out);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = kMaxDepth;
    bool unique_keys_ = false;
    bool failed_ = false;
    bool positioned_ = false;
    JsonError error_;
    std::string scratch_;
    std::vector<char> skip_stack_;
};

// Reading from an already parsed JsonValue: errors carry no position.
class ValueReader {
public:
    bool fail(std::string message) {
        if (!failed_) {
            failed_ = true;
            error_.message = std::move(message);
        }
        return false;
    }
    bool invalid_type(const JsonValue& v, std::string_view expected) {
        return fail(msg::invalid_type(found::of(v), expected));
    }
    bool failed() const noexcept { return failed_; }
    const JsonError& error() const noexcept { return error_; }
    JsonError take_error() noexcept { return std::move(error_); }

private:
    bool failed_ = false;
    JsonError error_;
};

}  // namespace nuvrel_core::json
