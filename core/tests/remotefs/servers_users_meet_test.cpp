// File work on servers that are not OpenSSH with its defaults: an sshd whose MaxSessions leaves
// the shell one more channel or none, tinysshd (one session channel per connection) and Dropbear.
// A channel the server refuses never touches the shell; work beyond what the server takes waits
// for a free channel; a server that takes none besides the shell says so on the file work.
#include <gtest/gtest.h>

#include <filesystem>

#include "session_file_work_fixture.hpp"

namespace nuvrel_core::remotefs {
namespace {

using namespace testing;

using ServersUsersMeetTest = SessionFileWorkTest;

// The shell alone: OpenSSH with MaxSessions 1 refuses a second channel, tinysshd allows one
// session channel in all.
TEST_F(ServersUsersMeetTest, AServerWithoutASecondChannelRefusesTheFileWorkAndTheShellGoesOn) {
    NUVREL_REQUIRE_SSHD(server);
    int round = 0;
    for (const char* variable : {"NUVREL_TEST_SSH_ONE_SESSION_PORT", "NUVREL_TEST_TINYSSHD_PORT"}) {
        SCOPED_TRACE(variable);
        NUVREL_REQUIRE_PORT(port, variable);
        start(server, port, 30s);
        const int n = 100 * ++round;
        const std::string upload = "up-" + std::to_string(n);
        const std::string refusal = ssh::SshError::single_channel().display();

        auto listing = list("~");
        auto listed = answer<Listing>(listing);
        ASSERT_TRUE(listed);
        ASSERT_FALSE(*listed);
        EXPECT_EQ(listed->error(), refusal);
        ASSERT_TRUE(echoes(n + 1));

        // Known from now on: the next work fails at once, without asking the server again.
        auto [read_tx, read_rx] = runtime::OneShot<FileRead>::create();
        send(session::command::ReadFile{"/etc/hostname", 1024, std::move(read_tx)});
        auto read = answer<FileRead>(read_rx);
        ASSERT_TRUE(read);
        ASSERT_FALSE(*read);
        EXPECT_EQ(read->error(), refusal);
        const auto target = (local_.path() / "never-written").string();
        send(session::command::UploadData{upload, bytes("x"), target, {}});
        ASSERT_TRUE(published_.wait_outcome(upload));
        EXPECT_EQ(published_.outcome(upload), "failed: " + refusal);

        EXPECT_FALSE(std::filesystem::exists(target));
        ASSERT_TRUE(echoes(n + 2));
        // Nothing ended the session but the Close of each round.
        for (const auto& status : published_.statuses())
            EXPECT_EQ(status, "Closed");
        EXPECT_TRUE(actor_.close());
    }
}

// MaxSessions 2: the shell and one more channel, while the explorer asks for a listing, four
// more listings, an upload and a download at once and the user types.
TEST_F(ServersUsersMeetTest, WorkBeyondWhatTheServerTakesWaitsForAChannelAndAllOfItSucceeds) {
    NUVREL_REQUIRE_SSHD(server);
    NUVREL_REQUIRE_PORT(port, "NUVREL_TEST_SSH_TWO_SESSIONS_PORT");
    ASSERT_TRUE(open(server));
    ssh::Bytes content(300 * 1024);
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::uint8_t>(i * 31 + 7);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(run("mkdir " + quote_literal_path(path("dir" + std::to_string(i)))));
    ASSERT_TRUE(run("cat > " + quote_literal_path(path("down.bin")), content));
    start(server, port, 30s);

    std::vector<runtime::OneShot<Listing>::Receiver> listings;
    listings.push_back(list(folder_));
    for (int i = 0; i < 4; ++i)
        listings.push_back(list(path("dir" + std::to_string(i))));
    send(session::command::UploadData{"up", content, path("up.bin"), {}});
    const auto local = (local_.path() / "down.bin").string();
    send(session::command::DownloadFile{"down", path("down.bin"), local, {}});
    ASSERT_TRUE(echoes(1));

    for (auto& rx : listings) {
        auto listed = answer<Listing>(rx);
        ASSERT_TRUE(listed);
        EXPECT_TRUE(*listed) << listed->error();
    }
    ASSERT_TRUE(published_.wait_outcome("up"));
    EXPECT_EQ(published_.outcome("up"), path("up.bin"));
    ASSERT_TRUE(published_.wait_outcome("down"));
    EXPECT_EQ(published_.outcome("down"), local);
    auto uploaded = run("cat " + quote_literal_path(path("up.bin")));
    ASSERT_TRUE(uploaded);
    EXPECT_TRUE(ssh::Bytes(uploaded->begin(), uploaded->end()) == content);
    auto downloaded = read_text(local);
    EXPECT_TRUE(ssh::Bytes(downloaded.begin(), downloaded.end()) == content);

    ASSERT_TRUE(echoes(2));
    EXPECT_TRUE(published_.statuses().empty()) << published_.statuses().front();
}

// Dropbear: a password login and a key login, each listing a folder and uploading a file.
TEST_F(ServersUsersMeetTest, DropbearListsAndTakesUploadsWithEitherLogin) {
    NUVREL_REQUIRE_SSHD(server);
    NUVREL_REQUIRE_PORT(port, "NUVREL_TEST_DROPBEAR_PORT");
    ASSERT_TRUE(open(server));
    ASSERT_TRUE(run("printf seen > " + quote_literal_path(path("listed.txt"))));
    const model::AuthMethod logins[] = {model::AuthMethod::with_password(server.password),
                                        model::AuthMethod::key_file(server.key)};
    int n = 0;
    for (const auto& login : logins) {
        SCOPED_TRACE(n);
        start(server, port, 30s, login);
        auto listing = list(folder_);
        auto listed = answer<Listing>(listing);
        ASSERT_TRUE(listed);
        ASSERT_TRUE(*listed) << listed->error();
        std::vector<std::string> names;
        for (const auto& entry : listed->value().entries)
            names.push_back(entry.name);
        EXPECT_NE(std::find(names.begin(), names.end(), "listed.txt"), names.end());

        const std::string id = "up-" + std::to_string(n);
        const std::string name = "by dropbear " + std::to_string(n) + ".txt";
        send(session::command::UploadData{id, bytes("through dropbear"), path(name), {}});
        ASSERT_TRUE(published_.wait_outcome(id));
        EXPECT_EQ(published_.outcome(id), path(name));
        EXPECT_EQ(run("cat " + quote_literal_path(path(name))), "through dropbear");
        EXPECT_TRUE(actor_.close());
        ++n;
    }
}

}  // namespace
}  // namespace nuvrel_core::remotefs
