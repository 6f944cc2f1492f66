/*
 * Checks how core events turn into named JSON payloads for the pages, and how the event bus hands
 * events to its receivers. A table pairs each sample event with its expected name and payload
 * tree, and the tree is serialized and compared as text, so key order and number format count as
 * well. The bus tests publish first and read afterwards, mostly without waiting, which makes
 * delivery, loss and backlog predictable. Where a receive or a wake-up has to be awaited, a helper
 * runs the coroutine to its end on a small runtime.
 */
#include "bus/core_event.hpp"
#include "bus/event_bus.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "json/writer.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_core::bus {
namespace {

using json::JsonValue;

// The name is what the page listens for, and several events may share one, so it also serves as
// the trace label when a row fails.
struct Case {
    CoreEvent event;
    const char* name;
    JsonValue payload;  // a tree: written with sorted keys, like the fast payload writer must
};

// Output bytes travel as an array of numbers, not as a string, so values that are not valid text
// survive. The sample holds a 0 and a 255 for that reason.
JsonValue bytes_value(std::initializer_list<int> bytes) {
    JsonValue array = JsonValue::array();
    for (int b : bytes)
        array.push_back(b);
    return array;
}

std::vector<Case> cases() {
    // The keys are deliberately out of order and one value contains quotes, so the nested object
    // checks sorting and escaping below the top level too.
    const JsonValue params = JsonValue::object(
        {{"path", "/tmp/x \"q\""}, {"n", 3}, {"list", JsonValue::array({1, "a"})}});
    // Rows that look alike differ in an edge case. NaN and infinity have no JSON form and become
    // null. An absent label, data or session_id is written as null, while an approval without a
    // server leaves that key out altogether. A session error goes out under the status name with
    // "Error: " in front, even when its text is empty.
    return {
        {event::SessionOutput{"s1", SharedBytes(Bytes{27, 91, 109, 0, 255})}, "session:output",
         JsonValue::object({{"session_id", "s1"}, {"data", bytes_value({27, 91, 109, 0, 255})}})},
        {event::SessionOutput{"s1", SharedBytes()}, "session:output",
         JsonValue::object({{"session_id", "s1"}, {"data", JsonValue::array()}})},
        {event::SessionStatus{"s1", "Exited (code: 0)"}, "session:status",
         JsonValue::object({{"session_id", "s1"}, {"status", "Exited (code: 0)"}})},
        {event::SessionError{"s1", "연결 끊김"}, "session:status",
         JsonValue::object({{"session_id", "s1"}, {"status", "Error: 연결 끊김"}})},
        {event::SessionError{"s1", ""}, "session:status",
         JsonValue::object({{"session_id", "s1"}, {"status", "Error: "}})},
        {event::TransferProgress{"t1", "s1", 512, 1024, 50.0}, "transfer:progress",
         JsonValue::object({{"transfer_id", "t1"},
                            {"session_id", "s1"},
                            {"bytes_sent", 512},
                            {"total_bytes", 1024},
                            {"percentage", 50.0}})},
        {event::TransferProgress{"t1", "s1", 0, 0, std::nan("")}, "transfer:progress",
         JsonValue::object({{"transfer_id", "t1"},
                            {"session_id", "s1"},
                            {"bytes_sent", 0},
                            {"total_bytes", 0},
                            {"percentage", nullptr}})},
        {event::TransferProgress{"t1", "s1", 1, 0, std::numeric_limits<double>::infinity()},
         "transfer:progress",
         JsonValue::object({{"transfer_id", "t1"},
                            {"session_id", "s1"},
                            {"bytes_sent", 1},
                            {"total_bytes", 0},
                            {"percentage", nullptr}})},
        {event::TransferCompleted{"t1", "s1", "/tmp/a", "a"}, "transfer:completed",
         JsonValue::object({{"transfer_id", "t1"},
                            {"session_id", "s1"},
                            {"remote_path", "/tmp/a"},
                            {"filename", "a"}})},
        {event::TransferFailed{"t1", "s1", "boom"}, "transfer:failed",
         JsonValue::object({{"transfer_id", "t1"}, {"session_id", "s1"}, {"error", "boom"}})},
        {event::ForwardCreated{"f1", "s1", 8080, "localhost", 3000, "http://localhost:8080"},
         "forward:created",
         JsonValue::object({{"forward_id", "f1"},
                            {"session_id", "s1"},
                            {"local_port", 8080},
                            {"remote_host", "localhost"},
                            {"remote_port", 3000},
                            {"suggested_url", "http://localhost:8080"}})},
        {event::ForwardError{"f1", "s1", "bind"}, "forward:error",
         JsonValue::object({{"forward_id", "f1"}, {"session_id", "s1"}, {"error", "bind"}})},
        {event::ForwardClosed{"f1", "s1"}, "forward:closed",
         JsonValue::object({{"forward_id", "f1"}, {"session_id", "s1"}})},
        {event::AgentApprovalRequired{"r1", "mcp-relay", "tool.call:x", params},
         "agent:approval_required",
         JsonValue::object({{"request_id", "r1"},
                            {"session_id", "mcp-relay"},
                            {"capability", "tool.call:x"},
                            {"params", params}})},
        {event::AgentApprovalRequired{"r1", "s1", "tool.call:x", params, "Everything"},
         "agent:approval_required",
         JsonValue::object({{"request_id", "r1"},
                            {"session_id", "s1"},
                            {"capability", "tool.call:x"},
                            {"params", params},
                            {"server", "Everything"}})},
        {event::AgentCompleted{"r1", "s1", "c", std::nullopt}, "agent:completed",
         JsonValue::object(
             {{"request_id", "r1"}, {"session_id", "s1"}, {"capability", "c"}, {"data", nullptr}})},
        {event::AgentCompleted{"r1", "s1", "c", params}, "agent:completed",
         JsonValue::object(
             {{"request_id", "r1"}, {"session_id", "s1"}, {"capability", "c"}, {"data", params}})},
        {event::AgentDenied{"r1", "s1", "c"}, "agent:denied",
         JsonValue::object({{"request_id", "r1"}, {"session_id", "s1"}, {"capability", "c"}})},
        {event::AgentFailed{"r1", "s1", "c", "e"}, "agent:failed",
         JsonValue::object(
             {{"request_id", "r1"}, {"session_id", "s1"}, {"capability", "c"}, {"error", "e"}})},
        {event::PortDetected{"s1", "127.0.0.1", 5173, "http", std::nullopt}, "port:detected",
         JsonValue::object({{"session_id", "s1"},
                            {"host", "127.0.0.1"},
                            {"port", 5173},
                            {"scheme", "http"},
                            {"label", nullptr}})},
        {event::PortDetected{"s1", "127.0.0.1", 5173, "http", "Vite"}, "port:detected",
         JsonValue::object({{"session_id", "s1"},
                            {"host", "127.0.0.1"},
                            {"port", 5173},
                            {"scheme", "http"},
                            {"label", "Vite"}})},
        {event::DownloadCompleted{"t1", "s1", "/home/u/a", "a"}, "download:completed",
         JsonValue::object({{"transfer_id", "t1"},
                            {"session_id", "s1"},
                            {"local_path", "/home/u/a"},
                            {"filename", "a"}})},
        {event::DownloadFailed{"t1", "s1", "e"}, "download:failed",
         JsonValue::object({{"transfer_id", "t1"}, {"session_id", "s1"}, {"error", "e"}})},
        {event::McpServerStarted{"m1", "System Tools", 7}, "mcp:server_started",
         JsonValue::object(
             {{"server_id", "m1"}, {"server_name", "System Tools"}, {"tools_count", 7}})},
        {event::McpServerStopped{"m1"}, "mcp:server_stopped",
         JsonValue::object({{"server_id", "m1"}})},
        {event::McpServerError{"m1", "e"}, "mcp:server_error",
         JsonValue::object({{"server_id", "m1"}, {"error", "e"}})},
        {event::McpToolCalled{"m1", "t", std::nullopt}, "mcp:tool_called",
         JsonValue::object({{"server_id", "m1"}, {"tool_name", "t"}, {"session_id", nullptr}})},
        {event::McpToolResult{"m1", "t", true, "s1"}, "mcp:tool_result",
         JsonValue::object(
             {{"server_id", "m1"}, {"tool_name", "t"}, {"is_error", true}, {"session_id", "s1"}})},
    };
}

TEST(PageEvents, NamesAndPayloads) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        auto page = to_page_event(c.event);
        // An assert and not an expect, because the lines after it dereference the optional.
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(page->name, c.name);
        EXPECT_EQ(page->payload, json::to_string(c.payload));
    }
}

TEST(PageEvents, SessionFilterFieldsAndUnnamedVariants) {
    EXPECT_EQ(event_session_id(event::TransferFailed{"t", "s9", "e"}), "s9");
    // The event does carry s9, but it must not be picked up by session filtering, so the lookup
    // gives an empty string.
    EXPECT_EQ(event_session_id(event::McpToolCalled{"m", "t", "s9"}), "");  // payload only
    EXPECT_TRUE(is_session_event(event::DownloadFailed{}));
    EXPECT_FALSE(is_session_event(event::McpServerStarted{}));
    EXPECT_TRUE(is_mcp_event(event::McpToolResult{}));
    EXPECT_FALSE(is_mcp_event(event::OAuthConnected{}));
    // Each element is wrapped in CoreEvent because a braced list in a range-for needs a single
    // element type. These events have no page name, and both functions must agree on that.
    for (CoreEvent e : {CoreEvent(event::OAuthConnected{"google", "a@b"}),
                        CoreEvent(event::OAuthDisconnected{"google"}),
                        CoreEvent(event::OAuthError{"google", "e"})}) {
        EXPECT_FALSE(to_page_event(e).has_value());
        EXPECT_FALSE(page_event_name(e).has_value());
    }
}

// Runs a task to its end on a one-thread runtime.
template <class T>
T run(runtime::Task<T> task) {
    // The runtime lives just for this call and block_on returns when the task is done, so whatever
    // the task refers to need only outlive the call.
    runtime::Runtime rt(1);
    return rt.block_on(std::move(task));
}

TEST(EventBus, DeliveryToCurrentReceiversOnly) {
    EventBus bus;
    // The return value is the number of receivers reached. An event published to nobody is not
    // stored, so the receiver made next does not find it.
    EXPECT_EQ(bus.publish(event::AgentDenied{"r", "mcp-relay", "c"}),
              0u);  // nobody listens: dropped
    auto early = bus.subscribe();
    EXPECT_EQ(bus.publish(event::SessionStatus{"s", "Running"}), 1u);
    auto late = bus.subscribe();
    bus.publish(event::SessionStatus{"s", "Closed"});

    // The early receiver also holds "Closed" at this point, and events come out in the order they
    // were published, so the first read must give "Running".
    auto a = early.try_receive();
    ASSERT_EQ(a.status, runtime::RecvStatus::Value);
    EXPECT_EQ(std::get<event::SessionStatus>(*a.value).status, "Running");
    auto b = late.try_receive();
    ASSERT_EQ(b.status, runtime::RecvStatus::Value);
    EXPECT_EQ(std::get<event::SessionStatus>(*b.value).status, "Closed");  // never saw "Running"
    EXPECT_EQ(late.try_receive().status, runtime::RecvStatus::Empty);
}

TEST(EventBus, LaggedReceiverLearnsHowManyItLost) {
    EventBus bus;
    auto rx = bus.subscribe();
    // Nothing is read during the loop, so the bus overruns its capacity. Each payload is its own
    // index, which tells later exactly which event survived.
    for (int i = 0; i < 300; ++i)
        bus.publish(event::SessionOutput{"s", SharedBytes(std::to_string(i))});
    // The coroutine reaches rx through the closure object, which lives until the end of this full
    // expression. That is long enough because run returns only after the task has finished.
    auto result = run([&]() -> runtime::Task<std::pair<EventBus::Item, EventBus::Item>> {
        auto first = co_await rx.receive();
        auto second = co_await rx.receive();
        co_return std::make_pair(std::move(first), std::move(second));
    }());
    ASSERT_EQ(result.first.status, runtime::RecvStatus::Lagged);
    // The first receive reports the loss and carries no event; the second continues with the
    // oldest one held. With 256 places, 300 - 256 = 44 events are gone, numbers 0 to 43, so "44"
    // comes next.
    EXPECT_EQ(result.first.missed, 300u - EventBus::kCapacity);
    ASSERT_EQ(result.second.status, runtime::RecvStatus::Value);
    EXPECT_EQ(std::get<event::SessionOutput>(*result.second.value).data.text(),
              "44");  // oldest still held
}

TEST(EventBus, CopiesShareNoMutableState) {
    EventBus bus;
    auto one = bus.subscribe();
    auto two = bus.subscribe();
    bus.publish(event::AgentApprovalRequired{"r", "s", "c", JsonValue::object({{"k", 1}})});
    auto a = one.try_receive();
    auto b = two.try_receive();
    // Changes one receiver's copy in place. If both copies shared the same JSON tree, the other
    // receiver would read 2 instead of 1.
    std::get<event::AgentApprovalRequired>(*a.value).params["k"] = 2;
    EXPECT_EQ(std::get<event::AgentApprovalRequired>(*b.value).params["k"].as_u64(), 1u);
}

TEST(EventBus, AGatedSessionWaitsForItsOwnForwarderAloneUntilItTakesItsOutput) {
    EventBus bus;
    auto rx = bus.subscribe();
    EventBus::pace_output(rx);
    const std::string chunk(16 * 1024, 'x');
    // Shared ownership lets the bus and the test both hold the notifier. It is unregistered at the
    // end with the same pointer.
    auto wake = std::make_shared<runtime::Notify>();
    bus.watch_output_room(wake);
    // Held in an optional so that the gate can be destroyed in the middle of the test, which
    // stands for a forwarder going away.
    std::optional<EventBus::Gate> gate = bus.gate_output("held");
    // Stops at the first chunk that reaches the limit, so the backlog is at the limit or past it
    // by less than one chunk. Taking a single chunk back is therefore enough to fall below it.
    for (std::size_t sent = 0; sent < OutputBacklog::kLimit; sent += chunk.size())
        bus.publish(event::SessionOutput{"held", SharedBytes(std::string_view(chunk))});
    // The receiver has read nothing yet; only the gated session is past its backlog.
    EXPECT_FALSE(bus.output_room("held"));
    EXPECT_TRUE(bus.output_room("other"));
    bus.publish(event::SessionOutput{"other", SharedBytes(std::string_view(chunk))});
    EXPECT_TRUE(bus.output_room("other")) << "an ungated session is never counted";

    // Room comes back through the gate alone: rx has still not read an event, so what the receiver
    // holds does not decide it.
    gate->taken(chunk.size());  // its forwarder handed one chunk to the pages
    EXPECT_TRUE(bus.output_room("held"));
    // The wake-up happened before anyone waited for it, so the notifier has to remember it.
    // Otherwise this wait would not end.
    EXPECT_TRUE(run([&]() -> runtime::Task<bool> {
        co_await wake->notified();  // woken when it fell below the limit
        co_return true;
    }()));

    // One more chunk brings the backlog to where it was after the loop, so the session is full
    // again before the gate is dropped.
    bus.publish(event::SessionOutput{"held", SharedBytes(std::string_view(chunk))});
    EXPECT_FALSE(bus.output_room("held"));
    gate.reset();  // the forwarder is gone: its session no longer waits for it
    EXPECT_TRUE(bus.output_room("held"));
    bus.unwatch_output_room(wake);
}

}  // namespace
}  // namespace nuvrel_core::bus
