// JsonValue: a JSON document held as a tree.
//
// Numbers keep their kind: an integer literal without a minus sign that fits 64
// unsigned bits is Unsigned, a negative one that fits 64 signed bits is Signed
// (-0 is the double -0.0), everything else is a Float. Objects keep their members
// in ascending byte order of the key, so a written object is always key-sorted.
//
//   JsonValue v = JsonValue::object({{"b", 1}, {"a", "x"}});
//   v["list"].push_back(true);           // null turns into an array on push_back
//   if (auto* s = v.get("a"); s && s->is_string()) use(*s->as_string());
//   std::optional<uint64_t> n = v["b"].as_u64();
//   json::to_string(v);                  // {"a":"x","b":1,"list":[true]}
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace nuvrel_core::json {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
// std::string compares as unsigned bytes, which is the key order we need.
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

class JsonValue {
public:
    enum class Type : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

    JsonValue() noexcept = default;
    JsonValue(std::nullptr_t) noexcept {}
    template <class B>
    requires std::is_same_v<B, bool> JsonValue(B b)
    noexcept : data_(b) {}
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
        JsonValue(I i)
    noexcept {
        if constexpr (std::is_signed_v<I>) {
            if (i < 0)
                data_ = static_cast<int64_t>(i);
            else
                data_ = static_cast<uint64_t>(i);
        } else {
            data_ = static_cast<uint64_t>(i);
        }
    }
    JsonValue(double d) noexcept : data_(d) {}
    JsonValue(float d) noexcept : data_(static_cast<double>(d)) {}
    JsonValue(const char* s) : data_(std::string(s)) {}
    JsonValue(std::string s) noexcept : data_(std::move(s)) {}
    JsonValue(std::string_view s) : data_(std::string(s)) {}
    JsonValue(JsonArray a) noexcept : data_(std::move(a)) {}
    JsonValue(JsonObject o) noexcept : data_(std::move(o)) {}

    static JsonValue object() { return JsonValue(JsonObject{}); }
    static JsonValue object(
        std::initializer_list<std::pair<const std::string, JsonValue>> members) {
        return JsonValue(JsonObject(members));
    }
    static JsonValue array() { return JsonValue(JsonArray{}); }
    static JsonValue array(std::initializer_list<JsonValue> elements) {
        return JsonValue(JsonArray(elements));
    }
    // An explicit unsigned number kind.
    static JsonValue from_u64(uint64_t v) noexcept { return JsonValue(v); }

    Type type() const noexcept { return static_cast<Type>(data_.index()); }
    bool is_null() const noexcept { return type() == Type::Null; }
    bool is_bool() const noexcept { return type() == Type::Bool; }
    bool is_number() const noexcept {
        auto t = type();
        return t == Type::Unsigned || t == Type::Signed || t == Type::Float;
    }
    bool is_u64() const noexcept { return type() == Type::Unsigned; }
    bool is_i64() const noexcept { return type() == Type::Signed; }
    bool is_f64() const noexcept { return type() == Type::Float; }
    bool is_string() const noexcept { return type() == Type::String; }
    bool is_array() const noexcept { return type() == Type::Array; }
    bool is_object() const noexcept { return type() == Type::Object; }

    std::optional<bool> as_bool() const noexcept;
    // An Unsigned number (or a Signed one that is not negative).
    std::optional<uint64_t> as_u64() const noexcept;
    // A Signed number, or an Unsigned one up to INT64_MAX.
    std::optional<int64_t> as_i64() const noexcept;
    // Any number, converted.
    std::optional<double> as_f64() const noexcept;

    const std::string* as_string() const noexcept { return std::get_if<std::string>(&data_); }
    std::string* as_string() noexcept { return std::get_if<std::string>(&data_); }
    const JsonArray* as_array() const noexcept { return std::get_if<JsonArray>(&data_); }
    JsonArray* as_array() noexcept { return std::get_if<JsonArray>(&data_); }
    const JsonObject* as_object() const noexcept { return std::get_if<JsonObject>(&data_); }
    JsonObject* as_object() noexcept { return std::get_if<JsonObject>(&data_); }

    // The text of a string, or "" for any other value.
    std::string_view string_or_empty() const noexcept;

    // Object member, or nullptr (also when this is not an object).
    const JsonValue* get(std::string_view key) const noexcept;
    JsonValue* get(std::string_view key) noexcept;
    // Array element, or nullptr.
    const JsonValue* get(std::size_t index) const noexcept;
    bool contains(std::string_view key) const noexcept { return get(key) != nullptr; }

    // Read access that never fails: a missing member reads as null.
    const JsonValue& operator[](std::string_view key) const noexcept;
    // Write access: null becomes an empty object first; the member is created as null.
    // Precondition: this is null or an object.
    JsonValue& operator[](std::string_view key);
    // v[0] would turn 0 into a null key pointer; array elements go through get(index).
    const JsonValue& operator[](int) const = delete;
    JsonValue& operator[](int) = delete;
    // Precondition: this is null or an array (null becomes an empty array).
    void push_back(JsonValue v);

    // Number of elements or members; 0 for scalars.
    std::size_t size() const noexcept;

    bool operator==(const JsonValue& other) const = default;

    using Data = std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string,
                              JsonArray, JsonObject>;
    const Data& data() const noexcept { return data_; }

private:
    Data data_;
};

// Shared null for read-only lookups.
const JsonValue& null_value() noexcept;

}  // namespace nuvrel_core::json
