// create_session against the test sshd: the statuses and the new-key event in order, a refused
// password as a failed record, and typing into the session through its forwarder.
#include "commands/ssh_session_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "../../../core/tests/support/eventually.hpp"
#include "../../../core/tests/support/page_recorder.hpp"
#include "../../../core/tests/test_services.hpp"
#include "commands/session_commands.hpp"
#include "json/reader.hpp"
#include "runtime/runtime.hpp"
#include "session_closing.hpp"

namespace nuvrel_app_lib {
namespace {

namespace app = nuvrel_core::app;
namespace model = nuvrel_core::model;
namespace runtime = nuvrel_core::runtime;

using nuvrel_test_support::eventually;
using nuvrel_test_support::PageRecorder;

// The page events so far as their names with their status or key type.
std::vector<std::string> event_lines(PageRecorder& recorder) {
    std::vector<std::string> lines;
    for (const auto& event : recorder.events()) {
        const auto value = event.json();
        std::string line = event.name;
        // A member that is absent leaves its part out, so an event with neither a status nor a key
        // type comes out as its bare name.
        if (const auto* s = value.get("status")) line += " " + *s->as_string();
        if (const auto* k = value.get("key_type")) line += " " + *k->as_string();
        lines.push_back(std::move(line));
    }
    return lines;
}

// Keeps the supervisor's data in a fresh temporary directory per test. A test has to push the id
// of every session it opens to opened_, because TearDown closes what it finds there.
class CreateSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        NUVREL_NEED_SSHD();
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/nuvrel-create-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        state_ = app::AppState::from(app::AppSupervisor::create_in(dir_ / ".nuvrel"));
    }
    void TearDown() override {
        // Sessions are closed before the directory goes, since the supervisor they belong to was
        // created inside it.
        testing::close_sessions_and_wait(rt_, state_.supervisor, opened_);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    model::CreateSessionRequest request(std::string password) {
        model::CreateSessionRequest r;
        r.host = "127.0.0.1";
        // The host, port and user variables of the test sshd must be set by now: a null from
        // getenv cannot be turned into a std::string.
        r.port = static_cast<std::uint16_t>(std::stoi(std::getenv("NUVREL_TEST_SSH_PORT")));
        r.username = std::getenv("NUVREL_TEST_SSH_USER");
        r.auth = model::AuthMethod::with_password(std::move(password));
        return r;
    }
    json::Result<std::string, std::string> create(model::CreateSessionRequest r) {
        // The coroutine reaches recorder_ and r through the lambda's captures, so the lambda is a
        // named local that outlives block_on.
        auto run = [&]() -> Task<std::optional<json::Result<std::string, std::string>>> {
            co_return co_await create_session(state_.supervisor, recorder_, std::move(r));
        };
        return std::move(*rt_.block_on(run()));
    }

    // Declared first and therefore destroyed last, after the state and the recorder that sessions
    // running on it use.
    runtime::Runtime rt_{2};
    std::filesystem::path dir_;
    app::AppState state_;
    std::shared_ptr<PageRecorder> recorder_ = std::make_shared<PageRecorder>();
    std::vector<std::string> opened_;
};

TEST_F(CreateSessionTest, OpensASessionThatEchoesTypedText) {
    auto id = create(request(std::getenv("NUVREL_TEST_SSH_PASSWORD")));
    ASSERT_TRUE(id) << id.error();
    opened_.push_back(*id);
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ(event_lines(*recorder_), (std::vector<std::string>{"session:status Connecting",
                                                                 "session:host_key_new ssh-ed25519",
                                                                 "session:status Running"}));
    // The shell has to do the sum: the terminal's echo of the typed line holds "$((40+2))", so
    // "created-42" can only come from the command having run. The final \r stands for the Enter
    // key.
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
    // The recorder spans both sessions, so a count of 1 is the first session's event and none from
    // the second.
    auto events = event_lines(*recorder_);
    EXPECT_EQ(std::count(events.begin(), events.end(), "session:host_key_new ssh-ed25519"), 1);
}

TEST_F(CreateSessionTest, RefusedPasswordLeavesAFailedRecord) {
    auto id = create(request("wrong-password"));
    ASSERT_FALSE(id);
    const std::string text = "인증 실패: 사용자 이름 또는 비밀번호가 올바르지 않습니다";
    EXPECT_EQ(id.error(), text);
    // The status may reach the recorder after create has returned, so each try takes a new
    // snapshot of the events.
    EXPECT_TRUE(eventually([&] {
        auto e = event_lines(*recorder_);
        return std::find(e.begin(), e.end(), "session:status Failed: " + text) != e.end();
    }));
    auto sessions = rt_.block_on(list_sessions(state_.supervisor));
    // The refused session stays listed with the same text as the returned error, although the
    // caller never got an id for it.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].status, model::SessionState::failed(text));
}

}  // namespace
}  // namespace nuvrel_app_lib
