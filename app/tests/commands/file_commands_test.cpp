// The file explorer's commands: the local branch on this computer, the SSH branch through a real
// session's actor on the test sshd, and the failures of a session that is not there.
#include "commands/file_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "commands/session_commands.hpp"
#include "commands/ssh_session_commands.hpp"
#include "json/reader.hpp"
#include "remotefs/handlers.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_app_lib {
namespace {

namespace app = nuvrel_core::app;
namespace bus = nuvrel_core::bus;
namespace model = nuvrel_core::model;
namespace runtime = nuvrel_core::runtime;
namespace fs = std::filesystem;

template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Page events other than output, with their payloads.
class Recorder final : public bus::PageEmitter {
public:
    void emit(std::string_view event, std::string_view payload) override {
        if (event == "session:output") return;
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::string(payload));
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

template <class T>
T run(runtime::Runtime& rt, Task<T> task) {
    auto wrapped = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
    return std::move(*rt.block_on(wrapped(std::move(task))));
}

class FileCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        nuvrel_core::remotefs::install_remote_file_handlers();
        char tmpl[] = "/tmp/nuvrel-filecmd-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        state_ = app::AppState::from(app::AppSupervisor::create_in(dir_ / ".nuvrel"));
    }
    void TearDown() override {
        for (auto& id : opened_)
            rt_.block_on(close_session(state_.supervisor, id));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fs::remove_all(dir_);
    }
    void add_local_session(const std::string& id) {
        auto insert = [&]() -> Task<void> {
            auto guard = co_await state_.supervisor->lock();
            model::SessionInfo info;
            info.id = id;
            info.kind = model::SessionKind::Local;
            guard->insert_session_info(info);
        };
        rt_.block_on(insert());
    }
    // An SSH session on the test sshd, or empty when the services are not running.
    std::string open_ssh() {
        if (!std::getenv("NUVREL_TEST_SSH_PORT")) return {};
        model::CreateSessionRequest r;
        r.host = "127.0.0.1";
        r.port = static_cast<std::uint16_t>(std::stoi(std::getenv("NUVREL_TEST_SSH_PORT")));
        r.username = std::getenv("NUVREL_TEST_SSH_USER");
        r.auth = model::AuthMethod::with_password(std::getenv("NUVREL_TEST_SSH_PASSWORD"));
        auto id = run(rt_, create_session(state_.supervisor, recorder_, std::move(r)));
        if (!id) return {};
        opened_.push_back(*id);
        return *id;
    }

    runtime::Runtime rt_{2};
    fs::path dir_;
    app::AppState state_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::vector<std::string> opened_;
};

TEST_F(FileCommandsTest, LocalSessionsWorkOnThisComputer) {
    add_local_session("local-1");
    fs::create_directory(dir_ / "sub");
    const std::string file = (dir_ / "sub" / "a.txt").string();
    Bytes content = {'h', 'e', 'y', 0xff};
    ASSERT_TRUE(run(rt_, write_file_of_session(state_.supervisor, "local-1", file, content)));

    auto listing = run(rt_, list_directory(state_.supervisor, "local-1", (dir_ / "sub").string()));
    ASSERT_TRUE(listing) << listing.error();
    ASSERT_EQ(listing->entries.size(), 1u);
    EXPECT_EQ(listing->entries[0].name, "a.txt");
    EXPECT_EQ(listing->entries[0].size, 4u);

    auto read = run(rt_, read_file_of_session(state_.supervisor, "local-1", file, std::nullopt));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->data, content);
    EXPECT_EQ(read->mime_type, "text/txt");
    auto capped = run(rt_, read_file_of_session(state_.supervisor, "local-1", file, 3));
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error(), "파일이 너무 큽니다 (4 바이트, 최대 3 바이트)");
}

TEST_F(FileCommandsTest, UnknownSessionsAreNotFound) {
    auto listing = run(rt_, list_directory(state_.supervisor, "nope", "/"));
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), "세션을 찾을 수 없습니다: nope");
    auto read = run(rt_, read_file_of_session(state_.supervisor, "nope", "/x", std::nullopt));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "세션을 찾을 수 없습니다: nope");
    auto wrote = run(rt_, write_file_of_session(state_.supervisor, "nope", "/x", {}));
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error(), "세션을 찾을 수 없습니다: nope");
}

TEST_F(FileCommandsTest, SshSessionsHandTheWorkToTheirActor) {
    auto id = open_ssh();
    if (id.empty()) GTEST_SKIP() << "needs the test sshd: run under scripts/with-test-services";
    const std::string remote = "/tmp/nuvrel-filecmd-" + id;
    const std::string file = remote + "/it's.txt";
    auto tmp = run(rt_, list_directory(state_.supervisor, id, "/tmp"));
    ASSERT_TRUE(tmp) << tmp.error();
    EXPECT_EQ(tmp->resolved_path, "/tmp");
    Bytes content = {'o', 'k', '\n'};
    ASSERT_TRUE(run(rt_, write_file_of_session(state_.supervisor, id, remote, content)));
    auto read = run(rt_, read_file_of_session(state_.supervisor, id, remote, std::nullopt));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->data, content);
    EXPECT_TRUE(read->is_text);
    auto too_small = run(rt_, read_file_of_session(state_.supervisor, id, remote, 2));
    ASSERT_FALSE(too_small);
    EXPECT_EQ(too_small.error(), "파일이 너무 큽니다: 3 바이트 (최대 2 바이트)");
    auto missing = run(rt_, list_directory(state_.supervisor, id, file));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("원격 명령 실행 실패 (종료 코드 2)"))
        << missing.error();
    // The shell still answers afterwards.
    std::string line = "rm -f " + remote + "\r";
    EXPECT_TRUE(run(rt_, session_write(state_.supervisor, id, Bytes(line.begin(), line.end()))));
}

}  // namespace
}  // namespace nuvrel_app_lib
