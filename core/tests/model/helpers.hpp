#pragma once

#include <gtest/gtest.h>

#include <string>

#include "json/schema.hpp"

namespace model_test {

namespace json = nuvrel_core::json;

// Every layout reads back to the same record.
template <class T>
void expect_round_trips(const T& rec) {
    auto compact = json::write(rec);
    auto a = json::read<T>(compact);
    ASSERT_TRUE(a) << a.error().display() << "\n" << compact;
    EXPECT_EQ(*a, rec) << compact;
    auto pretty = json::write_pretty(rec);
    auto b = json::read<T>(pretty);
    ASSERT_TRUE(b) << b.error().display() << "\n" << pretty;
    EXPECT_EQ(*b, rec) << pretty;
    auto c = json::from_value<T>(json::to_value(rec));
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_EQ(*c, rec);
    EXPECT_EQ(json::write(*a), compact);
}

template <class T>
std::string text_outcome(std::string_view text) {
    auto r = json::read<T>(text);
    return r ? "ok " + json::write(*r) : r.error().display();
}

template <class T>
std::string value_outcome(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return "bad fixture: " + v.error().display();
    auto r = json::from_value<T>(*v);
    return r ? "ok " + json::write(*r) : r.error().display();
}

// Drops the position suffix so that one expectation covers both readers.
inline std::string message_of(std::string s) {
    auto at = s.rfind(" at line ");
    return at == std::string::npos ? s : s.substr(0, at);
}

// The same message from text and from a value.
template <class T>
std::string both(std::string_view text) {
    auto t = message_of(text_outcome<T>(text));
    auto v = value_outcome<T>(text);
    EXPECT_EQ(t, v) << text;
    return v;
}

}  // namespace model_test
