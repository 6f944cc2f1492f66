/*
 * Tests how long-format ls output becomes DirEntry records and in which order a listing returns
 * them. Single lines go through parse_ls_line, whole outputs through parse_ls_listing, and pairs
 * of entries through dir_entry_is_less. The listing test rests on the other two behaviours, so
 * when several fail together, start with the smaller ones.
 */
#include "model/dir_listing.hpp"

#include <gtest/gtest.h>

namespace nuvrel_core::model {
namespace {

// Expected fields of one parsed line. In permissions the leading type letter and a trailing mark
// are gone, so "-rw-r--r--@" is expected as "rw-r--r--"; modified keeps the date as the text it
// was.
struct Expect {
    std::string name;
    bool is_dir, is_symlink;
    std::uint64_t size;
    std::string permissions, owner, group, modified;
    std::optional<std::string> target;
};

TEST(LsLine, Entries) {
    struct Case {
        std::string line;
        std::optional<Expect> expected;
    };
    // The date decides where the name starts. "2024-01-15 10:30" spans two fields and "Jan 15
    // 2023" three, so a line that ends in the latter has no name left and is no entry. The huge
    // size is 2^64, one past what uint64_t holds, hence 0. In the device row "3" is taken as the
    // first of three date fields, which is why the name still comes out as "null".
    const Case cases[] = {
        {"drwxr-xr-x 2 me staff 64 2024-01-15 10:30 my dir",
         Expect{"my dir", true, false, 64, "rwxr-xr-x", "me", "staff", "2024-01-15 10:30", {}}},
        {"-rw-r--r--@ 1 me staff 12 Jan 15 2023 notes.txt",
         Expect{"notes.txt", false, false, 12, "rw-r--r--", "me", "staff", "Jan 15 2023", {}}},
        {"lrwxrwxrwx 1 root root 7 2024-01-15 10:30 bin -> usr/bin",
         Expect{"bin", false, true, 7, "rwxrwxrwx", "root", "root", "2024-01-15 10:30", "usr/bin"}},
        // Spaces inside and at the end of a name stay; runs of blanks between fields do not count.
        {"-rw-r--r--   1 me   staff   5 2024-01-15 10:30   two  spaces  ",
         Expect{
             "two  spaces  ", false, false, 5, "rw-r--r--", "me", "staff", "2024-01-15 10:30", {}}},
        {"-rw-r--r-- 1 me staff 0 2024-01-15 10:30 it's \"q\"",
         Expect{"it's \"q\"", false, false, 0, "rw-r--r--", "me", "staff", "2024-01-15 10:30", {}}},
        {"-rw-r--r-- 1 me staff 3 2024-01-15 10:30 -dash",
         Expect{"-dash", false, false, 3, "rw-r--r--", "me", "staff", "2024-01-15 10:30", {}}},
        {"-rw-r--r-- 1 나 그룹 9 2024-01-15 10:30 한글 이름.txt",
         Expect{
             "한글 이름.txt", false, false, 9, "rw-r--r--", "나", "그룹", "2024-01-15 10:30", {}}},
        // Only the first arrow splits; an arrow in a file's name is part of the name.
        {"lrwxrwxrwx 1 u g 1 2024-01-15 10:30 a -> b -> c",
         Expect{"a", false, true, 1, "rwxrwxrwx", "u", "g", "2024-01-15 10:30", "b -> c"}},
        {"-rw-r--r-- 1 u g 1 2024-01-15 10:30 a -> b",
         Expect{"a -> b", false, false, 1, "rw-r--r--", "u", "g", "2024-01-15 10:30", {}}},
        // The blanks after the date belong to the break, so no " -> " is left to split.
        {"lrwxrwxrwx 1 u g 1 2024-01-15 10:30  -> target",
         Expect{"-> target", false, true, 1, "rwxrwxrwx", "u", "g", "2024-01-15 10:30", {}}},
        {"lrwxrwxrwx 1 u g 1 2024-01-15 10:30 dangling",
         Expect{"dangling", false, true, 1, "rwxrwxrwx", "u", "g", "2024-01-15 10:30", {}}},
        // Trailing attribute marks go; a one-letter mode is taken whole.
        {"drwxr-xr-x+ 3 u g 4096 2024-01-15 10:30 acl",
         Expect{"acl", true, false, 4096, "rwxr-xr-x", "u", "g", "2024-01-15 10:30", {}}},
        {"-rw-r--r--. 1 u g 1 2024-01-15 10:30 selinux",
         Expect{"selinux", false, false, 1, "rw-r--r--", "u", "g", "2024-01-15 10:30", {}}},
        {"d 1 u g 1 2024-01-15 10:30 short",
         Expect{"short", true, false, 1, "d", "u", "g", "2024-01-15 10:30", {}}},
        // Sizes: a leading plus reads, anything else unreadable is 0.
        {"-rw-r--r-- 1 u g +42 2024-01-15 10:30 plus",
         Expect{"plus", false, false, 42, "rw-r--r--", "u", "g", "2024-01-15 10:30", {}}},
        {"-rw-r--r-- 1 u g 18446744073709551616 2024-01-15 10:30 huge",
         Expect{"huge", false, false, 0, "rw-r--r--", "u", "g", "2024-01-15 10:30", {}}},
        // A device: "1," is no size and the date moves one field on.
        {"crw-rw-rw- 1 root root 1, 3 2024-01-15 10:30 null",
         Expect{"null", false, false, 0, "rw-rw-rw-", "root", "root", "3 2024-01-15 10:30", {}}},
        // Not entries.
        {"total 12", std::nullopt},
        {"-rw-r--r-- 1 u g 1", std::nullopt},
        {"-rw-r--r-- 1 u g 1 2024-01-15", std::nullopt},
        {"-rw-r--r-- 1 u g 1 2024-01-15 10:30", std::nullopt},
        {"-rw-r--r-- 1 u g 1 2024-01-15 10:30 ", std::nullopt},
        {"-rw-r--r-- 1 u g 1 Jan 15 2023", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_ls_line(c.line);
        // ASSERT leaves the test on a mismatch, so below this line both sides are filled or both
        // are empty, and the dereferences are valid.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.line;
        if (!got) continue;
        const auto& x = *c.expected;
        EXPECT_EQ(*got, (DirEntry{x.name, x.is_dir, x.is_symlink, x.size, x.permissions, x.owner,
                                  x.group, x.modified, x.target}))
            << c.line;
    }
}

std::vector<std::string> names(const std::vector<DirEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.name);
    return out;
}

TEST(LsListing, DropsNoiseAndSortsDirectoriesFirst) {
    // The "." line ends in \r\n, so it is recognised as "." only once the \r is off its name.
    // "alink" points to a directory but is itself a link with is_dir false, so it sorts among the
    // files.
    const std::string output =
        "total 24\r\n"
        "drwxr-xr-x  4 me me 4096 2024-01-15 10:30 .\r\n"
        "drwxr-xr-x 12 me me 4096 2024-01-15 10:30 ..\n"
        "\n"
        "-rw-r--r--  1 me me    1 2024-01-15 10:30 b.txt\n"
        "drwxr-xr-x  2 me me 4096 2024-01-15 10:30 zeta\n"
        "lrwxrwxrwx  1 me me    4 2024-01-15 10:30 alink -> zeta\n"
        "garbage line\n"
        "-rw-r--r--  1 me me    1 2024-01-15 10:30 README\n"
        "-rw-r--r--  1 me me    1 2024-01-15 10:30 A.txt\n"
        "drwxr-xr-x  2 me me 4096 2024-01-15 10:30 Alpha\n"
        "-rw-r--r--  1 me me    1 2024-01-15 10:30 readme\n"
        "-rw-r--r--  1 me me    1 2024-01-15 10:30 a.md";  // no final line feed
    auto entries = parse_ls_listing(output);
    // By lower-case form the files run a.md, a.txt, alink, b.txt, readme, since '.' (0x2E)
    // precedes 'l'. README and readme tie and are expected in input order, so a sort that reorders
    // equal entries could break this.
    EXPECT_EQ(names(entries), (std::vector<std::string>{"Alpha", "zeta", "a.md", "A.txt", "alink",
                                                        "b.txt", "README", "readme"}));
    EXPECT_TRUE(parse_ls_listing("total 0\n").empty());
}

TEST(DirEntryOrder, Table) {
    auto file = [](std::string n) {
        DirEntry e;
        e.name = std::move(n);
        return e;
    };
    auto dir = [&](std::string n) {
        DirEntry e = file(std::move(n));
        e.is_dir = true;
        return e;
    };
    struct Case {
        DirEntry a, b;
        bool less;
    };
    // The kind is compared before the name, so dir("z") precedes file("a"). The README pair is
    // false both ways, which makes the two equivalent, as a strict weak ordering allows. '_'
    // precedes 'a' because names fold to lower case; against 'A' (0x41) it would come after.
    const Case cases[] = {
        {dir("z"), file("a"), true},
        {file("a"), dir("z"), false},
        {file("abc"), file("abcd"), true},
        {file("abcd"), file("abc"), false},
        {file("apple"), file("Zoo"), true},
        {file("README"), file("readme"), false},  // equal forms
        {file("readme"), file("README"), false},
        {file("Éclair"), file("éclair2"), true},  // beyond ASCII too
        {file("Ωmega"), file("ωmegb"), true},
        {file("İx"), file("i"), false},  // "i̇x" after "i"
        {file("_a"), file("a"), true},   // by bytes: '_' (0x5F) before 'a'
        {dir("B"), dir("a"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dir_entry_is_less(c.a, c.b), c.less) << c.a.name << " < " << c.b.name;
    // Letters beyond ASCII fold too, while ß, already lower case, stays as it is.
    EXPECT_EQ(lower_case_name("ÀÉÎ Straße ΩΜΕΓΑ ДОМ"), "àéî straße ωμεγα дом");
    // 0xFF cannot occur in UTF-8 and the final 0xC3 lacks its second byte; such bytes pass through
    // unchanged, so a name in another encoding keeps its bytes.
    EXPECT_EQ(lower_case_name("bad\xFF\xC3"), "bad\xFF\xC3");
}

}  // namespace
}  // namespace nuvrel_core::model
