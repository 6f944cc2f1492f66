// Saves of one file asked for at once, through a session as the page's saves go: they land one
// after another in the order they were asked for, so the last one asked for is the file's bytes,
// and each answer is sent only once its bytes are on disk. The first save is the largest, so
// run side by side it would land last, over the later ones.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "remotefs/local_file_work.hpp"
#include "session/actor.hpp"
#include "session/local_pty.hpp"
#include "session_file_work_fixture.hpp"

namespace nuvrel_core::remotefs {
namespace {

using namespace testing;
using Saved = json::Result<void, std::string>;
using SavedRx = runtime::OneShot<Saved>::Receiver;

// Largest first: 24 MiB, 1 MiB, a few bytes.
std::vector<std::string> contents() {
    return {std::string(24 << 20, 'a'), std::string(1 << 20, 'b'), "the last one asked for\n"};
}

session::SessionCommand save(const std::string& path, const std::string& content,
                             runtime::OneShot<Saved>::Sender reply) {
    return session::command::WriteFile{path, bytes(content), std::move(reply), false};
}

// Every save answered ok, none before the one asked for ahead of it; the file holds the last.
void landed_in_order(runtime::Runtime& rt, std::vector<SavedRx>& replies,
                     const std::function<std::string()>& file_now) {
    for (std::size_t i = 1; i < replies.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(nuvrel_test_support::eventually([&] { return replies[i].is_ready(); }, 60s));
        EXPECT_TRUE(replies[i - 1].is_ready()) << "answered before the save asked for ahead of it";
    }
    for (auto& reply : replies) {
        auto saved = rt.block_on(reply.receive());
        ASSERT_TRUE(saved);
        EXPECT_TRUE(*saved) << saved->error();
    }
    const std::string now = file_now();
    EXPECT_TRUE(now == contents().back())
        << "the file holds " << now.size() << " bytes: " << now.substr(0, 24) << "...";
}

using SavesOfOneFileTest = SessionFileWorkTest;

TEST_F(SavesOfOneFileTest, OnASshSessionLandInTheOrderAskedFor) {
    NUVREL_REQUIRE_SSHD(server);
    ASSERT_TRUE(open(server));
    start(server, server.port, 30s);
    std::vector<SavedRx> replies;
    for (const auto& content : contents()) {
        auto [tx, rx] = runtime::OneShot<Saved>::create();
        send(save(path("notes.txt"), content, std::move(tx)));
        replies.push_back(std::move(rx));
    }
    landed_in_order(rt_, replies, [&] { return run("cat " + path("notes.txt")).value_or(""); });
    EXPECT_EQ(run("ls -A " + folder_), "notes.txt\n");
}

TEST(SavesOfOneLocalFile, LandInTheOrderAskedFor) {
    ssh::testing::TempDir home;
    runtime::Runtime rt{2};
    bus::EventBus bus;
    auto pty = session::open_local_pty(80, 24, "/bin/sh", std::nullopt, {});
    ASSERT_TRUE(pty) << pty.error();
    auto work = std::make_shared<session::LocalSessionWork>();
    install_local_file_work(*work);
    auto [handle, commands] =
        session::SessionCommandChannel::create(session::kSessionCommandCapacity);
    rt.spawn(session::SessionActor::run(session::SessionActor::new_local(
        "s-local", std::move(commands), bus, std::move(*pty), work)));
    const std::string file = (home.path() / "notes.txt").string();
    std::vector<SavedRx> replies;
    for (const auto& content : contents()) {
        auto [tx, rx] = runtime::OneShot<Saved>::create();
        ASSERT_EQ(handle.try_send(save(file, content, std::move(tx))), runtime::SendResult::Sent);
        replies.push_back(std::move(rx));
    }
    landed_in_order(rt, replies, [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    });
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1);
    (void)handle.try_send(session::command::Close{});
}

}  // namespace
}  // namespace nuvrel_core::remotefs
