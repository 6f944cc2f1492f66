// Where uploads and downloads land: the remote target names and the local download path.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "../ssh/ssh_fixture.hpp"
#include "remotefs/download_path.hpp"
#include "remotefs/local_transfer_files.hpp"
#include "remotefs/upload_path.hpp"

namespace nuvrel_core::remotefs {
namespace {

namespace fs = std::filesystem;

// Pins down which path a transfer ends at, and what becomes of a local file while its download is
// partial. Upload names are checked as plain string results, first in the session's default folder
// and then in a folder given by the caller. Download paths depend on the environment, so their
// tests share a fixture that points HOME at a temporary folder. The partial download tests use
// real files: create, write, then commit or drop, and afterwards look at what the directory holds.
TEST(UploadPathTest, NamesAreReducedToOneComponentWithoutDoubleDots) {
    struct Case {
        std::string file_name;
        std::string expected;
    } cases[] = {
        {"report.pdf", "/tmp/quorvel/s1/report.pdf"},
        {"C:\\Users\\me\\Desktop\\report.pdf", "/tmp/quorvel/s1/report.pdf"},
        {"../../report.pdf", "/tmp/quorvel/s1/report.pdf"},
        {" notes.txt ", "/tmp/quorvel/s1/notes.txt"},
        {"\u3000notes.txt\u00a0", "/tmp/quorvel/s1/notes.txt"},
        {"..", "/tmp/quorvel/s1/unnamed_file"},
        {"", "/tmp/quorvel/s1/unnamed_file"},
        {"   ", "/tmp/quorvel/s1/unnamed_file"},
        {"dir/", "/tmp/quorvel/s1/unnamed_file"},
        {"a..b", "/tmp/quorvel/s1/ab"},
        {"....", "/tmp/quorvel/s1/unnamed_file"},
        {"...", "/tmp/quorvel/s1/."},
        {"한글 파일.txt", "/tmp/quorvel/s1/한글 파일.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(default_upload_path("s1", c.file_name), c.expected) << c.file_name;

    // A given folder changes the rules: the name still loses its leading path and double dots
    // ("x/../a..b.txt" gives "ab.txt") but keeps its spaces. A slash is added unless the folder
    // ends in one; a trailing backslash does not count. An empty folder means the same as none, so
    // both fall back to the session's default folder.
    struct Target {
        std::optional<std::string> dir;
        std::string file_name;
        std::string expected;
    } targets[] = {
        {"/home/u/", "x/../a..b.txt", "/home/u/ab.txt"},
        {"/", "ab.txt", "/ab.txt"},
        {"/srv", " a.txt", "/srv/ a.txt"},  // not trimmed
        {"/srv", "..", "/srv/"},
        {"/srv\\", "a", "/srv\\/a"},
        {"", "../x..y", "/tmp/quorvel/s1/xy"},
        {std::nullopt, " b ", "/tmp/quorvel/s1/b"},
    };
    for (const auto& t : targets)
        EXPECT_EQ(upload_target(t.dir, t.file_name, "s1"), t.expected) << t.file_name;
    // The match has to stop at a folder boundary: "/tmp/quorvelx" begins with the same characters
    // but is a different folder.
    EXPECT_TRUE(in_upload_folder("/tmp/quorvel/s1/x"));
    EXPECT_FALSE(in_upload_folder("/tmp/quorvelx/s1/x"));
}

// HOME and XDG_CONFIG_HOME pointed at a folder of the test, put back afterwards.
class DownloadPathTest : public ::testing::Test {
protected:
    // With XDG_CONFIG_HOME unset, the user-dirs file is looked up under the test's own ~/.config.
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* v = std::getenv(name);
            // Copies the text, since the pointer from getenv may not survive the setenv below.
            // nullopt records a variable that was unset, as opposed to one set to an empty string.
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("HOME", home_.path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    std::string home() const { return home_.path().string(); }

    ssh::testing::TempDir home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DownloadPathTest, RemoteNamesStayInsideTheDownloadFolder) {
    const std::string dl = home() + "/Downloads";
    const std::string dotdot =
        "잘못된 다운로드 경로입니다: 상위 디렉토리 참조(..)는 허용되지 않습니다";
    // After the __DOWNLOADS__ marker only the last component counts, so "../../x" becomes "x" in
    // the folder. A double dot left in that component is refused, even inside a name such as
    // "a..zip", where an upload would just strip it. Without the exact, case-sensitive marker the
    // path must be absolute in the POSIX sense, which "C:\tmp\a.txt" is not.
    struct Case {
        std::string local_path;
        std::string expected;  // a path, or the refusal
    } cases[] = {
        {"__DOWNLOADS__/report.pdf", dl + "/report.pdf"},
        {"__DOWNLOADS__/__DOWNLOADS__/a.txt", dl + "/a.txt"},
        {"__DOWNLOADS__/../../x", dl + "/x"},
        {"__DOWNLOADS__/C:\\evil", dl + "/evil"},
        {"__DOWNLOADS__/sub/a.txt", dl + "/a.txt"},
        {"__DOWNLOADS__/", dl + "/"},
        {"__DOWNLOADS__/..", dotdot},
        {"__DOWNLOADS__/a..zip", dotdot},
        {"/tmp/../x.txt", dotdot},
        {"/tmp/archive..zip", dotdot},
        {"../x.txt", dotdot},
        {"/home/u/a.txt", "/home/u/a.txt"},
        {"__downloads__/a.txt", "다운로드 경로는 절대 경로여야 합니다: __downloads__/a.txt"},
        {"reports/a.txt", "다운로드 경로는 절대 경로여야 합니다: reports/a.txt"},
        {"C:\\tmp\\a.txt", "다운로드 경로는 절대 경로여야 합니다: C:\\tmp\\a.txt"},
    };
    for (const auto& c : cases) {
        auto r = resolve_download_path(c.local_path);
        // Path and refusal share one string column: a path starts with a slash and the refusal
        // texts do not, so one cannot pass for the other.
        EXPECT_EQ(r ? *r : r.error(), c.expected) << c.local_path;
    }
}

TEST_F(DownloadPathTest, TheFolderComesFromUserDirsWhenItNamesOne) {
    EXPECT_EQ(download_folder(), fs::path(home()) / "Downloads");
    fs::create_directories(home() + "/.config");
    // $HOME is expanded and an absolute path is taken as it is; a relative path or a commented-out
    // line falls back to ~/Downloads.
    struct Case {
        std::string line;
        fs::path expected;
    } cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"", fs::path(home()) / "Telechargements"},
        {"XDG_DOWNLOAD_DIR=\"/srv/dl\"", "/srv/dl"},
        {"XDG_DOWNLOAD_DIR=\"relative\"", fs::path(home()) / "Downloads"},
        {"# XDG_DOWNLOAD_DIR=\"/srv/dl\"", fs::path(home()) / "Downloads"},
    };
    for (const auto& c : cases) {
        // Opening the stream truncates the file, so the previous case's line is gone. The
        // temporary stream closes at the end of this statement, which puts the text on disk before
        // download_folder() reads it.
        std::ofstream(home() + "/.config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                          << c.line << "\n";
        EXPECT_EQ(download_folder(), c.expected) << c.line;
    }
    ::setenv("XDG_CONFIG_HOME", (home() + "/elsewhere").c_str(), 1);
    EXPECT_EQ(download_folder(), fs::path(home()) / "Downloads");
}

TEST_F(DownloadPathTest, AMissingFolderIsMadeForTheDownload) {
    const fs::path folder = fs::path(home()) / "Downloads";
    ASSERT_FALSE(fs::exists(folder));
    ensure_download_folder();
    EXPECT_TRUE(fs::is_directory(folder));
    ensure_download_folder();  // an existing folder is left as it is
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST(PartialDownloadTest, ACommitNeverReplacesAnExistingFile) {
    ssh::testing::TempDir dir;
    const std::string target = (dir.path() / "a.txt").string();
    std::ofstream(target) << "mine";
    // On the first pass only a.txt is taken, so the commit lands as "a (1).txt"; on the second
    // that name is taken too, giving "a (2).txt". The id "t1" can be used again because the first
    // commit left no partial file behind.
    for (std::string expected : {"a (1).txt", "a (2).txt"}) {
        auto part = PartialDownload::create(target, "t1");
        ASSERT_TRUE(part) << part.error();
        ASSERT_TRUE(part->write(ssh::testing::bytes("new")));
        auto done = part->commit();
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(*done, (dir.path() / expected).string());
        EXPECT_EQ(ssh::testing::read_text(*done), "new");
    }
    EXPECT_EQ(ssh::testing::read_text(target), "mine");

    {
        // Leaving this block without a commit destroys the object, and its destructor has to
        // remove the half-written file.
        auto dropped = PartialDownload::create(target, "t2");
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->write(ssh::testing::bytes("half")));
    }
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        (void)e;
        ++files;
    }
    // The three are a.txt and its two numbered copies.
    EXPECT_EQ(files, 3u);  // nothing of the dropped one is left

    // A missing parent folder is not created here; the failure comes from create, before any data
    // is written.
    auto no_folder = PartialDownload::create((dir.path() / "none" / "a").string(), "t3");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "파일이나 폴더가 없습니다 (os error 2)");
    // The number goes before the last extension only, so "a.tar.gz" becomes "a.tar (1).gz". A
    // leading dot does not start an extension, nor does a dot in a folder's name.
    EXPECT_EQ(numbered_name("/d/.profile", 3), "/d/.profile (3)");
    EXPECT_EQ(numbered_name("/d.x/archive", 1), "/d.x/archive (1)");
    EXPECT_EQ(numbered_name("/d/a.tar.gz", 1), "/d/a.tar (1).gz");
}

// Only this program's own partial files go, and only those no download of a running program
// holds: a download in progress stays and still lands.
TEST(PartialDownloadTest, AbandonedPartialFilesGoAtStart) {
    ssh::testing::TempDir dir;
    const std::string uuid = "0f8d2c1e-6b3a-4c5d-9e7f-1a2b3c4d5e6f";
    // The form is a dot, the target's name, a dot, a lowercase UUID and ".part". The name may
    // itself contain dots, as "a.b" does.
    const std::vector<std::string> abandoned = {".report.pdf." + uuid + ".part",
                                                ".a.b." + uuid + ".part"};
    const std::vector<std::string> kept = {
        ".report.pdf.part",                                       // no transfer id
        "report.pdf." + uuid + ".part",                           // not hidden
        ".report.pdf.0F8D2C1E-6B3A-4C5D-9E7F-1A2B3C4D5E6F.part",  // not this program's form
        "." + uuid + ".part",                                     // no name
        ".notes.txt." + uuid + ".partial",
    };
    for (const auto& name : abandoned)
        std::ofstream(dir.path() / name) << "half";
    for (const auto& name : kept)
        std::ofstream(dir.path() / name) << "theirs";
    const std::string live_id = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
    // On disk this file looks just like an abandoned one. What spares it is that the object still
    // holds it, so it must stay alive across the sweep below.
    auto live = PartialDownload::create((dir.path() / "live.bin").string(), live_id);
    ASSERT_TRUE(live) << live.error();
    ASSERT_TRUE(live->write(ssh::testing::bytes("still coming")));

    remove_abandoned_downloads(dir.path().string());

    // Directory order is unspecified, so the names are compared as a set, which catches both a
    // file wrongly removed and one wrongly left.
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path()))
        left.insert(e.path().filename().string());
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert(".live.bin." + live_id + ".part");
    EXPECT_EQ(left, expected);
    // The commit shows that the sweep left the download usable, not merely its name in the
    // listing.
    auto landed = live->commit();
    ASSERT_TRUE(landed) << landed.error();
    EXPECT_EQ(ssh::testing::read_text(*landed), "still coming");
}

}  // namespace
}  // namespace nuvrel_core::remotefs
