// Saves from the editor, on this computer and on a real sshd: the same cases on both sides, set up
// and checked by the same shell commands. A save replaces the file through a temporary one beside
// it, so a failure (a full disk, a folder in the way) leaves the old bytes and nothing else.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>

#include <pwd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "../support/small_file_system.hpp"
#include "../test_services.hpp"
#include "remote_folder_fixture.hpp"
#include "remotefs/local_files.hpp"
#include "remotefs/remote_files.hpp"

namespace nuvrel_core::remotefs {
namespace {

using namespace ssh::testing;
using nuvrel_test::SmallFileSystem;

// One side of a save: a shell command run in its folder (its output and errors), a save, and a
// save that asks before it replaces a read-only file, as the editor's first try does.
struct Side {
    using Save =
        std::function<json::Result<void, std::string>(const std::string& name, ssh::Bytes)>;
    std::function<std::string(const std::string&)> sh;
    Save save;
    Save save_asking;
};

std::string local_sh(const std::string& folder, const std::string& command) {
    const std::string line =
        "cd -- " + quote_literal_path(folder) + " && { " + command + "; } 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> out(::popen(line.c_str(), "r"), ::pclose);
    std::string text;
    char buf[4096];
    while (out) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, out.get());
        if (n == 0) break;
        text.append(buf, n);
    }
    return text;
}

Side local_side(const std::string& folder) {
    return {[folder](const std::string& command) { return local_sh(folder, command); },
            [folder](const std::string& name, ssh::Bytes bytes) {
                return write_local_file(folder + "/" + name, bytes);
            },
            [folder](const std::string& name, ssh::Bytes bytes) {
                return write_local_file(folder + "/" + name, bytes, true);
            }};
}

const std::string kNew = std::string("new\0bytes\xff\n", 11);

// Every case leaves no temporary file behind.
constexpr const char* kNoTemporaryFile = "find . -name '.nuvrel-*' | wc -l";

void saves_keep_modes_and_write_through_links(const Side& side) {
    struct Case {
        const char* name;
        const char* setup;
        const char* target;
        const char* check;
        std::string expected;
    } cases[] = {
        {"a file keeps its mode", "head -c 9000 /dev/zero > f && chmod 640 f", "f",
         "stat -c %a f && cat f", "640\n" + kNew},
        {"a link is written through", "mkdir s && echo old > s/t && chmod 604 s/t && ln -s s/t l",
         "l", "readlink l && stat -c %a s/t && cat s/t", "s/t\n604\n" + kNew},
        {"a dangling link makes its target", "ln -s made d", "d", "readlink d && cat made",
         "made\n" + kNew},
        {"a new file", "true", "n", "cat n", kNew},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        side.sh(c.setup);
        auto saved = side.save(c.target, ssh::testing::bytes(kNew));
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(side.sh(c.check), c.expected);
    }
    struct Failure {
        const char* name;
        const char* setup;
        const char* target;
        // The remote side's tools say it in their words, the local side through our table.
        const char* remote_reason;
        const char* local_reason;
    } failures[] = {
        {"a folder in the way", "mkdir dir", "dir", "Is a directory", "폴더입니다 (os error 21)"},
        {"no such folder", "true", "none/x", "No such file or directory",
         "파일이나 폴더가 없습니다 (os error 2)"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        side.sh(f.setup);
        auto saved = side.save(f.target, ssh::testing::bytes(kNew));
        ASSERT_FALSE(saved);
        EXPECT_TRUE(saved.error().starts_with("파일 쓰기 실패: ")) << saved.error();
        EXPECT_TRUE(saved.error().find(f.remote_reason) != std::string::npos ||
                    saved.error().find(f.local_reason) != std::string::npos)
            << saved.error();
    }
    EXPECT_EQ(side.sh(kNoTemporaryFile), "0\n");
}

// On a full disk the save fails with the reason and the old bytes stay, with no temporary file.
void a_full_disk_keeps_the_old_file(const Side& side, const SmallFileSystem& disk,
                                    const std::string& reason) {
    const ssh::Bytes old(4200, 'o');
    ASSERT_TRUE(side.save("notes.txt", old));
    disk.fill();
    auto saved = side.save("notes.txt", ssh::Bytes(12600, 'n'));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("파일 쓰기 실패: ")) << saved.error();
    EXPECT_TRUE(saved.error().ends_with(reason)) << saved.error();
    EXPECT_TRUE(side.sh("cat notes.txt") == std::string(old.begin(), old.end()));
    EXPECT_EQ(side.sh("ls -A"), "filler\nnotes.txt\n");
}

// A save that asks leaves a read-only file (directly or through a link) as it is and says so
// with the question the page asks; with the user's leave the file is replaced, keeping its mode.
// A file that may be written is saved without a question.
void a_read_only_file_is_replaced_only_with_leave(const Side& side) {
    side.sh("echo old > ro && chmod 444 ro && ln -s ro link && echo old > rw && chmod 644 rw");
    for (const char* target : {"ro", "link"}) {
        SCOPED_TRACE(target);
        auto asked = side.save_asking(target, ssh::testing::bytes(kNew));
        ASSERT_FALSE(asked);
        EXPECT_EQ(asked.error(), "읽기 전용 파일입니다. 그래도 저장하시겠습니까?");
        EXPECT_EQ(side.sh("cat ro"), "old\n");
    }
    auto plain = side.save_asking("rw", ssh::testing::bytes(kNew));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(side.sh("cat rw"), kNew);
    auto left = side.save("link", ssh::testing::bytes(kNew));
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(side.sh("readlink link && stat -c %a ro && cat ro"), "ro\n444\n" + kNew);
    EXPECT_EQ(side.sh(kNoTemporaryFile), "0\n");
}

TEST(LocalSaves, AReadOnlyFileIsReplacedOnlyWithLeave) {
    TempDir dir;
    a_read_only_file_is_replaced_only_with_leave(local_side(dir.path()));
}

TEST(LocalSaves, KeepModesAndWriteThroughLinks) {
    TempDir dir;
    saves_keep_modes_and_write_through_links(local_side(dir.path()));
}

TEST(LocalSaves, AFullDiskLeavesTheOldFile) {
    SmallFileSystem disk;
    NUVREL_NEED_SMALL_DISK(disk);
    a_full_disk_keeps_the_old_file(local_side(disk.path()), disk,
                                   "디스크에 남은 공간이 없습니다 (os error 28)");
}

// Files this user may write but not replace get the bytes in place (the only way the save can
// happen): in a folder where it may make no file, and another user's in a sticky folder. A file
// it may not write is refused. Run as another user on a thread of its own (its file-system
// identity only), since root may write anywhere.
TEST(LocalSaves, FilesThatCannotBeReplacedGetTheBytesInPlace) {
    TempDir dir;
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const Side side = local_side(dir.path());
    side.sh(
        "mkdir closed sticky && echo old > closed/mine && echo old > closed/theirs && "
        "echo old > sticky/shared && chmod 644 closed/mine closed/theirs && "
        "chmod 666 sticky/shared && chmod 555 closed && chmod 1777 sticky && chmod 755 .");
    ASSERT_EQ(::chown((dir.path() / "closed" / "mine").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    struct Case {
        const char* target;
        std::optional<std::string> error;
    } cases[] = {
        {"closed/mine", std::nullopt},
        {"sticky/shared", std::nullopt},
        {"closed/theirs", "파일 쓰기 실패: 권한이 없습니다 (os error 13)"},
    };
    std::vector<json::Result<void, std::string>> saved;
    std::thread as_nobody([&] {
        ::setfsuid(nobody->pw_uid);
        ::setfsgid(nobody->pw_gid);
        for (const auto& c : cases)
            saved.push_back(side.save(c.target, ssh::testing::bytes(kNew)));
    });
    as_nobody.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].target);
        const std::string now = side.sh(std::string("cat ") + cases[i].target);
        if (cases[i].error) {
            ASSERT_FALSE(saved[i]);
            EXPECT_EQ(saved[i].error(), *cases[i].error);
            EXPECT_EQ(now, "old\n");
        } else {
            EXPECT_TRUE(saved[i]) << saved[i].error();
            EXPECT_EQ(now, kNew);
        }
    }
    EXPECT_EQ(side.sh("stat -c %U sticky/shared"), "root\n");
    side.sh("chmod 755 closed");
    EXPECT_EQ(side.sh(kNoTemporaryFile), "0\n");
}

class RemoteSavesTest : public RemoteFolderTest {
protected:
    Side remote_side(const std::string& folder) {
        return {
            [this, folder](const std::string& command) {
                return run_on(conn(), "cd -- " + quote_literal_path(folder) + " && { " + command +
                                          "; } 2>&1")
                    .value_or("(failed)");
            },
            [this, folder](const std::string& name, ssh::Bytes bytes) {
                return rt_.block_on(write_remote_file(conn(), folder + "/" + name, bytes));
            },
            [this, folder](const std::string& name, ssh::Bytes bytes) {
                return rt_.block_on(write_remote_file(conn(), folder + "/" + name, bytes, true));
            }};
    }
};

TEST_F(RemoteSavesTest, KeepModesAndWriteThroughLinks) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    saves_keep_modes_and_write_through_links(remote_side(folder_));
}

TEST_F(RemoteSavesTest, AFullDiskLeavesTheOldFile) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    const passwd* user = ::getpwnam(server.user.c_str());
    ASSERT_NE(user, nullptr);
    SmallFileSystem disk(user->pw_uid, user->pw_gid);
    NUVREL_NEED_SMALL_DISK(disk);
    a_full_disk_keeps_the_old_file(remote_side(disk.path()), disk,
                                   "cat: write error: No space left on device");
}

TEST_F(RemoteSavesTest, AReadOnlyFileIsReplacedOnlyWithLeave) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    a_read_only_file_is_replaced_only_with_leave(remote_side(folder_));
}

// The remote user is not root, so a folder it may not write in is real there.
TEST_F(RemoteSavesTest, AClosedFolderGetsTheBytesInPlace) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    const Side side = remote_side(folder_);
    side.sh(
        "echo old > mine && echo old > theirs && chmod 644 mine && chmod 444 theirs && "
        "chmod 555 .");
    auto mine = side.save("mine", ssh::testing::bytes(kNew));
    auto theirs = side.save("theirs", ssh::testing::bytes(kNew));
    side.sh("chmod 755 .");
    ASSERT_TRUE(mine) << mine.error();
    EXPECT_EQ(side.sh("cat mine"), kNew);
    ASSERT_FALSE(theirs);
    EXPECT_EQ(theirs.error(), "파일 쓰기 실패: 원격 명령 실행 실패 (종료 코드 1): " +
                                  path("theirs") + ": Permission denied");
    EXPECT_EQ(side.sh("cat theirs"), "old\n");
}

// Another user's file in the host's sticky /tmp may be written but not replaced by renaming.
TEST_F(RemoteSavesTest, AnotherUsersFileInAStickyFolderGetsTheBytesInPlace) {
    NUVREL_REQUIRE_SSHD(server);
    NUVREL_REQUIRE_FILE_HOST(host);
    ASSERT_TRUE(open_with_other_user(server, host));
    const std::string shared = "/tmp/shared-" + final_component(folder_);
    ASSERT_TRUE(as_other("echo old > " + shared + " && chmod 666 " + shared));
    auto saved = rt_.block_on(write_remote_file(conn(), shared, ssh::testing::bytes(kNew)));
    EXPECT_TRUE(saved) << saved.error();
    EXPECT_EQ(run("cat " + shared), kNew);
    EXPECT_EQ(run("stat -c %U " + shared), host.other_user + "\n");
    EXPECT_EQ(run("ls -A /tmp | grep -c '^[.]nuvrel-'; true"), "0\n");
    (void)as_other("rm -f " + shared);
}

}  // namespace
}  // namespace nuvrel_core::remotefs
