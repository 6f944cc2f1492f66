// File work and transfers run beside a session's shell: typing echoes while they run, a remote
// command that never answers ends at the idle limit, and Close ends whatever still runs. The
// hung listings come from the test sshd whose login shell never answers `ls` (as on a hung
// mount); the hung download reads a FIFO nobody writes yet.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "session_file_work_fixture.hpp"

namespace nuvrel_core::remotefs {
namespace {

using namespace testing;

using FileWorkBesideTheShellTest = SessionFileWorkTest;

std::uint16_t hostile_port() {
    const char* port = std::getenv("NUVREL_TEST_SSH_HOSTILE_PORT");
    return port ? static_cast<std::uint16_t>(std::stoi(port)) : 0;
}

TEST_F(FileWorkBesideTheShellTest, AHungListingHoldsUpNeitherTypingNorOtherFilesAndEndsAtItsLimit) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_NE(hostile_port(), 0) << "the test services start a hostile sshd";
    ASSERT_NE(std::getenv("NUVREL_TEST_SSH_HOSTILE_LOG"), nullptr);
    ASSERT_TRUE(open(server));
    ASSERT_TRUE(run("printf hello > " + quote_literal_path(path("note.txt"))));
    start(server, hostile_port(), 3s);

    auto hung = list(folder_);
    ASSERT_TRUE(echoes(41));
    // Another file of the same session is answered meanwhile.
    auto [read_tx, read_rx] = runtime::OneShot<FileRead>::create();
    send(session::command::ReadFile{path("note.txt"), 1024, std::move(read_tx)});
    auto read = answer<FileRead>(read_rx);
    ASSERT_TRUE(read && *read) << (read ? read->error() : "no answer");
    EXPECT_EQ(std::string(read->value().data.begin(), read->value().data.end()), "hello");
    EXPECT_FALSE(hung.is_ready()) << "the listing was answered before its limit";

    auto listing = answer<Listing>(hung);
    ASSERT_TRUE(listing);
    ASSERT_FALSE(*listing);
    EXPECT_EQ(listing->error(), "원격 명령 시간 초과: 3초 동안 응답이 없어 중단했습니다");
    EXPECT_TRUE(echoes(99));
    // The listing was one remote command, so the limit held once for all of it (a folder that
    // hangs every step answers after one limit, not one per step).
    std::ifstream log(std::getenv("NUVREL_TEST_SSH_HOSTILE_LOG"));
    std::size_t listing_commands = 0;
    for (std::string line; std::getline(log, line);)
        if (line.find(folder_) != std::string::npos && line.find("note.txt") == std::string::npos)
            ++listing_commands;
    EXPECT_EQ(listing_commands, 1u);
}

// Close answers the listing that runs, those waiting in its lane, and refuses none of them
// silently; one more than the lane holds is refused at once.
TEST_F(FileWorkBesideTheShellTest, CloseEndsTheFileWorkStillRunningOrWaiting) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_NE(hostile_port(), 0);
    start(server, hostile_port(), 30s);
    constexpr std::size_t kHeld = ssh::kFileWorkAtOnce + ssh::kLaneWaiting;
    std::vector<runtime::OneShot<Listing>::Receiver> pending;
    for (std::size_t i = 0; i <= kHeld; ++i)
        pending.push_back(list("~"));
    auto refused = answer<Listing>(pending.back());
    ASSERT_TRUE(refused && !*refused);
    EXPECT_EQ(refused->error(), ssh::kLaneFullText);
    pending.pop_back();
    EXPECT_TRUE(echoes(6));

    send(session::command::Close{});
    ASSERT_TRUE(published_.wait_status("Closed"));
    for (auto& rx : pending) {
        auto ended = answer<Listing>(rx);
        ASSERT_TRUE(ended);
        EXPECT_FALSE(*ended);
    }
}

TEST_F(FileWorkBesideTheShellTest, TypingEchoesWhileADownloadWaitsAndCloseEndsIt) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    ASSERT_TRUE(run("mkfifo " + quote_literal_path(path("slow")) + " " +
                    quote_literal_path(path("never"))));
    start(server, server.port, 30s);
    const auto local = local_.path();

    send(session::command::DownloadFile{"d-slow", path("slow"), (local / "slow").string(), {}});
    ASSERT_TRUE(echoes(1));
    EXPECT_EQ(published_.outcome("d-slow"), "");
    ASSERT_TRUE(run("printf 'at last' > " + quote_literal_path(path("slow"))));
    ASSERT_TRUE(published_.wait_outcome("d-slow"));
    EXPECT_EQ(published_.outcome("d-slow"), (local / "slow").string());
    EXPECT_EQ(read_text(local / "slow"), "at last");

    send(session::command::DownloadFile{"d-never", path("never"), (local / "never").string(), {}});
    ASSERT_TRUE(echoes(2));
    send(session::command::Close{});
    ASSERT_TRUE(published_.wait_outcome("d-never"));
    EXPECT_TRUE(published_.outcome("d-never").starts_with("failed: "))
        << published_.outcome("d-never");
    EXPECT_FALSE(std::filesystem::exists(local / "never"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(local), {}), 1);
}

}  // namespace
}  // namespace nuvrel_core::remotefs
