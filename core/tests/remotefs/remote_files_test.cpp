// Listing, reading and writing through exec channels of a real sshd.
#include "remotefs/remote_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "remote_folder_fixture.hpp"
#include "remotefs/remote_exec.hpp"
#include "remotefs/remote_path.hpp"

namespace nuvrel_core::remotefs {
namespace {

using namespace ssh::testing;

// Adds listing helpers to the shared remote folder fixture. The tests open a connection first,
// make their entries by shell commands or by the code under test, and then compare what comes back
// over the same connection.
class RemoteFilesTest : public RemoteFolderTest {
protected:
    // The folder's listing, which names the folder itself as its resolved path.
    model::DirectoryListing listed() {
        // ASSERT cannot be used in a function that returns a value, so a failure is recorded here
        // and an empty listing returned. Callers therefore check the entries before they index
        // them.
        auto listing = rt_.block_on(list_remote_directory(conn(), folder_));
        EXPECT_TRUE(listing) << (listing ? std::string() : listing.error());
        if (!listing) return {};
        EXPECT_EQ(listing->resolved_path, folder_);
        return std::move(*listing);
    }
    // Keeps the order of the listing, so a comparison with a fixed vector checks the sorting too.
    static std::vector<std::string> names_of(const model::DirectoryListing& listing) {
        std::vector<std::string> names;
        for (const auto& e : listing.entries)
            names.push_back(e.name);
        return names;
    }
};

TEST_F(RemoteFilesTest, ListingShowsAwkwardNamesWholeWithDirectoriesFirst) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    // The folder's path goes into a shell command line, so it is quoted as one literal word.
    const std::string q = quote_literal_path(folder_);
    // A line feed in a name must not make a line of its own: "FAKE_ENTRY" does not exist.
    const std::string fake = "nl\n-rw-r--r-- 1 root root 999 2024-01-01 00:00 FAKE_ENTRY";
    ASSERT_TRUE(
        run("cd -- " + q +
            " && mkdir zdir 'B dir' && printf 12345 > \"it's a file\" && "
            "touch -- -rf 한글.txt Zeta alpha 'back\\slash' \"$(printf 'tab\\tthere')\" "
            "\"$(printf 'nl\\n-rw-r--r-- 1 root root 999 2024-01-01 00:00 FAKE_ENTRY')\" && "
            "ln -s zdir link && ln -s 'B dir' 'arrow -> x'"));

    const auto listing = listed();
    // Folders come first, then everything else with letter case ignored: Zeta follows "tab", where
    // byte order would put it before alpha. Links count as non-folders, and the Korean name comes
    // after the ASCII ones.
    EXPECT_EQ(
        names_of(listing),
        (std::vector<std::string>{"B dir", "zdir", "-rf", "alpha", "arrow -> x", "back\\slash",
                                  "it's a file", "link", fake, "tab\tthere", "Zeta", "한글.txt"}));
    // The fixed indexes below are valid only with all twelve entries present, so the test stops
    // here otherwise.
    ASSERT_EQ(listing.entries.size(), 12u);
    // The link's own name contains " -> ". Splitting the line "arrow -> x -> B dir" at the first
    // arrow would give the name "arrow" and the target "x -> B dir".
    const auto& arrow = listing.entries[4];
    EXPECT_TRUE(arrow.is_symlink);
    EXPECT_EQ(arrow.symlink_target, "B dir");
    const auto& file = listing.entries[6];
    EXPECT_EQ(file.size, 5u);
    // Remote permissions are the nine mode characters without the leading type character.
    EXPECT_EQ(file.permissions.size(), 9u);
    EXPECT_EQ(file.owner, server.user);
    EXPECT_EQ(file.modified.size(), 16u);  // long-iso: "2024-01-15 10:30"
    const auto& link = listing.entries[7];
    EXPECT_TRUE(link.is_symlink);
    EXPECT_FALSE(link.is_dir);
    EXPECT_EQ(link.symlink_target, "zdir");

    // A linked folder lists its content, and "~" resolves to the home folder.
    ASSERT_TRUE(run("touch -- " + quote_literal_path(path("zdir/inner"))));
    // Naming the link as the folder to list follows it, although the same link is an entry of its
    // own, and no folder, in its parent's listing.
    auto through_link = rt_.block_on(list_remote_directory(conn(), path("link")));
    ASSERT_TRUE(through_link) << through_link.error();
    ASSERT_EQ(through_link->entries.size(), 1u);
    EXPECT_EQ(through_link->entries[0].name, "inner");
    auto home = rt_.block_on(list_remote_directory(conn(), "~"));
    ASSERT_TRUE(home) << home.error();
    EXPECT_EQ(home->resolved_path, trim_space(*run("cd && pwd")));
}

// A host whose `ls` is busybox's (it prints "?" for every byte it cannot show and has no -b):
// every name comes through byte for byte, and each one opens and saves.
TEST_F(RemoteFilesTest, BusyboxHostsListOpenAndSaveEveryNameByteForByte) {
    NUVREL_REQUIRE_SSHD(server);
    NUVREL_REQUIRE_FILE_HOST(host);
    ASSERT_TRUE(open_as(server, host.port, host.busybox_user));
    // Confirms the precondition: this host's ls refuses -b. If it accepted the option, the command
    // would print nothing and the test would stop instead of passing on the wrong kind of host.
    ASSERT_EQ(run("ls -b / >/dev/null 2>&1 || echo busybox"), "busybox\n");
    const std::vector<std::string> files = {
        "ünï",        "tab\tthere", "nl\n-rw-r--r-- 1 root root 9 2024-01-01 00:00 FAKE",
        "-rf",        " spaced  ",  "back\\slash",
        "it's",       "😀 smile",    ".hidden",
        "arrow -> x", "..dots",     "*",
    };
    // Each file holds its own name as content, with no line break added. Size and bytes then show
    // whether an entry opened the file it names and not a neighbour with a similar name.
    for (const auto& name : files)
        ASSERT_TRUE(
            run("printf %s " + quote_literal_path(name) + " > " + quote_literal_path(path(name))))
            << name;
    ASSERT_TRUE(
        run("cd -- " + quote_literal_path(folder_) + " && mkdir 'dïr' && ln -s 'ünï' lïnk"));

    const auto listing = listed();
    auto names = names_of(listing);
    std::vector<std::string> expected = files;
    expected.insert(expected.end(), {"dïr", "lïnk"});
    // Both sides are sorted by bytes, so this comparison covers the set of names and not the
    // listing's order. The one folder's place at the front is checked separately below.
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    ASSERT_FALSE(listing.entries.empty());
    EXPECT_EQ(listing.entries.front().name, "dïr");
    EXPECT_TRUE(listing.entries.front().is_dir);
    for (const auto& e : listing.entries) {
        if (e.name != "lïnk") continue;
        EXPECT_TRUE(e.is_symlink);
        EXPECT_EQ(e.symlink_target, "ünï");
    }
    for (const auto& e : listing.entries) {
        if (e.is_dir || e.is_symlink) continue;
        SCOPED_TRACE(e.name);
        // The listed size is in bytes, as is the length of the name: "ünï" is three characters but
        // five bytes.
        EXPECT_EQ(e.size, e.name.size());
        auto opened = rt_.block_on(read_remote_file(conn(), path(e.name), 1 << 20));
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(std::string(opened->data.begin(), opened->data.end()), e.name);
        // The new content differs from the old, so the second read can match only if the save took
        // effect.
        const ssh::Bytes saved = bytes("saved " + e.name);
        auto written = rt_.block_on(write_remote_file(conn(), path(e.name), saved));
        ASSERT_TRUE(written) << written.error();
        auto back = rt_.block_on(read_remote_file(conn(), path(e.name), 1 << 20));
        ASSERT_TRUE(back) << back.error();
        EXPECT_TRUE(back->data == saved);
    }
    // Nothing but the names themselves is left: no temporary file of a save.
    auto again = rt_.block_on(list_remote_directory(conn(), folder_));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->entries.size(), listing.entries.size());
}

// A folder that cannot be listed says why: the first line of what `ls` wrote to its errors.
TEST_F(RemoteFilesTest, AFolderThatCannotBeListedGivesTheReason) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    // Mode 000 keeps even the owner from opening the folder. The expected refusal depends on the
    // account not being root, which would pass the check.
    ASSERT_TRUE(run("mkdir -m 000 -- " + quote_literal_path(path("locked"))));
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {path("nope"), "원격 명령 실행 실패 (종료 코드 2): ls: cannot access '" + path("nope") +
                           "': No such file or directory"},
        {path("locked"), "원격 명령 실행 실패 (종료 코드 2): ls: cannot open directory '" +
                             path("locked") + "': Permission denied"},
        {path("a") + std::string(1, '\0') + "b", std::string(kUnsafePathText)},
    };
    // The first two cases carry exit code 2 and the message of ls. The path with a zero byte gets
    // the fixed text alone, without an exit code; its zero byte is appended as a string of length
    // one because a literal would end there.
    for (const auto& c : cases) {
        auto listed = rt_.block_on(list_remote_directory(conn(), c.path));
        ASSERT_FALSE(listed) << c.path;
        EXPECT_EQ(listed.error(), c.error);
    }
}

// Files that come and go while a folder is listed (a busy /tmp) leave the rest listed: an entry
// gone between `ls` reading the folder and looking at it fails no listing.
TEST_F(RemoteFilesTest, EntriesThatGoWhileAFolderIsListedLeaveTheRestListed) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    // Made before the churn starts and outside its f0 to f63 names, so it must be in every listing
    // that succeeds.
    ASSERT_TRUE(run("touch -- " + quote_literal_path(path("stays"))));
    // The churn runs on a channel of its own and stops by itself: at the stop file, when the
    // folder goes, or after a bound.
    const std::string churn = "cd -- " + quote_literal_path(folder_) +
                              " && i=0; while [ ! -e stop ] && [ $i -lt 400000 ]; do "
                              ": > f$((i % 64)); rm -f f$(((i + 32) % 64)); i=$((i + 1)); done";
    // Shared ownership keeps the flag alive for the spawned task even if a failed ASSERT ends the
    // test body first.
    auto churned = std::make_shared<std::atomic<bool>>(false);
    // The lambda captures nothing and takes its values as parameters. Parameters are kept in the
    // coroutine's frame, whereas captures would die with the temporary lambda at the end of this
    // statement. The connection is passed by reference and has to outlive the task.
    rt_.spawn([](ssh::SshConnection& on, std::string command,
                 std::shared_ptr<std::atomic<bool>> done) -> runtime::Task<void> {
        (void)co_await run_remote(on, command, 1 << 10, {});
        done->store(true);
    }(conn(), churn, churned));
    // Waits until the churn is seen at work, so the listings overlap with it. Step 1 makes f1 and
    // step 33 removes it, since (33 + 32) % 64 is 1; a single look could fall into the gap, hence
    // the retries.
    ASSERT_TRUE(eventually([&] { return run("ls -- " + quote_literal_path(path("f1"))); }));
    // Failures are counted rather than asserted, so the loop always goes on to the stop file. The
    // last reason is kept for the message.
    int failed = 0;
    std::string reason;
    for (int i = 0; i < 60; ++i) {
        auto listing = rt_.block_on(list_remote_directory(conn(), folder_));
        if (!listing) {
            ++failed;
            reason = listing.error();
            continue;
        }
        const auto names = names_of(*listing);
        EXPECT_NE(std::find(names.begin(), names.end(), "stays"), names.end());
    }
    (void)run("touch -- " + quote_literal_path(path("stop")));
    // The task still uses the connection, so the test waits for its end before the fixture is torn
    // down.
    EXPECT_TRUE(eventually([&] { return churned->load(); })) << "the churn stopped";
    EXPECT_EQ(failed, 0) << reason;
}

TEST_F(RemoteFilesTest, WritesAndReadsAreByteExact) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    ssh::Bytes binary(5 * 1024 * 1024);
    // The bytes depend on their position, so a lost, repeated or swapped block changes the
    // comparison. The formula is fixed (index 0 gives 0, index 1 gives 187), so a failure can be
    // repeated.
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const std::string latin1_text = "caf\xe9 na\xefve\n";  // Latin-1: not UTF-8
    // Were the content ever read by a shell, the delimiter-like line or the lone quote could cut
    // it short, and the substitution would create "pwned" in the test folder. The check after the
    // loop looks for that file.
    const std::string shell_bait = "line one\n__EOF_1__\n$(touch " + folder_ + "/pwned)\n'\n";
    struct Case {
        std::string name;
        ssh::Bytes content;
        bool is_text;
    } cases[] = {
        {"blob.bin", binary, false},
        {"latin1.txt", bytes(latin1_text), true},
        {"bait's.txt", bytes(shell_bait), true},
        {"empty.txt", {}, false},
        {"line\nbreak.txt", bytes("named across two lines"), true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = rt_.block_on(write_remote_file(conn(), path(c.name), c.content));
        ASSERT_TRUE(written) << written.error();
        auto read = rt_.block_on(read_remote_file(conn(), path(c.name), 10 * 1024 * 1024));
        ASSERT_TRUE(read) << read.error();
        EXPECT_TRUE(read->data == c.content);
        EXPECT_EQ(read->size, c.content.size());
        // The type of an empty file is left open here: the false in its row is never compared,
        // while its bytes and size are.
        if (!c.content.empty()) {
            EXPECT_EQ(read->is_text, c.is_text) << read->mime_type;
        }
    }
    // The command prints a word in both outcomes, so a command that failed to run cannot pass for
    // an absent file.
    EXPECT_EQ(run("test -e " + quote_literal_path(path("pwned")) + " && echo ran || echo safe"),
              "safe\n");

    // A save does not create the missing parent folder. The error puts the prefix for writing in
    // front of the one for the failed remote command.
    auto no_folder = rt_.block_on(write_remote_file(conn(), path("none/x"), bytes("x")));
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(no_folder.error().starts_with("파일 쓰기 실패: 원격 명령 실행 실패 (종료 코드 "))
        << no_folder.error();
}

TEST_F(RemoteFilesTest, TheSizeLimitHoldsAtItsBoundary) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    ASSERT_TRUE(rt_.block_on(write_remote_file(conn(), path("f"), ssh::Bytes(4096, 'x'))));
    // A file of exactly the limit is read, and one byte less refuses it with both numbers in the
    // text. The name has no extension, so text/plain comes from the content.
    auto at_limit = rt_.block_on(read_remote_file(conn(), path("f"), 4096));
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->size, 4096u);
    EXPECT_EQ(at_limit->mime_type, "text/plain");
    auto over = rt_.block_on(read_remote_file(conn(), path("f"), 4095));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "파일이 너무 큽니다: 4096 바이트 (최대 4095 바이트)");

    auto missing = rt_.block_on(read_remote_file(conn(), path("gone"), 10));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("원격 명령 실행 실패 (종료 코드 1)"))
        << missing.error();
    // The limit is far above a folder's usual reported size, so the refusal is about reading a
    // folder and not about its size.
    auto folder = rt_.block_on(read_remote_file(conn(), folder_, 1 << 20));
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with("파일 읽기 실패: ")) << folder.error();
}

}  // namespace
}  // namespace nuvrel_core::remotefs
