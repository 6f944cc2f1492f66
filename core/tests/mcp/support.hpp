// Shorthands for the protocol tests: read a record from text or from a parsed value,
// write it straight to text or through a JsonValue.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/schema.hpp"
#include "json/writer.hpp"

namespace mcp_test {

namespace json = nuvrel_core::json;

inline json::JsonValue parse(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << "test input does not parse: " << text;
    return v ? *v : json::JsonValue();
}

// The record read from a JsonValue parsed out of `text`.
template <class T>
json::Result<T, json::JsonError> from_value_text(std::string_view text) {
    return json::from_value<T>(parse(text));
}

// The error message of a read from a value, or "" when the read succeeds.
template <class T>
std::string value_error(std::string_view text) {
    auto r = from_value_text<T>(text);
    return r ? std::string() : r.error().display();
}

// The error display of a read straight from text (position included), or "".
template <class T>
std::string text_error(std::string_view text) {
    auto r = json::read<T>(text);
    return r ? std::string() : r.error().display();
}

// The error message alone (no position) of a read from text, or "".
template <class T>
std::string text_message(std::string_view text) {
    auto r = json::read<T>(text);
    return r ? std::string() : r.error().message;
}

// Written through a JsonValue: members key-sorted.
template <class T>
std::string value_form(const T& record) {
    return json::to_string(json::to_value(record));
}

// Read from a value, then written through a value again.
template <class T>
std::string value_round_trip(std::string_view text) {
    auto r = from_value_text<T>(text);
    if (!r) return "error: " + r.error().display();
    return value_form(*r);
}

}  // namespace mcp_test
