/*
 * Holds a member either as JSON in values_ or as raw bytes in bytes_, and the setters clear the
 * other side so a key is never in both. Looking through get, operator[] or value moves bytes over
 * to JSON for good, so take_bytes has to come before such a look or it returns nullopt.
 */
#include "framework/page_args.hpp"

namespace nuvrel_app_lib {

namespace json = nuvrel_core::json;
using json::JsonValue;

// Dereferencing as_object() relies on set_bytes having made values_ an object. key may view the
// map's own key, so it must not be used after the erase.
void PageArgs::as_json(std::string_view key) const {
    auto it = bytes_.find(key);
    if (it == bytes_.end()) return;
    json::JsonArray list;
    list.reserve(it->second.size());
    for (std::uint8_t b : it->second)
        list.emplace_back(b);
    (*values_.as_object())[it->first] = JsonValue(std::move(list));
    bytes_.erase(it);
}

const JsonValue* PageArgs::get(std::string_view key) const {
    as_json(key);
    return values_.get(key);
}

const JsonValue& PageArgs::operator[](std::string_view key) const {
    const JsonValue* v = get(key);
    return v ? *v : json::null_value();
}

std::optional<PageArgs::Bytes> PageArgs::take_bytes(std::string_view key) {
    auto it = bytes_.find(key);
    if (it == bytes_.end()) return std::nullopt;
    Bytes bytes = std::move(it->second);
    bytes_.erase(it);
    return bytes;
}

void PageArgs::set(std::string key, JsonValue value) {
    if (!values_.is_object()) values_ = JsonValue::object();
    bytes_.erase(key);
    (*values_.as_object())[std::move(key)] = std::move(value);
}

void PageArgs::set_bytes(std::string key, Bytes bytes) {
    if (!values_.is_object()) values_ = JsonValue::object();
    values_.as_object()->erase(key);
    bytes_[std::move(key)] = std::move(bytes);
}

JsonValue& PageArgs::replace() {
    bytes_.clear();
    values_ = JsonValue();
    return values_;
}

// Counts without converting anything: 3 held bytes plus a JSON array of 2 give 5. Arrays nested
// deeper are not counted.
std::size_t PageArgs::array_elements() const {
    std::size_t n = 0;
    for (const auto& [key, bytes] : bytes_)
        n += bytes.size();
    if (const auto* members = values_.as_object()) {
        for (const auto& [key, value] : *members) {
            if (const auto* array = value.as_array()) n += array->size();
        }
    }
    return n;
}

const JsonValue& PageArgs::value() const {
    // Each as_json call erases the entry it converts, which ends the loop.
    while (!bytes_.empty())
        as_json(bytes_.begin()->first);
    return values_;
}

}  // namespace nuvrel_app_lib
