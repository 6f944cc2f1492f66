/*
 * Implements typed reads, lookups and in-place building over the variant held in data_. Reads
 * never throw on a kind mismatch: they give nullopt, nullptr, an empty view or the shared null.
 * The mutating calls turn a null into the container they need, but throw std::bad_variant_access
 * on other wrong kinds.
 */
#include "json/value.hpp"

#include <limits>

namespace nuvrel_core::json {

// One immutable instance serves every failed const lookup, so the returned reference stays valid
// after the call.
const JsonValue& null_value() noexcept {
    static const JsonValue null;
    return null;
}

std::optional<bool> JsonValue::as_bool() const noexcept {
    if (const bool* b = std::get_if<bool>(&data_)) return *b;
    return std::nullopt;
}

std::optional<uint64_t> JsonValue::as_u64() const noexcept {
    if (const auto* u = std::get_if<uint64_t>(&data_)) return *u;
    // Signed storage is accepted when non-negative: 5 converts, -1 yields nullopt.
    if (const auto* i = std::get_if<int64_t>(&data_); i && *i >= 0)
        return static_cast<uint64_t>(*i);
    return std::nullopt;
}

std::optional<int64_t> JsonValue::as_i64() const noexcept {
    if (const auto* i = std::get_if<int64_t>(&data_)) return *i;
    // The bound is checked before the cast, so 2^63 yields nullopt instead of wrapping negative.
    if (const auto* u = std::get_if<uint64_t>(&data_);
        u && *u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(*u);
    return std::nullopt;
}

std::optional<double> JsonValue::as_f64() const noexcept {
    if (const auto* d = std::get_if<double>(&data_)) return *d;
    // Integers beyond 2^53 may be rounded here.
    if (const auto* u = std::get_if<uint64_t>(&data_)) return static_cast<double>(*u);
    if (const auto* i = std::get_if<int64_t>(&data_)) return static_cast<double>(*i);
    return std::nullopt;
}

// The view points into this value's own string, so it must not outlive or span a change to it.
std::string_view JsonValue::string_or_empty() const noexcept {
    if (const auto* s = as_string()) return *s;
    return {};
}

const JsonValue* JsonValue::get(std::string_view key) const noexcept {
    const auto* o = as_object();
    if (!o) return nullptr;
    auto it = o->find(key);
    return it == o->end() ? nullptr : &it->second;
}

JsonValue* JsonValue::get(std::string_view key) noexcept {
    auto* o = as_object();
    if (!o) return nullptr;
    auto it = o->find(key);
    return it == o->end() ? nullptr : &it->second;
}

const JsonValue* JsonValue::get(std::size_t index) const noexcept {
    const auto* a = as_array();
    if (!a || index >= a->size()) return nullptr;
    return &(*a)[index];
}

// A miss yields null, which can be indexed again, so const chains need no checks between steps.
const JsonValue& JsonValue::operator[](std::string_view key) const noexcept {
    const JsonValue* v = get(key);
    return v ? *v : null_value();
}

JsonValue& JsonValue::operator[](std::string_view key) {
    if (is_null()) data_ = JsonObject{};
    auto& o = std::get<JsonObject>(data_);
    auto it = o.find(key);
    // A missing key is inserted as a default value, so even reading through a non-const object can
    // grow it.
    if (it == o.end()) it = o.emplace(std::string(key), JsonValue()).first;
    return it->second;
}

void JsonValue::push_back(JsonValue v) {
    if (is_null()) data_ = JsonArray{};
    std::get<JsonArray>(data_).push_back(std::move(v));
}

std::size_t JsonValue::size() const noexcept {
    if (const auto* a = as_array()) return a->size();
    if (const auto* o = as_object()) return o->size();
    // Scalars, strings and null all count as 0.
    return 0;
}

}  // namespace nuvrel_core::json
