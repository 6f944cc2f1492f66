/*
 * Runs the port-forward commands against a real supervisor kept in a temporary folder, with the
 * test standing in for the session actor. A session is added by giving the supervisor the sending
 * half of a command channel; the test keeps the receiving half and reads from it what a create
 * sent. Records are then read back through the listing command, so the message and the stored
 * state are checked separately. Nobody answers the commands here, so a record stays Requested
 * until it is closed.
 */
#include "commands/forward_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "runtime/runtime.hpp"
#include "session/handle.hpp"

namespace nuvrel_app_lib {
namespace {

namespace app = nuvrel_core::app;
namespace model = nuvrel_core::model;
namespace runtime = nuvrel_core::runtime;
namespace session = nuvrel_core::session;

// Blocks the test thread until the task is done. The wrapper hands the value back inside an
// optional that its co_return has filled, so the dereference holds a value to move out.
template <class T>
T run_task(runtime::Runtime& rt, runtime::Task<T> task) {
    // The task is a parameter and not a capture: a coroutine keeps its parameters in its own
    // frame, while captures live in the lambda object.
    auto wrapped = [](runtime::Task<T> t) -> runtime::Task<std::optional<T>> {
        co_return co_await std::move(t);
    };
    return std::move(*rt.block_on(wrapped(std::move(task))));
}

class ForwardCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/nuvrel-fwd-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        state_ = app::AppState::from(app::AppSupervisor::create_in(dir_ + "/.nuvrel"));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A session whose actor is the test: its command receiver.
    session::SessionCommandReceiver add_session(const std::string& id) {
        auto [tx, rx] = session::SessionCommandChannel::create(session::kSessionCommandCapacity);
        auto guard = rt_.block_on(state_.supervisor->lock());
        guard->insert_session(id, std::move(tx));
        // rx is a structured binding, which a return statement does not move by itself, hence the
        // std::move.
        return std::move(rx);
    }
    json::Result<std::string, std::string> create(const std::string& sid, std::uint16_t port,
                                                  std::optional<std::string> policy) {
        return run_task(rt_, create_forward(state_.supervisor, sid, port, "127.0.0.1", 5432,
                                            std::move(policy)));
    }
    // Without a session id the records of all sessions are listed.
    std::vector<model::PortForward> list(std::optional<std::string> sid = std::nullopt) {
        return run_task(rt_, list_forwards(state_.supervisor, std::move(sid)));
    }

    std::string dir_;
    // Declared before state_, so the supervisor is destroyed while the runtime still exists.
    runtime::Runtime rt_{2};
    app::AppState state_;
};

TEST_F(ForwardCommandsTest, CreateStoresTheRecordAndSendsTheFirstCandidatePort) {
    auto rx = add_session("s1");
    // requested is what the caller asks for, port what the actor is told to try first.
    struct Case {
        std::optional<std::string> policy;
        std::uint16_t requested;
        std::uint16_t port;
        model::BindPolicy stored;
    };
    // A random policy drops the wish: 3000 goes out as 0, the port number that lets the system
    // choose. Exact keeps 8080, and no policy at all means FallbackNext, which begins with the
    // requested 9000.
    const Case cases[] = {
        {"random_ephemeral", 3000, 0, model::BindPolicy::RandomEphemeral},
        {"exact", 8080, 8080, model::BindPolicy::Exact},
        {std::nullopt, 9000, 9000, model::BindPolicy::FallbackNext},
    };
    for (const auto& c : cases) {
        auto id = create("s1", c.requested, c.policy);
        ASSERT_TRUE(id) << id.error();
        // try_receive does not wait, so the command has to be in the channel by the time create
        // returns.
        auto command = rx.try_receive();
        ASSERT_TRUE(command);
        auto* start = std::get_if<session::command::StartForward>(&*command);
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->forward_id, *id);
        EXPECT_EQ(start->local_port, c.port);
        EXPECT_EQ(start->remote_host, "127.0.0.1");
        EXPECT_EQ(start->remote_port, 5432);
        // The session is shared by the cases and its list grows with them, so the record is looked
        // up by id and not by position.
        auto records = list("s1");
        auto it = std::find_if(records.begin(), records.end(),
                               [&](const auto& r) { return r.id == *id; });
        ASSERT_NE(it, records.end());
        EXPECT_EQ(it->local_port, c.port);
        EXPECT_EQ(it->policy, c.stored);
        EXPECT_EQ(it->status.kind, model::ForwardStatus::Kind::Requested);
        EXPECT_EQ(it->suggested_url, "http://127.0.0.1:" + std::to_string(c.port));
    }
}

TEST_F(ForwardCommandsTest, UnknownSessionAndEndedActorAreReported) {
    auto missing = create("nope", 3000, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "세션을 찾을 수 없습니다: nope");
    EXPECT_TRUE(list().empty());

    { auto rx = add_session("gone"); }  // the actor has ended
    // The receiver died with the block above, so the send fails. The record was stored all the
    // same and is still listed as Requested.
    auto failed = create("gone", 3000, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "포워딩 명령 전송 실패: channel closed");
    auto records = list("gone");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status.kind, model::ForwardStatus::Kind::Requested);
}

// The page offers forwards for SSH sessions only; one asked of a local session is refused
// rather than left "Requested" for ever.
TEST_F(ForwardCommandsTest, LocalSessionIsRefused) {
    auto rx = add_session("local");
    {
        // The session kind comes from this info, which the other tests leave out. The block gives
        // the lock back before create is called.
        auto guard = rt_.block_on(state_.supervisor->lock());
        guard->insert_session_info(
            app::SessionInfo{"local", model::SessionKind::Local, "localhost", 0, "me",
                             app::SessionState(app::SessionState::Kind::Running)});
    }
    auto refused = create("local", 3000, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "로컬 세션에는 포트 포워딩을 만들 수 없습니다: local");
    // A refusal leaves no trace: neither a command in the channel nor a record in the list.
    EXPECT_FALSE(rx.try_receive());
    EXPECT_TRUE(list("local").empty());
}

TEST_F(ForwardCommandsTest, CloseMarksClosedAndListingKeepsClosedRecords) {
    auto rx = add_session("s1");
    // Kept in a variable so that the channel of s2 stays open for the create below.
    auto other = add_session("s2");
    auto a = create("s1", 3000, std::nullopt);
    auto b = create("s1", 3001, std::nullopt);
    auto c = create("s2", 3002, std::nullopt);
    ASSERT_TRUE(a && b && c);

    // Closing an unknown id changes no record, and closing the same forward twice leaves it
    // Closed.
    rt_.block_on(close_forward(state_.supervisor, "no-such-forward"));
    rt_.block_on(close_forward(state_.supervisor, *a));
    rt_.block_on(close_forward(state_.supervisor, *a));

    auto of_s1 = list("s1");
    ASSERT_EQ(of_s1.size(), 2u);
    for (const auto& r : of_s1) {
        auto expected =
            r.id == *a ? model::ForwardStatus::Kind::Closed : model::ForwardStatus::Kind::Requested;
        EXPECT_EQ(r.status.kind, expected) << r.id;
    }
    // Two records of s1, the closed one included, and one of s2.
    EXPECT_EQ(list().size(), 3u);
    EXPECT_TRUE(list("never").empty());
}

}  // namespace
}  // namespace nuvrel_app_lib
