// Remote file work on accounts whose login shell reads a command line its own way (fish, tcsh,
// busybox sh), whose rc file prints, or whose server runs a command of its own: names that some
// shell would read as code stay names, and output stays the file's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../test_services.hpp"
#include "remote_folder_fixture.hpp"
#include "remotefs/remote_files.hpp"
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
    session::ActorContext context() { return {"s-shells", bus_, forward_.first}; }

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

}  // namespace
}  // namespace nuvrel_core::remotefs
