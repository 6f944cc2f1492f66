// create_session against the test sshd: the statuses and the new-key event in order, a refused
// password as a failed record, and typing into the session through its forwarder.
#include "commands/ssh_session_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../../../core/tests/test_services.hpp"
#include "commands/session_commands.hpp"
#include "json/reader.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_app_lib {
namespace {

namespace app = nuvrel_core::app;
namespace bus = nuvrel_core::bus;
namespace model = nuvrel_core::model;
namespace runtime = nuvrel_core::runtime;

template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Event names with their status or key type, and the output text.
class Recorder final : public bus::PageEmitter {
public:
    void emit(std::string_view event, std::string_view payload) override {
        auto value = nuvrel_core::json::parse(payload);
        if (!value) return;
        std::lock_guard lock(mutex_);
        if (event == "session:output") {
            for (const auto& b : *value->get("data")->as_array())
                output_.push_back(static_cast<char>(*b.as_u64()));
            return;
        }
        std::string line(event);
        if (const auto* s = value->get("status")) line += " " + *s->as_string();
        if (const auto* k = value->get("key_type")) line += " " + *k->as_string();
        events_.push_back(line);
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::string output_;
};

class CreateSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        NUVREL_NEED_SSHD();
        char tmpl[] = "/tmp/nuvrel-create-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        state_ = app::AppState::from(app::AppSupervisor::create_in(dir_ / ".nuvrel"));
    }
    void TearDown() override {
        for (auto& id : opened_)
            rt_.block_on(close_session(state_.supervisor, id));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    model::CreateSessionRequest request(std::string password) {
        model::CreateSessionRequest r;
        r.host = "127.0.0.1";
        r.port = static_cast<std::uint16_t>(std::stoi(std::getenv("NUVREL_TEST_SSH_PORT")));
        r.username = std::getenv("NUVREL_TEST_SSH_USER");
        r.auth = model::AuthMethod::with_password(std::move(password));
        return r;
    }
    json::Result<std::string, std::string> create(model::CreateSessionRequest r) {
        auto run = [&]() -> Task<std::optional<json::Result<std::string, std::string>>> {
            co_return co_await create_session(state_.supervisor, recorder_, std::move(r));
        };
        return std::move(*rt_.block_on(run()));
    }

    runtime::Runtime rt_{2};
    std::filesystem::path dir_;
    app::AppState state_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::vector<std::string> opened_;
};

TEST_F(CreateSessionTest, OpensASessionThatEchoesTypedText) {
    auto id = create(request(std::getenv("NUVREL_TEST_SSH_PASSWORD")));
    ASSERT_TRUE(id) << id.error();
    opened_.push_back(*id);
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ(recorder_->events(), (std::vector<std::string>{"session:status Connecting",
                                                             "session:host_key_new ssh-ed25519",
                                                             "session:status Running"}));
    std::string line = "echo created-$((40+2))\r";
    auto wrote =
        rt_.block_on(session_write(state_.supervisor, *id, Bytes(line.begin(), line.end())));
    ASSERT_TRUE(wrote);
    EXPECT_TRUE(
        eventually([&] { return recorder_->output().find("created-42") != std::string::npos; }));
    // A second session to the same host: the key is known now.
    auto again = create(request(std::getenv("NUVREL_TEST_SSH_PASSWORD")));
    ASSERT_TRUE(again);
    opened_.push_back(*again);
    auto events = recorder_->events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "session:host_key_new ssh-ed25519"), 1);
}

TEST_F(CreateSessionTest, RefusedPasswordLeavesAFailedRecord) {
    auto id = create(request("wrong-password"));
    ASSERT_FALSE(id);
    const std::string text = "인증 실패: 사용자 이름 또는 비밀번호가 올바르지 않습니다";
    EXPECT_EQ(id.error(), text);
    EXPECT_TRUE(eventually([&] {
        auto e = recorder_->events();
        return std::find(e.begin(), e.end(), "session:status Failed: " + text) != e.end();
    }));
    auto sessions = rt_.block_on(list_sessions(state_.supervisor));
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].status, model::SessionState::failed(text));
}

}  // namespace
}  // namespace nuvrel_app_lib
