// Remote file work on accounts whose login shell reads a command line its own way (fish, tcsh,
// busybox sh), whose rc file prints, or whose server runs a command of its own: names that some
// shell would read as code stay names, and output stays the file's.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "../support/small_file_system.hpp"
#include "../test_services.hpp"
#include "remote_folder_fixture.hpp"
#include "remotefs/remote_files.hpp"
#include "remotefs/remote_save.hpp"
#include "remotefs/transfers.hpp"

namespace nuvrel_core::remotefs {
namespace {

using namespace ssh::testing;
namespace event = bus::event;

// The file that a name read as code would make (in the folder or in the home).
constexpr const char* kPwned = "PWNED";

// Names that login shells read as code or as something else than themselves: \' closes a
// single-quoted word in fish, "!" is history and a line break ends the command in csh, and the
// rest is code or an option everywhere.
const std::vector<std::string> kHostileNames = {
    "-rf notes\\'; touch PWNED #.txt",
    "it's'; touch PWNED; ' $(touch PWNED) `touch PWNED` !touch !! 100% %s $HOME",
    "line\ntouch PWNED",
};

struct Account {
    std::string shell;
    std::uint16_t port;
    std::string user;
};

class LoginShellsTest : public RemoteFolderTest {
protected:
    // The context refers to the session id, which lives as long as the test.
    session::ActorContext context() { return {session_id_, bus_, forward_.first}; }

    // A helper script run under sh whatever the login shell is; $1... are `arguments`.
    std::optional<std::string> sh(std::string_view script, std::vector<std::string> arguments) {
        auto out = rt_.block_on(run_script(conn(), script, std::move(arguments), 1 << 20));
        if (!out) return std::nullopt;
        return std::string(out->bytes.begin(), out->bytes.end());
    }
    // Whether the marker file was made anywhere a command could have made it.
    bool pwned() {
        return sh(R"(ls -A -- "$1" "$HOME" | grep -x -- "$2"; true)", {folder_, kPwned}) != "";
    }
    std::optional<event::TransferCompleted> upload(const std::string& target,
                                                   const ssh::Bytes& data) {
        rt_.block_on(upload_data(conn(), context(), {"t", data, target, nullptr}));
        std::optional<event::TransferCompleted> done;
        for (;;) {
            auto item = rx_.try_receive();
            if (item.status != runtime::RecvStatus::Value) break;
            if (auto* c = std::get_if<event::TransferCompleted>(&*item.value)) done = *c;
        }
        return done;
    }

    const std::string session_id_ = "s-shells";
    bus::EventBus bus_;
    bus::EventBus::Receiver rx_ = bus_.subscribe();
    std::pair<session::ForwardConnectionSender, session::ForwardConnectionReceiver> forward_ =
        session::ForwardConnectionChannel::create(4);
};

std::vector<Account> accounts(const TestServer& server, const FileHost& host) {
    const auto shells = static_cast<std::uint16_t>(std::stoi(env("NUVREL_TEST_SSH_SHELLS_PORT")));
    return {
        {"bash", server.port, server.user},
        {"fish", shells, env("NUVREL_TEST_SSH_FISH_USER")},
        {"tcsh", shells, env("NUVREL_TEST_SSH_TCSH_USER")},
        {"busybox sh", host.port, host.busybox_user},
    };
}

// Every operation of the file explorer and the editor, for every login shell and every name:
// the name is the file's (and a folder's), the bytes are exact, and no name ran.
TEST_F(LoginShellsTest, NamesStayNamesForEveryLoginShell) {
    NUVREL_REQUIRE_SSHD(server);
    NUVREL_REQUIRE_FILE_HOST(host);
    NUVREL_NEED_SERVICE(!env("NUVREL_TEST_SSH_TCSH_USER").empty(), "the tcsh user");
    for (const auto& account : accounts(server, host)) {
        SCOPED_TRACE(account.shell);
        ASSERT_TRUE(open_as(server, account.port, account.user));
        for (const auto& name : kHostileNames) {
            SCOPED_TRACE(name);
            const ssh::Bytes content = bytes("bytes of " + name + "\n");
            auto saved = rt_.block_on(write_remote_file(conn(), path(name), content));
            ASSERT_TRUE(saved) << saved.error();
            auto read = rt_.block_on(read_remote_file(conn(), path(name), 1 << 20));
            ASSERT_TRUE(read) << read.error();
            EXPECT_TRUE(read->data == content);

            const std::string folder = path("dir " + name);
            auto uploaded = upload(folder + "/" + name, content);
            ASSERT_TRUE(uploaded);
            EXPECT_EQ(uploaded->remote_path, folder + "/" + name);
            auto listed = rt_.block_on(list_remote_directory(conn(), folder));
            ASSERT_TRUE(listed) << listed.error();
            EXPECT_EQ(listed->resolved_path, folder);
            ASSERT_EQ(listed->entries.size(), 1u);
            EXPECT_EQ(listed->entries[0].name, name);
            EXPECT_EQ(listed->entries[0].size, content.size());
        }
        auto listed = rt_.block_on(list_remote_directory(conn(), folder_));
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(listed->entries.size(), 2 * kHostileNames.size());
        EXPECT_FALSE(pwned());
        TearDown();
        made_.reset();
    }
}

// An rc file that prints for every shell (a banner) adds nothing to a file, a listing or an
// upload's path.
TEST_F(LoginShellsTest, AnRcFileThatPrintsChangesNoOutput) {
    NUVREL_REQUIRE_SSHD(server);
    const std::string user = env("NUVREL_TEST_SSH_BANNER_USER");
    NUVREL_NEED_SERVICE(!user.empty(), "the user whose .bashrc prints");
    const auto port = static_cast<std::uint16_t>(std::stoi(env("NUVREL_TEST_SSH_SHELLS_PORT")));
    ASSERT_TRUE(open_as(server, port, user));
    ASSERT_EQ(sh("cat ~/.bashrc >/dev/null && echo y", {}), "y\n");
    // The banner is there for a command line as it is.
    ASSERT_EQ(run("echo y").value_or(""), "RC-BANNER\ny\n");

    auto saved = rt_.block_on(write_remote_file(conn(), path("y"), bytes("y")));
    ASSERT_TRUE(saved) << saved.error();
    auto read = rt_.block_on(read_remote_file(conn(), path("y"), 1 << 20));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(std::string(read->data.begin(), read->data.end()), "y");
    auto listed = rt_.block_on(list_remote_directory(conn(), folder_));
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->resolved_path, folder_);
    ASSERT_EQ(listed->entries.size(), 1u);
    EXPECT_EQ(listed->entries[0].name, "y");
    auto home = rt_.block_on(list_remote_directory(conn(), "~"));
    ASSERT_TRUE(home) << home.error();
    EXPECT_TRUE(home->resolved_path.starts_with("/")) << home->resolved_path;
    auto uploaded = upload("/tmp/quorvel/s-shells/up.txt", bytes("up"));
    ASSERT_TRUE(uploaded);
    EXPECT_TRUE(uploaded->remote_path.starts_with("/tmp/")) << uploaded->remote_path;
    auto back = rt_.block_on(read_remote_file(conn(), uploaded->remote_path, 1 << 20));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(std::string(back->data.begin(), back->data.end()), "up");
    // A failure's reason is the command's, not the banner.
    auto missing = rt_.block_on(read_remote_file(conn(), path("gone"), 1 << 20));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().find("RC-BANNER"), std::string::npos) << missing.error();
    (void)sh(R"(rm -rf -- "$1")", {parent_of(uploaded->remote_path)});
}

// A server that runs a command of its own (ForceCommand) answers nothing of ours: every step
// fails with the reason instead of answering empty success.
TEST_F(LoginShellsTest, AServerThatRunsItsOwnCommandIsAnError) {
    NUVREL_REQUIRE_SSHD(server);
    const std::string user = env("NUVREL_TEST_SSH_FORCED_USER");
    NUVREL_NEED_SERVICE(!user.empty(), "the ForceCommand user");
    const auto port = static_cast<std::uint16_t>(std::stoi(env("NUVREL_TEST_SSH_SHELLS_PORT")));
    made_ = connect_as(server, port, user);
    ASSERT_TRUE(made_);
    ASSERT_EQ(run("ls").value_or(""), "This account runs menus only.\n");
    const std::string text = "서버가 프로그램의 명령을 실행하지 않았습니다 (ForceCommand 등)";
    auto listed = rt_.block_on(list_remote_directory(conn(), "~"));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), text);
    auto read = rt_.block_on(read_remote_file(conn(), "/etc/hostname", 1 << 20));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), text);
    auto saved = rt_.block_on(write_remote_file(conn(), "/tmp/x", bytes("x")));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "파일 쓰기 실패: " + text);
    rt_.block_on(upload_data(conn(), context(), {"t", bytes("x"), "/tmp/x", nullptr}));
    std::optional<std::string> failed;
    for (;;) {
        auto item = rx_.try_receive();
        if (item.status != runtime::RecvStatus::Value) break;
        if (auto* f = std::get_if<event::TransferFailed>(&*item.value)) failed = f->error;
    }
    EXPECT_EQ(failed, text);
}

// A save over a read-only file asks first: it leaves the file as it is and says so; with the
// user's leave it replaces it, keeping the mode.
TEST_F(LoginShellsTest, AReadOnlyFileIsReplacedOnlyWithLeave) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    ASSERT_TRUE(sh(R"(echo old > "$1" && chmod 444 "$1")", {path("ro")}));
    auto asked = rt_.block_on(write_remote_file(conn(), path("ro"), bytes("new"), true));
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error(), kReadOnlyText);
    EXPECT_EQ(sh(R"(cat "$1")", {path("ro")}), "old\n");
    auto replaced = rt_.block_on(write_remote_file(conn(), path("ro"), bytes("new"), false));
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(sh(R"(stat -c %a "$1" && cat "$1")", {path("ro")}), "444\nnew");
}

// Another user of the host plants a FIFO, a link to a file of theirs and files at the names a
// save could use in a sticky folder: nothing of the save reaches them, and a file of theirs
// that may be written gets the bytes in place.
TEST_F(LoginShellsTest, AnotherUserInAStickyFolderGetsNothingOfASave) {
    NUVREL_REQUIRE_SSHD(server);
    NUVREL_REQUIRE_FILE_HOST(host);
    ASSERT_TRUE(open_with_other_user(server, host));
    const std::string shared = "/tmp/sticky-" + final_component(folder_);
    ASSERT_TRUE(as_other("mkdir -m 1777 " + shared + " && cd " + shared +
                         " && mkfifo fifo.txt && echo theirs > ~/loot && chmod 666 ~/loot && "
                         "ln -s ~/loot link.txt && echo old > open.txt && chmod 666 open.txt && "
                         "for n in .nuvrel-save.0 .nuvrel-x.tmp; do mkfifo $n; done && "
                         "chmod 711 ~"));
    const ssh::Bytes secret = bytes("secret\n");
    for (const char* name : {"fifo.txt", "link.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(rt_.block_on(write_remote_file(conn(), shared + "/" + name, secret)));
    }
    auto in_place = rt_.block_on(write_remote_file(conn(), shared + "/open.txt", secret));
    EXPECT_TRUE(in_place) << in_place.error();
    auto made = rt_.block_on(write_remote_file(conn(), shared + "/mine.txt", secret));
    EXPECT_TRUE(made) << made.error();
    EXPECT_EQ(as_other("cat ~/loot"), "theirs\n");
    EXPECT_EQ(as_other("cat " + shared + "/open.txt"), "secret\n");
    EXPECT_EQ(run("cat " + shared + "/mine.txt"), "secret\n");
    EXPECT_EQ(run("LC_ALL=C ls -A " + shared),
              ".nuvrel-save.0\n.nuvrel-x.tmp\nfifo.txt\nlink.txt\nmine.txt\nopen.txt\n");
    (void)run("rm -f " + shared + "/mine.txt");
    (void)as_other("rm -rf " + shared + " ~/loot");
}

// A file that may be written in a folder that may not (root's) on a nearly full disk: the bytes
// go to a temporary file elsewhere first and the disk has no room for them, so the old bytes
// stay; a save whose bytes stop short leaves them too, and no temporary file.
TEST_F(LoginShellsTest, InPlaceSavesKeepTheOldBytesOnAFullDiskAndWhenCut) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    const passwd* user = ::getpwnam(server.user.c_str());
    ASSERT_NE(user, nullptr);
    nuvrel_test::SmallFileSystem disk;
    NUVREL_NEED_SMALL_DISK(disk);
    ::chmod(disk.path().c_str(), 0755);
    const std::string target = (disk.path() / "notes.txt").string();
    { std::ofstream(target) << std::string(1024, 'o'); }
    ASSERT_EQ(::chown(target.c_str(), user->pw_uid, user->pw_gid), 0);
    disk.fill();
    auto full = rt_.block_on(write_remote_file(conn(), target, ssh::Bytes(4096, 'n')));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), "파일 쓰기 실패: 원격 명령 실행 실패 (종료 코드 1): " + target +
                                ": No space left on device");
    disk.free_up();
    // Four bytes said, two sent.
    const ssh::ShScript script(remote_save_script(), remote_save_arguments({target, 4}));
    ssh::Bytes input = script.input_head();
    input.insert(input.end(), {'c', 'u'});
    auto cut = rt_.block_on(ssh::exec_collect(conn(), script.command(), input, 1 << 10));
    ASSERT_TRUE(cut);
    auto outcome = script_outcome(script, std::move(*cut), 1 << 10, ExitStatus::Required);
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().display().find("받은 바이트 수가 맞지 않습니다: 2 / 4"),
              std::string::npos)
        << outcome.error().display();
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), std::string(1024, 'o'));
    EXPECT_EQ(sh(R"(ls -A /tmp "$HOME" | grep -c '^[.]nuvrel-save'; true)", {}), "0\n");
}

// A busybox host lists a folder of 20,000 entries in one pass.
TEST_F(LoginShellsTest, ABusyboxFolderOfTwentyThousandEntriesLists) {
    NUVREL_REQUIRE_SSHD(server);
    NUVREL_REQUIRE_FILE_HOST(host);
    ASSERT_TRUE(open_as(server, host.port, host.busybox_user));
    ASSERT_TRUE(sh(R"(cd "$1" && i=0; while [ $i -lt 20000 ]; do : > "f $i"; i=$((i+1)); done)",
                   {folder_}));
    auto listed = rt_.block_on(list_remote_directory(conn(), folder_));
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->entries.size(), 20000u);
}

}  // namespace
}  // namespace nuvrel_core::remotefs
