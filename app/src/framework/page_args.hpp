#pragma once
// The argument object of a page call. A member that is a list of byte values (file contents,
// keystrokes) is held as the bytes themselves when the transport read it so, never as one JSON
// value per byte; it turns into its JSON array only when something looks at it as JSON.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace nuvrel_app_lib {

class PageArgs {
public:
    using Bytes = std::vector<std::uint8_t>;

    PageArgs() = default;
    // Arguments as a JSON value (an object, or whatever the page sent in its place).
    PageArgs(nuvrel_core::json::JsonValue value) : values_(std::move(value)) {}

    // Member `key`, or nullptr (also when the arguments are not an object).
    const nuvrel_core::json::JsonValue* get(std::string_view key) const;
    bool contains(std::string_view key) const { return bytes_.contains(key) || values_.get(key); }
    // Member `key`, or null.
    const nuvrel_core::json::JsonValue& operator[](std::string_view key) const;
    // The bytes of member `key` when it is held as bytes, moved out (the member is then gone);
    // nullopt otherwise.
    std::optional<Bytes> take_bytes(std::string_view key);

    // Sets a member; a later one replaces an earlier one of the same key.
    void set(std::string key, nuvrel_core::json::JsonValue value);
    void set_bytes(std::string key, Bytes bytes);
    // The whole arguments as one value to fill in place; what was held is dropped.
    nuvrel_core::json::JsonValue& replace();

    // One per array element over every member that is an array.
    std::size_t array_elements() const;
    // The whole arguments as one JSON value.
    const nuvrel_core::json::JsonValue& value() const;

private:
    void as_json(std::string_view key) const;

    // Looking is what turns bytes into JSON, so both sides change under const access.
    mutable nuvrel_core::json::JsonValue values_ = nuvrel_core::json::JsonValue::object();
    mutable std::map<std::string, Bytes, std::less<>> bytes_;
};

}  // namespace nuvrel_app_lib
