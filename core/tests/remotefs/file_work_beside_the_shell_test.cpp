// File work and transfers run beside a session's shell: typing echoes while they run, a remote
// command that never answers ends at the idle limit, and Close ends whatever still runs. The
// hung listings come from the test sshd whose login shell never answers `ls` (as on a hung
// mount); the hung download reads a FIFO nobody writes yet.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "../ssh/actor_run.hpp"
#include "remote_folder_fixture.hpp"
#include "remotefs/handlers.hpp"

namespace nuvrel_core::remotefs {
namespace {

using namespace std::chrono_literals;
using namespace ssh::testing;

using Listing = json::Result<model::DirectoryListing, std::string>;
using FileRead = json::Result<model::FileContent, std::string>;

// What the session published, gathered by a task on the runtime.
class Published {
    struct State {
        std::mutex mutex;
        std::string output;
        std::vector<std::string> statuses;
        std::map<std::string, std::string> downloads;
    };
    template <class F>
    auto with(F f) {
        std::lock_guard lock(state_->mutex);
        return f(*state_);
    }

public:
    Published(runtime::Runtime& rt, bus::EventBus& bus) {
        rt.spawn(collect(bus.subscribe(), state_));
    }
    bool wait_output(const std::string& needle) {
        return eventually(
            [&] {
                return with([&](State& s) { return s.output.find(needle) != std::string::npos; });
            },
            20s);
    }
    bool wait_status(const std::string& status) {
        return eventually([&] {
            return with([&](State& s) {
                return std::find(s.statuses.begin(), s.statuses.end(), status) != s.statuses.end();
            });
        });
    }
    // The download's outcome: its local path, or "failed: <text>"; empty while it runs.
    std::string download(const std::string& id) {
        return with([&](State& s) { return s.downloads[id]; });
    }
    bool wait_download(const std::string& id) {
        return eventually([&] { return !download(id).empty(); }, 20s);
    }

private:
    static runtime::Task<void> collect(bus::EventBus::Receiver rx, std::shared_ptr<State> state) {
        for (;;) {
            auto item = co_await rx.receive();
            if (item.status == runtime::RecvStatus::Closed) co_return;
            if (item.status != runtime::RecvStatus::Value) continue;
            std::lock_guard lock(state->mutex);
            if (auto* out = std::get_if<bus::event::SessionOutput>(&*item.value)) {
                state->output.append(out->data.text());
            } else if (auto* st = std::get_if<bus::event::SessionStatus>(&*item.value)) {
                state->statuses.push_back(st->status);
            } else if (auto* done = std::get_if<bus::event::DownloadCompleted>(&*item.value)) {
                state->downloads[done->transfer_id] = done->local_path;
            } else if (auto* failed = std::get_if<bus::event::DownloadFailed>(&*item.value)) {
                state->downloads[failed->transfer_id] = "failed: " + failed->error;
            }
        }
    }
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class FileWorkBesideTheShellTest : public RemoteFolderTest {
protected:
    void SetUp() override { install_remote_file_handlers(); }

    // An actor over its own connection to `port`, with `idle` as the remote command limit.
    void start(const TestServer& server, std::uint16_t port, std::chrono::seconds idle) {
        ssh::ConnectSettings settings;
        settings.known_hosts_dir = dir_.path();
        settings.remote_command_idle = idle;
        auto made = rt_.block_on(
            ssh::SshConnection::connect("127.0.0.1", port, server.user,
                                        model::AuthMethod::key_file(server.key), 80, 24, settings));
        ASSERT_TRUE(made) << made.error().display();
        actor_.start(rt_, bus_, std::move(made->connection));
        type("echo ready-$((1+1))\r");
        ASSERT_TRUE(published_.wait_output("ready-2"));
    }
    void TearDown() override {
        EXPECT_TRUE(actor_.close());
        RemoteFolderTest::TearDown();
    }
    void send(session::SessionCommand command) {
        ASSERT_TRUE(rt_.block_on(actor_.handle().send(std::move(command))));
    }
    void type(std::string_view text) { send(session::command::Write{bytes(text)}); }
    // Types a sum and waits for the shell's answer: the echo got through.
    bool echoes(int n) {
        type(fmt::format("echo typed-$(({}+1))\r", n));
        return published_.wait_output(fmt::format("typed-{}", n + 1));
    }
    runtime::OneShot<Listing>::Receiver list(std::string path) {
        auto [tx, rx] = runtime::OneShot<Listing>::create();
        send(session::command::ListDirectory{std::move(path), std::move(tx)});
        return std::move(rx);
    }
    template <class T>
    std::optional<T> answer(typename runtime::OneShot<T>::Receiver& rx) {
        return rt_.block_on(rx.receive());
    }

    bus::EventBus bus_;
    Published published_{rt_, bus_};
    TempDir local_;
    ActorRun actor_;
};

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
    EXPECT_EQ(published_.download("d-slow"), "");
    ASSERT_TRUE(run("printf 'at last' > " + quote_literal_path(path("slow"))));
    ASSERT_TRUE(published_.wait_download("d-slow"));
    EXPECT_EQ(published_.download("d-slow"), (local / "slow").string());
    EXPECT_EQ(read_text(local / "slow"), "at last");

    send(session::command::DownloadFile{"d-never", path("never"), (local / "never").string(), {}});
    ASSERT_TRUE(echoes(2));
    send(session::command::Close{});
    ASSERT_TRUE(published_.wait_download("d-never"));
    EXPECT_TRUE(published_.download("d-never").starts_with("failed: "))
        << published_.download("d-never");
    EXPECT_FALSE(std::filesystem::exists(local / "never"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(local), {}), 1);
}

}  // namespace
}  // namespace nuvrel_core::remotefs
