/*
 * Tables of sample paths pin down the string rules for remote paths: how they are quoted for a
 * shell, which are refused, and how they split into parent and last name.
 */
#include "remotefs/remote_path.hpp"

#include <gtest/gtest.h>

namespace nuvrel_core::remotefs {
namespace {

// Only a leading "~" or "~/" stays outside the quotes, where a shell still expands it; "~user/x"
// is quoted whole. A quote inside a name closes the word, adds \' and reopens it.
TEST(RemotePath, WordsKeepTheHomeBareAndQuoteEverythingElse) {
    struct Case {
        std::string_view path, home_form, literal;
    } cases[] = {
        {"~", "~", "'~'"},
        {"~/", "~/", "'~/'"},
        {"~/my dir", "~/'my dir'", "'~/my dir'"},
        {"~user/x", "'~user/x'", "'~user/x'"},
        {"/tmp/it's.txt", "'/tmp/it'\\''s.txt'", "'/tmp/it'\\''s.txt'"},
        {"-rf $(id)", "'-rf $(id)'", "'-rf $(id)'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_remote_path(c.path), c.home_form) << c.path;
        EXPECT_EQ(quote_literal_path(c.path), c.literal) << c.path;
    }
}

TEST(RemotePath, OnlyNulIsRefused) {
    for (std::string_view fine : {"/tmp/ok name", "/tmp/a\nb", "/tmp/a\rb"})
        EXPECT_FALSE(refuse_unsafe_path(fine)) << fine;
    // The explicit length 8 keeps the NUL and the "b" in the view; without it the view would end
    // at "/tmp/a" and hold nothing to refuse.
    auto refused = refuse_unsafe_path(std::string_view("/tmp/a\0b", 8));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, kUnsafePathText);
}

// A trailing slash is ignored, a backslash separates too, and ".." yields no last name though its
// parent is still "/a".
TEST(RemotePath, ParentAndFinalComponent) {
    struct Case {
        std::string_view path, parent, last;
    } cases[] = {
        {"/a/b.txt", "/a", "b.txt"},
        {"/a", "/", "a"},
        {"b.txt", "", "b.txt"},
        {"/", "", ""},
        {"", "", ""},
        {"/a/b/", "/a", "b"},
        {"a\\b\\c.txt", "a\\b", "c.txt"},
        {"/a/..", "/a", ""},
        {"//x", "/", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parent_of(c.path), c.parent) << c.path;
        EXPECT_EQ(final_component(c.path), c.last) << c.path;
    }
}

}  // namespace
}  // namespace nuvrel_core::remotefs
