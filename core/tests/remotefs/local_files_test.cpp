/*
 * Checks time formatting, type detection, listing, reading, writing and home expansion for local
 * files, comparing the results with exact values and message prefixes. The formatting, type and
 * tilde tests work on plain values, while the other three build real files in a TempDir that
 * disappears with the test. Failures come back as values holding Korean text for the user, so that
 * text is part of what is checked. The tilde test changes the HOME variable of the whole process
 * and puts it back before it ends.
 */
#include "remotefs/local_files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace nuvrel_core::remotefs {
namespace {

namespace fs = std::filesystem;

// Owns a fresh folder for one test. The destructor removes it with its content, also when an
// ASSERT leaves the test early.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the unique name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/nuvrel-files-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void write_file(const fs::path& p, std::string_view bytes) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // bytes are on file before the caller goes on.
    std::ofstream(p, std::ios::binary) << bytes;
}

std::vector<std::string> names(const model::DirectoryListing& l) {
    std::vector<std::string> out;
    for (const auto& e : l.entries)
        out.push_back(e.name);
    return out;
}

// The cases stand on both sides of the limits. 179 days and 23 hours back still shows 17:00, while
// exactly 180 days back shows the date alone. One hour ahead keeps the time and two days ahead
// loses it. A negative time gives the epoch's date, not 1969-12-31.
TEST(LocalFiles, FileTimesAreUtcWithTheTimeOnlyForRecentOnes) {
    const std::int64_t now = 1'710'000'000;  // 2024-03-09 16:00:00 UTC
    const std::int64_t day = 86400;
    struct Case {
        std::int64_t t;
        std::string_view text;
    } cases[] = {
        {now - 179 * day - 23 * 3600, "2023-09-11 17:00"},
        {now - 180 * day, "2023-09-11"},
        {now + 2 * day, "2024-03-11"},
        {now + 3600, "2024-03-09 17:00"},
        {-5, "1970-01-01"},
        {951'782'400, "2000-02-29"},  // a leap day, long ago
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_file_time(c.t, now), c.text) << c.t;
}

// A known extension wins over the content, whatever its case: binary bytes in notes.TXT are still
// text. With no known extension the bytes decide, and the leading dot of .bashrc starts no
// extension, so the same name gets both answers.
TEST(LocalFiles, MimeByExtensionThenByContent) {
    std::vector<std::uint8_t> text = {'h', 'i'};
    std::vector<std::uint8_t> binary = {0xff, 0xfe, 0x00};
    // A 3-byte character cut by the 4096-byte window.
    // (Pushed one by one: g++ 12 misreads an insert of the three as writing out of bounds.)
    std::vector<std::uint8_t> cut(4095, 'a');
    // The vector ends up 4098 bytes long. The first 4096 bytes hold 4095 letters and 0xea alone,
    // and such an unfinished character makes the content count as binary.
    for (std::uint8_t byte : {0xea, 0xb0, 0x80})
        cut.push_back(byte);
    struct Case {
        std::string_view path;
        const std::vector<std::uint8_t>* data;
        std::string_view mime;
        bool is_text;
    } cases[] = {
        {"/x/notes.TXT", &binary, "text/txt", true},
        {"/x/photo.JPG", &text, "image/jpeg", false},
        {"/x/report.pdf", &text, "application/pdf", false},
        {"/x/Makefile", &text, "text/plain", true},
        {"/x/.bashrc", &text, "text/plain", true},
        {"/x/.bashrc", &binary, "application/octet-stream", false},
        {"/x/data.bin", &text, "text/plain", true},
        {"/x/long.dat", &cut, "application/octet-stream", false},
        {"/x/a.tar.gz", &binary, "application/octet-stream", false},
    };
    for (const auto& c : cases) {
        auto m = local_mime(c.path, *c.data);
        EXPECT_EQ(m.mime_type, c.mime) << c.path;
        EXPECT_EQ(m.is_text, c.is_text) << c.path;
    }
}

TEST(LocalFiles, ListingSortsDirectoriesFirstAndDescribesLinksAsThemselves) {
    TempDir dir;
    fs::create_directory(dir.path() / "zeta");
    fs::create_directory(dir.path() / "Alpha");
    for (auto n : {"b.txt", "A.txt", "a.md", ".hidden"})
        write_file(dir.path() / n, "12345");
    fs::create_directory_symlink(dir.path() / "zeta", dir.path() / "link");
    // An old file shows its date alone.
    struct timeval old[2] = {{86400 * 400, 0}, {86400 * 400, 0}};
    // This has to follow write_file, which would set the time to now. 400 days after the epoch is
    // 365 days of 1970 and 35 more, hence 1971-02-05 below.
    ASSERT_EQ(::utimes((dir.path() / "b.txt").c_str(), old), 0);

    // The detour through zeta/.. shows that the resolved path is the canonical one and not the
    // text passed in.
    auto listing = list_local_directory((dir.path() / "zeta" / "..").string());
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->resolved_path, fs::canonical(dir.path()).string());
    // Letter case is ignored within each group: a.md comes before A.txt because m precedes t,
    // where a plain byte order would put A.txt first. The link sorts among the files although it
    // points to a folder.
    EXPECT_EQ(names(*listing), (std::vector<std::string>{"Alpha", "zeta", ".hidden", "a.md",
                                                         "A.txt", "b.txt", "link"}));
    const auto& zeta = listing->entries[1];
    EXPECT_TRUE(zeta.is_dir);
    // Local entries carry only the type character; the nine mode places stay dashes, and the owner
    // below stays empty.
    EXPECT_EQ(zeta.permissions, "d---------");
    const auto& link = listing->entries[6];
    EXPECT_FALSE(link.is_dir);
    EXPECT_TRUE(link.is_symlink);
    EXPECT_EQ(link.permissions, "----------");
    EXPECT_FALSE(link.symlink_target);
    EXPECT_EQ(listing->entries[5].size, 5u);
    EXPECT_EQ(listing->entries[5].modified, "1971-02-05");
    EXPECT_EQ(listing->entries[5].owner, "");

    auto empty_dir = dir.path() / "zeta";
    auto empty = list_local_directory(empty_dir.string());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());

    // A path that does not exist and one that is a regular file fail in the same form, with the
    // system's error number at the end.
    for (auto bad : {dir.path() / "missing", dir.path() / "b.txt"}) {
        auto failed = list_local_directory(bad.string());
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().starts_with("디렉토리 읽기 실패: ")) << failed.error();
        EXPECT_NE(failed.error().find("(os error "), std::string::npos);
    }
}

TEST(LocalFiles, ReadsAreExactAndStopAtTheLimit) {
    TempDir dir;
    const auto file = dir.path() / "data.bin";
    std::string bytes(1000, '\0');
    // Steps of 7 wrapped to a byte pass through all 256 values within the first 256 positions, so
    // zero bytes and line breaks are among those that must survive.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    write_file(file, bytes);

    auto at_limit = read_local_file(file.string(), 1000);
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(std::string(at_limit->data.begin(), at_limit->data.end()), bytes);
    EXPECT_EQ(at_limit->size, 1000u);
    EXPECT_EQ(at_limit->mime_type, "application/octet-stream");

    auto over = read_local_file(file.string(), 999);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "파일이 너무 큽니다 (1000 바이트, 최대 999 바이트)");

    write_file(dir.path() / "empty", "");
    // An empty file fits a limit of 0, since only a size above the limit is refused. No bytes at
    // all count as text.
    auto empty = read_local_file((dir.path() / "empty").string(), 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->mime_type, "text/plain");

    auto missing = read_local_file((dir.path() / "none").string(), 10);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("파일 stat 실패: 파일이나 폴더가 없습니다")) << missing.error();
    // A folder passes the stat step and fails at the read, hence the other prefix. The large limit
    // keeps the folder's own reported size from being refused first.
    auto folder = read_local_file(dir.path().string(), 1 << 20);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with("파일 읽기 실패: ")) << folder.error();
}

TEST(LocalFiles, WritesReplaceTheWholeFileAndCreateNoFolders) {
    TempDir dir;
    const auto file = dir.path() / "out.txt";
    write_file(file, "a much longer old content");
    // Three bytes replace a longer text, so a write without truncation would leave a visible tail.
    // The zero byte shows that the length comes from the vector and not from a terminator.
    std::vector<std::uint8_t> content = {'n', 0, 0xff};
    ASSERT_TRUE(write_local_file(file.string(), content));
    std::ifstream in(file, std::ios::binary);
    std::string back((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(back, std::string("n\0\xff", 3));

    ASSERT_TRUE(write_local_file(file.string(), {}));
    EXPECT_EQ(fs::file_size(file), 0u);

    auto failed = write_local_file((dir.path() / "no" / "x").string(), content);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("파일 쓰기 실패: ")) << failed.error();
}

TEST(LocalFiles, TildeExpandsOnlyTheHomeForms) {
    const char* old = std::getenv("HOME");
    // The value is copied because setenv may invalidate the pointer that getenv returned. The
    // optional keeps an unset HOME apart from an empty one for the restore at the end.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("HOME", "/home/tester", 1);
    // These are EXPECT checks, so a mismatch still reaches the restore of HOME.
    EXPECT_EQ(expand_tilde("~"), "/home/tester");
    EXPECT_EQ(expand_tilde("~/Documents"), "/home/tester/Documents");
    EXPECT_EQ(expand_tilde("~\\Documents"), "/home/tester/Documents");
    for (auto same : {"~Documents", "~~", "a/~", "/abs"})
        EXPECT_EQ(expand_tilde(same), same);
    if (saved)
        ::setenv("HOME", saved->c_str(), 1);
    else
        ::unsetenv("HOME");
}

}  // namespace
}  // namespace nuvrel_core::remotefs
