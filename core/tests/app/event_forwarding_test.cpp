/*
 * Runs the forwarding tasks against a real event bus and supervisor, with an emitter that records
 * what the page would be told. A test subscribes a task through the fixture, publishes events from
 * its own thread, then waits for the emitter or for the task's end before it compares. The tasks
 * run on the fixture's runtime, so the recorded events and the supervisor are reached under locks.
 * Output may arrive in differently merged pieces from run to run, and is joined per session before
 * it is compared. Session records are checked through the supervisor, lag warnings through the
 * captured log.
 */
#include "app/event_forwarding.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "log_capture.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_core::app {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

struct Emitted {
    std::string name;
    std::string payload;
    // Lets whole vectors of events be compared, and single ones be counted or searched for.
    bool operator==(const Emitted&) const = default;
};

// Used by gtest to print the events of a failed comparison as text.
std::ostream& operator<<(std::ostream& os, const Emitted& e) {
    return os << e.name << " " << e.payload;
}

// Stands in for the page. Events are emitted on the runtime while the test's thread waits for
// them, so mutex_ guards events_ and each emit wakes the waiting test.
class RecordingEmitter final : public bus::PageEmitter {
public:
    void emit(std::string_view event, std::string_view payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::string(payload_json)});
        changed_.notify_all();
    }

    // Waits until `count` events were emitted (at most 5 s); returns them all.
    std::vector<Emitted> wait_for(std::size_t count) {
        // More than `count` events may have come by the time the wait ends. They are returned too,
        // so a comparison of the whole list also shows surplus ones.
        return wait_until([count](const std::vector<Emitted>& e) { return e.size() >= count; });
    }

    // Waits until `done(events)` holds (at most 5 s); returns them all.
    template <class Pred>
    std::vector<Emitted> wait_until(Pred done) {
        std::unique_lock lock(mutex_);
        // The outcome of the wait is ignored on purpose of the result: after 5 s the events so far
        // are returned, and the caller's comparison fails with them printed. The predicate is
        // tested before sleeping, so wait_for(0) is an immediate snapshot. It runs with the mutex
        // held and must not call the emitter.
        changed_.wait_for(lock, 5s, [&] { return done(events_); });
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Emitted> events_;
};

// The page event is dereferenced unchecked, so this is only for events that have a page form.
std::string payload_of(const bus::CoreEvent& e) {
    return bus::to_page_event(e)->payload;
}

std::string output_payload(const std::string& session, std::string_view text) {
    return payload_of(bus::event::SessionOutput{session, bus::SharedBytes(text)});
}

// Waiting output of a session goes out merged, in pieces that depend on timing: runs of
// "session:output" of one session joined into one, so tests compare what the page shows.
std::vector<Emitted> with_output_joined(const std::vector<Emitted>& events) {
    // One run is held in `session` and `text` until something ends it. Output "ab", "c" of s1,
    // then a status, then output "d" of s1 becomes "abc", the status, "d": events of another kind
    // keep their place between the runs.
    std::vector<Emitted> joined;
    std::string session;
    std::string text;
    auto flush = [&] {
        // An empty session means that no run is open, as at the start or after two other events in
        // a row.
        if (session.empty()) return;
        joined.push_back({"session:output", output_payload(session, text)});
        session.clear();
        text.clear();
    };
    for (const Emitted& e : events) {
        if (e.name != "session:output") {
            flush();
            joined.push_back(e);
            continue;
        }
        // Kept in a named variable because `id` and the byte array below refer into it.
        const json::JsonValue payload = json::parse(e.payload).value();
        const std::string& id = *payload["session_id"].as_string();
        // Another session's output ends the run. For the same session this does nothing, and the
        // bytes are appended.
        if (id != session) flush();
        session = id;
        // The page gets output as an array of byte numbers: [104,105] is "hi". Turning them back
        // into bytes also rejoins a character that was cut between two events.
        for (const json::JsonValue& byte : *payload["data"].as_array())
            text += static_cast<char>(*byte.as_u64());
    }
    flush();
    return joined;
}

std::size_t output_bytes(const std::vector<Emitted>& events) {
    std::size_t total = 0;
    // Counts the bytes of the session output itself, not the length of the JSON text that carries
    // them.
    for (const Emitted& e : with_output_joined(events)) {
        if (e.name == "session:output")
            total += json::parse(e.payload).value()["data"].as_array()->size();
    }
    return total;
}

// Gives each test a supervisor and bus of its own, in a fresh folder that is removed afterwards.
// The helpers start the tasks, reach the supervisor under its lock and list sessions.
class ForwardingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops what earlier tests logged, so that a test counting warnings sees only its own.
        LogCapture::instance().take();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/nuvrel-forwarding-XXXXXX";
        dir_ = ::mkdtemp(name);
        state_ = AppState::from(AppSupervisor::create_in(dir_ / ".nuvrel"));
        // Nothing else uses the new supervisor yet, so the lock is free here. Keeping the bus lets
        // tests publish later without the lock, even while a test holds it to stall a forwarder.
        bus_ = state_.supervisor->try_lock().value()->event_bus;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Starts a forwarder (or pump) task; the future is ready when it has ended.
    std::future<void> start(runtime::Task<void> task) {
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        // The task and the promise are passed as parameters, which move into the coroutine's
        // frame. As captures they would live in the closure, a temporary that is gone at the end
        // of this statement while the coroutine may still be running.
        rt_.spawn([](runtime::Task<void> t,
                     std::shared_ptr<std::promise<void>> d) -> runtime::Task<void> {
            co_await std::move(t);
            d->set_value();
        }(std::move(task), done));
        return future;
    }

    // subscribe() is called here, on the test's thread, before the task is spawned. Events
    // published once this returns therefore reach the subscription even if the task has not run
    // yet.
    std::future<void> forwarder(const std::string& session) {
        return start(
            forward_ssh_session_events(emitter_, session, bus().subscribe(), state_.supervisor));
    }
    std::future<void> pump(const std::string& session) {
        return start(
            pump_local_session_output(emitter_, session, bus().subscribe(), state_.supervisor));
    }

    template <class F>
    void with_supervisor(F fn) {
        // Blocks until `f` has run with the supervisor locked; the guard is released when the
        // coroutine ends. The caller must not hold the lock, and `f` must not take it again.
        rt_.block_on([](SharedSupervisor s, F f) -> runtime::Task<void> {
            auto guard = co_await s->lock();
            f(*guard);
        }(state_.supervisor, std::move(fn)));
    }

    // A listed session; the returned end is its actor's, which is running while it is held.
    session::SessionCommandReceiver list_session(const std::string& id) {
        auto [tx, rx] = session::SessionCommandChannel::create(session::kSessionCommandCapacity);
        with_supervisor([&](AppSupervisor& s) { s.insert_session(id, std::move(tx)); });
        return std::move(rx);
    }

    bus::EventBus& bus() { return *bus_; }

    // The limit turns a task that never ends into a failed expectation instead of a hanging test
    // run.
    static bool ended(std::future<void>& f) { return f.wait_for(5s) == std::future_status::ready; }

    // Declared first, so it is destroyed after the other members.
    runtime::Runtime rt_{2};
    std::filesystem::path dir_;
    AppState state_;
    std::optional<bus::EventBus> bus_;
    std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
};

// The status as the page sees it. A session error arrives in the same form: the error "x" is
// expected as the status "Error: x".
Emitted status(const std::string& session, const std::string& text) {
    return {"session:status", payload_of(bus::event::SessionStatus{session, text})};
}

TEST_F(ForwardingTest, ForwardsItsSessionAndEveryMcpEventThenEndsOnClosed) {
    bus::EventBus publisher = bus();
    auto done = forwarder("s1");
    // The events of s2 are mixed in to show the filter: neither its output nor its transfer may
    // appear in the expected list.
    publisher.publish(bus::event::SessionOutput{"s2", bus::SharedBytes(std::string_view("other"))});
    publisher.publish(bus::event::SessionOutput{"s1", bus::SharedBytes(std::string_view("mine"))});
    publisher.publish(bus::event::TransferFailed{"t2", "s2", "e"});
    publisher.publish(bus::event::TransferFailed{"t1", "s1", "e"});
    publisher.publish(bus::event::McpServerStopped{"m1"});
    publisher.publish(bus::event::AgentDenied{"r1", "s1", "tool.call:x"});
    // Names no session and is no MCP event, and is expected to be left out.
    publisher.publish(bus::event::OAuthConnected{"google", "a@b"});
    publisher.publish(bus::event::SessionError{"s1", "x"});
    // Only the exact text "Closed" is final here. Other case, a trailing space, an exit and a
    // reconnection are forwarded and the task goes on, which the later ones arriving proves.
    for (const char* text :
         {"closed", "Closed ", "Exited (code: 0)", "Reconnecting (1/5)", "Closed"}) {
        publisher.publish(bus::event::SessionStatus{"s1", text});
    }
    ASSERT_TRUE(ended(done));
    publisher.publish(
        bus::event::ForwardClosed{"f1", "s1"});  // after its final status: not forwarded

    const std::vector<Emitted> expected = {
        {"session:output", output_payload("s1", "mine")},
        {"transfer:failed", R"({"error":"e","session_id":"s1","transfer_id":"t1"})"},
        {"mcp:server_stopped", R"({"server_id":"m1"})"},
        {"agent:denied", R"({"capability":"tool.call:x","request_id":"r1","session_id":"s1"})"},
        status("s1", "Error: x"),
        status("s1", "closed"),
        status("s1", "Closed "),
        status("s1", "Exited (code: 0)"),
        status("s1", "Reconnecting (1/5)"),
        status("s1", "Closed"),
    };
    // The task has ended by now, so this compares all it ever emitted, and an event too many would
    // show.
    EXPECT_EQ(emitter_->wait_for(expected.size()), expected);
}

TEST_F(ForwardingTest, EveryForwarderForwardsMcpEventsButOnlyOneItsSessionEvents) {
    bus::EventBus publisher = bus();
    auto one = forwarder("s1");
    auto two = forwarder("s2");
    publisher.publish(bus::event::McpServerStopped{"m1"});
    publisher.publish(bus::event::DownloadFailed{"t", "s1", "e"});
    // Three in all: the MCP event once from each forwarder, and the download once, from the
    // forwarder of s1. The two tasks run independently, so the events are counted rather than
    // compared in order.
    auto seen = emitter_->wait_for(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(),
                         Emitted{"mcp:server_stopped", R"({"server_id":"m1"})"}),
              2);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const Emitted& e) { return e.name == "download:failed"; }),
              1);
    // "Disconnected" is a final status as well as "Closed"; each ends only the forwarder of its
    // own session.
    publisher.publish(bus::event::SessionStatus{"s1", "Disconnected"});
    publisher.publish(bus::event::SessionStatus{"s2", "Closed"});
    EXPECT_TRUE(ended(one));
    EXPECT_TRUE(ended(two));
}

// A local shell's agents wait for approvals too: the pump carries its session's agent events.
TEST_F(ForwardingTest, PumpForwardsOutputStatusErrorAndAgentEventsAndOutlivesExit) {
    bus::EventBus publisher = bus();
    auto done = pump("l1");
    publisher.publish(
        bus::event::AgentApprovalRequired{"r", "l1", "tool.call:x", json::JsonValue::object()});
    // Without a result the payload still carries the key, as "data":null.
    publisher.publish(bus::event::AgentCompleted{"r", "l1", "c", std::nullopt});
    // Unlike the forwarder, the pump leaves out transfer events, even of its own session, and MCP
    // events.
    publisher.publish(bus::event::TransferFailed{"t", "l1", "e"});
    publisher.publish(bus::event::McpServerStopped{"m1"});
    publisher.publish(bus::event::SessionOutput{"other", bus::SharedBytes(std::string_view("x"))});
    publisher.publish(bus::event::SessionStatus{"l1", "Exited (code: 3)"});
    // An empty error text still makes a status, "Error: " with nothing after it.
    publisher.publish(bus::event::SessionError{"l1", ""});
    // Published after the exit status, to show that the pump still carries output then.
    publisher.publish(bus::event::SessionOutput{"l1", bus::SharedBytes(std::string_view("late"))});
    publisher.publish(bus::event::AgentDenied{"r2", "other", "c"});
    const std::vector<Emitted> expected = {
        {"agent:approval_required",
         R"({"capability":"tool.call:x","params":{},"request_id":"r","session_id":"l1"})"},
        {"agent:completed", R"({"capability":"c","data":null,"request_id":"r","session_id":"l1"})"},
        status("l1", "Exited (code: 3)"),
        status("l1", "Error: "),
        {"session:output", output_payload("l1", "late")},
    };
    EXPECT_EQ(emitter_->wait_for(5), expected);
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);  // still subscribed after the exit
    publisher.publish(bus::event::SessionStatus{"l1", "Closed"});
    EXPECT_TRUE(ended(done));
}

// Vite's banner as a terminal gets it, colours and all.
constexpr std::string_view kViteBanner =
    "\x1b[32m\x1b[1mVITE\x1b[22m v7.3.8\x1b[39m  \x1b[2mready in \x1b[0m\x1b[1m312\x1b[22m"
    "\x1b[2m\x1b[0m ms\x1b[22m\r\n\r\n  \x1b[32m\xE2\x9E\x9C\x1b[39m  \x1b[1mLocal\x1b[22m:   "
    "\x1b[36mhttp://127.0.0.1:\x1b[1m5199\x1b[22m/\x1b[39m\r\n  \x1b[32m\xE2\x9E\x9C\x1b[39m  "
    "\x1b[1mNetwork\x1b[22m\x1b[2m: use \x1b[22m\x1b[1m--host\x1b[22m\x1b[2m to "
    "expose\x1b[22m\r\n";

// Payloads are compared as text, so the keys stand in the alphabetical order in which they are
// emitted. Doubled braces are fmt's way to write a single one. The label goes in unescaped and
// must need no JSON escaping.
Emitted detected(const std::string& session, std::uint16_t port, const std::string& label) {
    return {"port:detected",
            fmt::format(R"({{"host":"127.0.0.1","label":"{}","port":{},"scheme":"http",)"
                        R"("session_id":"{}"}})",
                        label, port, session)};
}

// The port detector reads a session's output by whole lines: a character, an escape sequence or
// a port that a chunk boundary cuts is read whole with the next chunk, a port is reported once
// and only after the chunk that completes it, and the output itself goes on unchanged.
TEST_F(ForwardingTest, PortsFromWholeLinesAcrossChunksAndEachOnce) {
    bus::EventBus publisher = bus();
    auto done = forwarder("s1");
    const std::vector<std::string> chunks = {
        "\x1b[32m\x1b[1mVITE\x1b[22m v5 ready\r\n  \xE2\x9E",  // ends inside the arrow
        "\x9C  Local:   \x1b[36mhttp://localhost:51",          // ends inside the port
        "73/\x1b[39m\r\n",
        "  \xE2\x9E\x9C  Local:   http://localhost:5173/\r\n",  // already reported
        "\xE2\x9E\x9C  Local:   http://localhost:5173/\r\n",
    };
    for (const auto& chunk : chunks)
        publisher.publish(
            bus::event::SessionOutput{"s1", bus::SharedBytes(std::string_view(chunk))});
    publisher.publish(bus::event::SessionStatus{"s1", "Closed"});
    ASSERT_TRUE(ended(done));

    std::string all;
    for (const auto& chunk : chunks)
        all += chunk;
    // The third chunk brings the last digits and the line end, so the port may be reported only
    // once these three are out.
    const std::string before_port = chunks[0] + chunks[1] + chunks[2];
    // The output says localhost, while the event is expected with the host 127.0.0.1. The label
    // comes from the first line, the port from the second.
    const Emitted port = detected("s1", 5173, "Vite");
    // The task has ended, so a snapshot holds everything it emitted.
    const std::vector<Emitted> seen = emitter_->wait_for(0);
    std::vector<Emitted> others;
    std::vector<Emitted> outputs_only;
    for (const Emitted& e : seen)
        (e.name == "session:output" ? outputs_only : others).push_back(e);
    EXPECT_EQ(others, (std::vector<Emitted>{port, status("s1", "Closed")}));
    const auto port_at = std::find(seen.begin(), seen.end(), port);
    ASSERT_NE(port_at, seen.end());
    // At least, not exactly: waiting chunks may be merged, so output from the later chunks can
    // already have gone out together with the third.
    EXPECT_GE(output_bytes(std::vector<Emitted>(seen.begin(), port_at)), before_port.size());
    // The port event would split the output into two runs. With the outputs taken out on their own
    // they join into one, which must equal the published bytes.
    EXPECT_EQ(with_output_joined(outputs_only),
              (std::vector<Emitted>{{"session:output", output_payload("s1", all)}}));
}

// Whichever way the output of a session splits Vite's real banner, its port is offered once and
// named Vite: inside the name, an escape sequence, the arrow's bytes, the port's digits, or at a
// line's end.
TEST_F(ForwardingTest, ViteIsNamedWhereverItsBannerSplits) {
    const std::string banner(kViteBanner);
    // Gives an offset in the banner: at("5199", 2) lies between "51" and "99". The check is an
    // EXPECT because gtest's ASSERT macros need a function that returns void.
    auto at = [&](std::string_view piece, std::size_t into) {
        const auto found = banner.find(piece);
        EXPECT_NE(found, std::string::npos) << piece;
        return found + into;
    };
    // The splits of a case must ascend, since each piece runs from the previous split to the next.
    // The last split of the last case parts the final "\r" from its "\n".
    const struct {
        const char* name;
        std::vector<std::size_t> splits;
    } cases[] = {
        {"whole", {}},
        {"inside VITE", {at("VITE", 2)}},
        {"inside the colour before VITE", {at("\x1b[1mVITE", 2)}},
        {"after the first line", {at("\r\n\r\n", 2)}},
        {"inside the arrow", {at("\xE2\x9E\x9C", 1), at("\xE2\x9E\x9C", 2)}},
        {"inside the bold before the port", {at("\x1b[1m5199", 3)}},
        {"inside the port", {at("5199", 2)}},
        {"after the port's digits", {at("5199", 4)}},
        {"at every line end", {at("\r\n\r\n", 0), at("/\x1b[39m\r\n", 6), banner.size() - 1}},
    };
    int session = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case has a session of its own, as the emitter keeps the events of all the cases
        // before it.
        const std::string id = "v" + std::to_string(++session);
        bus::EventBus publisher = bus();
        auto done = forwarder(id);
        std::size_t from = 0;
        for (std::size_t split : c.splits) {
            publisher.publish(bus::event::SessionOutput{
                id, bus::SharedBytes(std::string_view(banner).substr(from, split - from))});
            from = split;
        }
        // The rest after the last split, or the whole banner when a case has none.
        publisher.publish(
            bus::event::SessionOutput{id, bus::SharedBytes(std::string_view(banner).substr(from))});
        publisher.publish(bus::event::SessionStatus{id, "Closed"});
        ASSERT_TRUE(ended(done));
        std::vector<Emitted> ports;
        for (const Emitted& e : emitter_->wait_for(0))
            if (e.name == "port:detected" && e.payload.find(id) != std::string::npos)
                ports.push_back(e);
        EXPECT_EQ(ports, (std::vector<Emitted>{detected(id, 5199, "Vite")}));
    }
}

TEST_F(ForwardingTest, LagIsReportedAndTheOldestHeldEventFollows) {
    bus::EventBus publisher = bus();
    // Holding the supervisor keeps the forwarder from reading while the ring overflows.
    auto held = state_.supervisor->try_lock();
    ASSERT_TRUE(held.has_value());
    auto done = forwarder("s1");
    // The ring keeps 256 events, so of these 300 the oldest 44, numbered 0 to 43, are lost.
    for (int i = 0; i < 300; ++i) {
        publisher.publish(
            bus::event::SessionOutput{"s1", bus::SharedBytes(std::string_view(std::to_string(i)))});
    }
    held->unlock();
    std::string kept;  // the newest 256 of the 300
    for (int i = 44; i < 300; ++i)
        kept += std::to_string(i);
    // Waits for bytes because the number of output events depends on merging. The numbers 44 to 99
    // give 112 bytes and 100 to 299 give 600, so 712 are awaited.
    auto seen = emitter_->wait_until(
        [&](const std::vector<Emitted>& e) { return output_bytes(e) >= kept.size(); });
    EXPECT_EQ(with_output_joined(seen),
              (std::vector<Emitted>{{"session:output", output_payload("s1", kept)}}));

    // Published only after the kept output was seen. While the forwarder was stalled it would have
    // been the 301st event, pushing out one more and changing the count in the warning.
    publisher.publish(bus::event::SessionStatus{"s1", "Closed"});
    ASSERT_TRUE(ended(done));
    auto warnings =
        LogCapture::select(LogCapture::instance().take(), "WARN", "nuvrel_app_lib::commands");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(LogCapture::message(warnings[0], "nuvrel_app_lib::commands"),
              "Event receiver lagged by 44 messages");
}

TEST_F(ForwardingTest, EndsWhenItsExitedSessionIsRemoved) {
    bus::EventBus publisher = bus();
    list_session("l1");  // its actor has ended at once, as after "Exited (code: 0)"
    auto done = pump("l1");
    publisher.publish(bus::event::SessionStatus{"l1", "Exited (code: 0)"});
    // Seeing the status shows that the pump has handled the exit before the session is removed.
    EXPECT_EQ(emitter_->wait_for(1).size(), 1u);
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
    // No event is published after this: the removal alone has to end the pump.
    with_supervisor([](AppSupervisor& s) { s.remove_session("l1"); });
    EXPECT_TRUE(ended(done));
}

// The list may let a session go between its actor's "Exited" and the actor's end: no final
// status follows that, and the pump ends all the same.
TEST_F(ForwardingTest, EndsWhenItsExitedSessionIsRemovedBeforeItsActorHasEnded) {
    bus::EventBus publisher = bus();
    // Holding the receiver to the end of the test keeps the actor alive as far as the supervisor
    // can tell.
    auto actor = list_session("l1");
    auto done = pump("l1");
    publisher.publish(bus::event::SessionStatus{"l1", "Exited (code: 0)"});
    EXPECT_EQ(emitter_->wait_for(1).size(), 1u);
    with_supervisor([](AppSupervisor& s) { s.remove_session("l1"); });  // its actor still runs
    EXPECT_TRUE(ended(done));
}

TEST_F(ForwardingTest, RemovedWhileItsActorRunsWaitsForTheFinalStatus) {
    bus::EventBus publisher = bus();
    auto actor = list_session("s1");
    auto done = forwarder("s1");
    // No "Exited" came before this removal, so the forwarder must stay for the events that the
    // closing session still sends. Only "Closed" ends it.
    with_supervisor([](AppSupervisor& s) { s.remove_session("s1"); });  // as close_session does
    publisher.publish(bus::event::ForwardClosed{"f1", "s1"});
    publisher.publish(bus::event::SessionStatus{"s1", "Closed"});
    ASSERT_TRUE(ended(done));
    const std::vector<Emitted> expected = {
        {"forward:closed", R"({"forward_id":"f1","session_id":"s1"})"}, status("s1", "Closed")};
    EXPECT_EQ(emitter_->wait_for(2), expected);
}

// A page that loads later lists the sessions from their records: each says the last status the
// page was told, up to the final one.
TEST_F(ForwardingTest, TheRecordFollowsTheStatusesThePageIsTold) {
    using Kind = SessionState::Kind;
    with_supervisor([](AppSupervisor& s) {
        s.insert_session_info(
            SessionInfo{"s1", model::SessionKind::Ssh, "h", 22, "u", SessionState(Kind::Running)});
    });
    bus::EventBus publisher = bus();
    auto done = forwarder("s1");
    // The steps run in order on one record. "Exited" sets it to closed without ending the
    // forwarder, so a reconnection can move it on again; "Disconnected" comes last because it is
    // final.
    const struct {
        const char* status;
        SessionState record;
    } steps[] = {
        // While the link is checked the session still runs: only the page is told.
        {"연결 확인 중: 서버의 응답을 기다립니다", Kind::Running},
        {"Reconnecting (1/5)", Kind::Connecting},
        {"Running", Kind::Running},
        {"Exited (code: 3)", Kind::Closed},
        {"Reconnecting (5/5)", Kind::Connecting},
        {"Disconnected", Kind::Disconnected},
    };
    std::size_t told = 0;
    for (const auto& step : steps) {
        publisher.publish(bus::event::SessionStatus{"s1", step.status});
        // One event is expected per step, so the total must equal the number of steps so far. The
        // record is read right after the emit, which works only if its change is visible by then.
        ASSERT_EQ(emitter_->wait_for(++told).size(), told) << step.status;
        with_supervisor([&](AppSupervisor& s) {
            EXPECT_EQ(s.session_info("s1")->status, step.record) << step.status;
        });
    }
    EXPECT_TRUE(ended(done));
}

TEST_F(ForwardingTest, ReportSessionFailureMarksTheRecordAndTellsThePage) {
    with_supervisor([](AppSupervisor& s) {
        s.insert_session_info(SessionInfo{"s1", model::SessionKind::Ssh, "h", 22, "u",
                                          SessionState(SessionState::Kind::Connecting)});
    });
    // block_on returns once the report is complete, so both events have been emitted before the
    // comparison.
    rt_.block_on(report_session_failure(emitter_, state_.supervisor, "s1", "연결 거부"));
    rt_.block_on(report_session_failure(emitter_, state_.supervisor, "unknown", "x"));
    const std::vector<Emitted> expected = {status("s1", "Failed: 연결 거부"),
                                           status("unknown", "Failed: x")};
    EXPECT_EQ(emitter_->wait_for(2), expected);
    with_supervisor([](AppSupervisor& s) {
        // The record keeps the bare reason; the "Failed: " in front belongs to the text for the
        // page. The unknown session is reported to the page too, but no record is made for it.
        EXPECT_EQ(s.session_info("s1")->status, SessionState::failed("연결 거부"));
        EXPECT_FALSE(s.session_info("unknown").has_value());
    });
}

TEST(Utf8, WholeChunkRule) {
    auto valid = [](std::string_view s) {
        // char may be signed, so the bytes are viewed as unsigned. The length is passed along, and
        // no terminating zero is needed.
        return is_valid_utf8({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    };
    EXPECT_TRUE(valid(""));
    EXPECT_TRUE(valid("plain ascii text that is longer than eight bytes"));
    EXPECT_TRUE(valid("\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80"));
    // E2 announces three bytes and only two are there. The chunk counts as invalid as a whole,
    // although "abc" before it is fine.
    EXPECT_FALSE(valid("abc\xE2\x9E"));       // cut at the end
    // The two bytes would decode to U+002F, which has a one-byte form.
    EXPECT_FALSE(valid("\xC0\xAF"));          // overlong
    // Would decode to U+D800, the first of the surrogates, which UTF-8 may not encode.
    EXPECT_FALSE(valid("\xED\xA0\x80"));      // surrogate
    // Would decode to U+110000, one past the last code point.
    EXPECT_FALSE(valid("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(valid("12345678\x80"));      // stray continuation after an ASCII run
}

}  // namespace
}  // namespace nuvrel_core::app
