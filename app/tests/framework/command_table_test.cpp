/*
 * Checks the path of a page's call: the name is matched, the JSON arguments are converted to the
 * handler's parameter types, the handler runs on a worker pool or on the calling thread, and one
 * reply comes back. A ReplyBox catches that reply, and dispatch returns false when the name is
 * unknown. Ordered commands add a queue for each key value, kept in the CallLanes object attached
 * to the call. Handlers run on pool threads while the test goes on, so what they share is atomic,
 * guarded by a mutex, or read once the replies are in.
 */
#include "framework/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <map>
#include <numeric>
#include <thread>

#include "../../../core/tests/support/eventually.hpp"
#include "framework/embedded_assets.hpp"
#include "framework/page_message.hpp"
#include "json/reader.hpp"
#include "test_support.hpp"

namespace nuvrel_app_lib {
namespace {

using testing::make_call;
using testing::ReplyBox;
using testing::Workers;
using namespace std::chrono_literals;
using JsonArray = json::JsonArray;

// Texts the page sees from a reply.
std::string error_of(const std::optional<Reply>& r) {
    // A successful reply and no reply at all both give the placeholder, so this text alone does
    // not prove that a call succeeded.
    return r && !r->ok() ? r->error() : "<no error>";
}

// Registers a small set of commands covering each handler shape: plain functions, coroutines, an
// optional argument and a direct command. The call helpers block until the reply is there, so a
// test can look at the counters right after them.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        table.add("get_app_info", {}, [](CommandContext&) -> CommandResult {
            return JsonValue::object({{"version", "0.2.13"}});
        });
        // The keys pair up in order with the handler's parameters after the context, and each
        // parameter's C++ type decides which JSON values are accepted. The body returns the number
        // of bytes so that a test can see what arrived.
        table.add("session_write", {"sessionId", "data"},
                  [this](CommandContext&, std::string, Bytes data) -> Task<CommandResult> {
                      bodies_run++;
                      co_return JsonValue(static_cast<std::uint64_t>(data.size()));
                  });
        // The 16-bit parameters limit cols and rows to 0 through 65535. The body only counts that
        // it ran.
        table.add(
            "session_resize", {"sessionId", "cols", "rows"},
            [this](CommandContext&, std::string, std::uint16_t, std::uint16_t) -> CommandResult {
                bodies_run++;
                return JsonValue();
            });
        // A std::optional parameter makes its key optional. The reply spells out the empty case as
        // a text, so a test can tell it from a number.
        table.add("read_remote_file", {"sessionId", "remotePath", "maxSize"},
                  [](CommandContext&, std::string, std::string path,
                     std::optional<std::uint64_t> max) -> Task<CommandResult> {
                      co_return JsonValue::object(
                          {{"path", path}, {"max", max ? JsonValue(*max) : JsonValue("absent")}});
                  });
        table.add(
            "open_in_browser", {"url"},
            [](CommandContext&, std::string) -> Task<CommandResult> { co_return JsonValue(); });
        // Records its own thread, which the test of direct commands compares with the thread that
        // called dispatch.
        table.add_direct("get_clipboard_files", {}, [this](CommandContext&) -> CommandResult {
            direct_thread = std::this_thread::get_id();
            return JsonValue::array({"/tmp/a"});
        });
    }

    std::optional<Reply> call(const std::string& name, JsonValue args = JsonValue::object()) {
        return call_with(name, PageArgs(std::move(args)));
    }
    // The box lives on this stack frame, so the function waits for the answer before it returns. A
    // refused name gets its failure made here, since nobody would fill the box and the wait would
    // be in vain.
    std::optional<Reply> call_with(const std::string& name, PageArgs args) {
        ReplyBox box;
        auto c = make_call(name, std::move(args), box);
        if (!table.dispatch(c, workers.executor()))
            return Reply::failure("Command " + name + " not found");
        return box.wait();
    }

    Workers workers;
    CommandTable table;
    std::atomic<int> bodies_run{0};
    std::thread::id direct_thread;
};

TEST_F(DispatcherTest, MatchesOnlyTheExactName) {
    auto ok = call("get_app_info");
    ASSERT_TRUE(ok && ok->ok());
    EXPECT_EQ(*ok->value()["version"].as_string(), "0.2.13");

    // Near misses of a 12-byte name: other case, a space at either end, one byte less or more, and
    // get_app_infx, which has the right length and differs only in the last byte, so the length
    // alone cannot settle it.
    for (std::string name : {"GET_APP_INFO", "Get_app_info", "get_app_info ", " get_app_info",
                             "get_app_inf", "get_app_info_", "get-app-info", "get_app_infx", ""}) {
        ReplyBox box;
        auto c = make_call(name, JsonValue::object(), box);
        // The call stays a named variable, since dispatch must not consume what it refuses; the
        // checks below read it afterwards.
        EXPECT_FALSE(table.dispatch(c, workers.executor())) << "'" << name << "'";
        // A refused call is left intact for the framework's own answer.
        EXPECT_EQ(c.command, name);
        EXPECT_FALSE(c.reply.answered());
    }
}

TEST_F(DispatcherTest, RefusesNamesOutsideElevenToTwentySixBytesAtTheLengthTest) {
    CommandTable t;
    // The two ends of the accepted range, 11 and 26 bytes, both included. One byte less or more is
    // refused.
    std::string eleven = "abcdefghijk", twenty_six(26, 'z');
    t.add(eleven, {}, [](CommandContext&) -> CommandResult { return JsonValue(); });
    t.add(twenty_six, {}, [](CommandContext&) -> CommandResult { return JsonValue(); });
    EXPECT_TRUE(t.contains(eleven));
    EXPECT_TRUE(t.contains(twenty_six));
    EXPECT_FALSE(t.contains(eleven.substr(0, 10)));
    EXPECT_FALSE(t.contains(twenty_six + "z"));
    // Such names can never be registered either.
    EXPECT_THROW(t.add(std::string(10, 'a'), {},
                       [](CommandContext&) -> CommandResult { return JsonValue(); }),
                 std::logic_error);
    EXPECT_THROW(t.add(std::string(27, 'a'), {},
                       [](CommandContext&) -> CommandResult { return JsonValue(); }),
                 std::logic_error);
    // This name has 12 bytes, so its length is fine and the capital letter is what gets it
    // refused.
    EXPECT_THROW(
        t.add("Has_capitals", {}, [](CommandContext&) -> CommandResult { return JsonValue(); }),
        std::logic_error);
    // The name was registered above, and a second registration throws instead of replacing the
    // first handler.
    EXPECT_THROW(t.add(eleven, {}, [](CommandContext&) -> CommandResult { return JsonValue(); }),
                 std::logic_error);
}

TEST_F(DispatcherTest, MissingRequiredKeyIsRejectedBeforeTheBodyRuns) {
    // The sessionId is present and valid, so reading moves on and stops at data.
    auto r = call("session_write", JsonValue::object({{"sessionId", "s1"}}));
    EXPECT_EQ(error_of(r),
              "invalid args `data` for command `session_write`: command session_write missing "
              "required key data");
    // Keys are read in order: the first missing one is named.
    r = call("session_write", JsonValue::object());
    EXPECT_EQ(error_of(r),
              "invalid args `sessionId` for command `session_write`: command session_write missing "
              "required key "
              "sessionId");
    // Both replies have arrived by now, so a count of zero shows that the handler was never
    // entered.
    EXPECT_EQ(bodies_run, 0);
}

TEST_F(DispatcherTest, WrongTypeIsRejectedWithTheReadersDescription) {
    // One call for each way to be wrong, with the key that must be blamed: a number given as text,
    // a negative one, 70000 which exceeds 16 bits, a fraction, a number where a text belongs, and
    // null for a key that is not optional.
    struct Case {
        JsonValue args;
        std::string key;
    };
    std::vector<Case> cases = {
        {JsonValue::object({{"sessionId", "s"}, {"cols", "80"}, {"rows", 24}}), "cols"},
        {JsonValue::object({{"sessionId", "s"}, {"cols", -1}, {"rows", 24}}), "cols"},
        {JsonValue::object({{"sessionId", "s"}, {"cols", 70000}, {"rows", 24}}), "cols"},
        {JsonValue::object({{"sessionId", "s"}, {"cols", 2.5}, {"rows", 24}}), "cols"},
        {JsonValue::object({{"sessionId", 7}, {"cols", 80}, {"rows", 24}}), "sessionId"},
        {JsonValue::object({{"sessionId", "s"}, {"cols", 80}, {"rows", nullptr}}), "rows"},
    };
    for (auto& c : cases) {
        auto r = call("session_resize", c.args);
        std::string prefix = "invalid args `" + c.key + "` for command `session_resize`: ";
        std::string text = error_of(r);
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix. What follows it need only be non-empty, as its wording is left to the reader.
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        EXPECT_GT(text.size(), prefix.size()) << "no description: " << text;
    }
    // 256 is one more than a byte can hold, so the whole list is refused and the valid 1 before it
    // does not count.
    auto bytes =
        call("session_write",
             JsonValue::object({{"sessionId", "s"}, {"data", JsonValue::array({1, 256})}}));
    EXPECT_EQ(error_of(bytes).rfind("invalid args `data` for command `session_write`: ", 0), 0u)
        << error_of(bytes);
    EXPECT_EQ(bodies_run, 0);

    // 0 and 255 are the ends of the byte range, and the reply of 2 is the number of bytes the
    // handler received.
    auto good = call("session_write",
                     JsonValue::object({{"sessionId", "s"}, {"data", JsonValue::array({0, 255})}}));
    ASSERT_TRUE(good && good->ok());
    EXPECT_EQ(good->value(), JsonValue(2));
}

// A list of byte values that the transport read as bytes passes the same checks, with the same
// texts, as the same list read as JSON values.
TEST_F(DispatcherTest, BytesReadByTheTransportAnswerAsTheirJsonDoes) {
    // Good lists, lists with a bad element and values that are no list at all. The two routes are
    // compared with each other and not with fixed texts, so a new error wording needs no change
    // here.
    for (const char* data : {"[0,255,10]", "[]", "[1,256]", "[1,-1]", "[1,\"a\"]", "[2.5]",
                             "\"text\"", "null", "{}"}) {
        // The second piece closes both the args object and the message around it.
        const std::string text =
            std::string(R"({"cmd":"session_write","args":{"sessionId":"s","data":)") + data + "}}";
        auto read = read_page_message(text, true);
        ASSERT_TRUE(read) << text;
        auto parsed = json::parse(text);
        ASSERT_TRUE(parsed) << text;
        // This call uses the arguments as the page message reader left them, while the next one
        // uses the same text parsed as ordinary JSON.
        auto as_bytes = call_with("session_write", std::move(read->args));
        auto as_json = call("session_write", (*parsed)["args"]);
        ASSERT_TRUE(as_bytes && as_json) << data;
        EXPECT_EQ(as_bytes->ok(), as_json->ok()) << data;
        EXPECT_EQ(as_bytes->value(), as_json->value()) << data;
        EXPECT_EQ(as_bytes->error(), as_json->error()) << data;
    }
}

TEST_F(DispatcherTest, OptionalKeyAbsentAndNullMeanTheSame) {
    auto absent =
        call("read_remote_file", JsonValue::object({{"sessionId", "s"}, {"remotePath", "/x"}}));
    auto null =
        call("read_remote_file",
             JsonValue::object({{"sessionId", "s"}, {"remotePath", "/x"}, {"maxSize", nullptr}}));
    // The third call shows that a given number does reach the handler, so the equality of the
    // other two is not caused by the key being ignored.
    auto given =
        call("read_remote_file",
             JsonValue::object({{"sessionId", "s"}, {"remotePath", "/x"}, {"maxSize", 10}}));
    ASSERT_TRUE(absent && absent->ok() && null && null->ok() && given && given->ok());
    EXPECT_EQ(absent->value(), null->value());
    EXPECT_EQ(*absent->value()["max"].as_string(), "absent");
    EXPECT_EQ(given->value()["max"], JsonValue(10));
}

TEST_F(DispatcherTest, NoResultResolvesWithNull) {
    auto r = call("open_in_browser", JsonValue::object({{"url", "http://127.0.0.1:3000"}}));
    ASSERT_TRUE(r && r->ok());
    // The reply exists and succeeded, and its value is JSON null, which is not the same as having
    // no reply.
    EXPECT_TRUE(r->value().is_null());
}

TEST_F(DispatcherTest, DirectCommandFinishesOnTheCallingThreadBeforeDispatchReturns) {
    ReplyBox box;
    auto c = make_call("get_clipboard_files", JsonValue::object(), box);
    ASSERT_TRUE(table.dispatch(c, workers.executor()));
    // Counted without waiting: the answer must already be there when dispatch returns. For a
    // command run on the pool this check would be a race.
    EXPECT_EQ(box.count(), 1u);
    EXPECT_EQ(direct_thread, std::this_thread::get_id());
    EXPECT_EQ(table.run_mode("get_clipboard_files"), CommandTable::RunMode::direct);
    EXPECT_EQ(table.run_mode("get_app_info"), CommandTable::RunMode::task);
}

TEST_F(DispatcherTest, ErrorsTravelAsOneTextAndEveryCallGetsOneReply) {
    CommandTable t;
    t.add("failing_command", {}, [](CommandContext&) -> Task<CommandResult> {
        co_return command_error("세션을 찾을 수 없습니다");
    });
    t.add("throwing_command", {}, [](CommandContext&) -> Task<CommandResult> {
        // The co_return below is never reached, but it makes the lambda a coroutine. Without it
        // the exception would leave the handler call itself and not the task.
        throw std::runtime_error("boom");
        co_return JsonValue();
    });
    // The first element names std::pair so that the type of the whole list can be deduced.
    for (auto [name, text] :
         {std::pair{"failing_command", "세션을 찾을 수 없습니다"}, {"throwing_command", "boom"}}) {
        ReplyBox box;
        auto c = make_call(name, JsonValue::object(), box);
        ASSERT_TRUE(t.dispatch(c, workers.executor()));
        EXPECT_EQ(error_of(box.wait()), text);
        // Gives a wrongly sent second reply time to arrive before the count is checked.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(box.count(), 1u);
    }
}

TEST_F(DispatcherTest, SlowTaskDoesNotDelayTheNextDispatch) {
    CommandTable t;
    // The shared future can be copied into the handler, while the test keeps the promise and
    // decides when the slow command may end.
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    t.add("slow_command_x", {}, [released](CommandContext&) -> Task<CommandResult> {
        // Waits without holding a worker: polls a timer until released.
        auto ex = co_await boost::asio::this_coro::executor;
        boost::asio::steady_timer timer(ex);
        // A wait of zero only asks whether the future is ready and does not block the thread.
        // Between two looks the coroutine is suspended on the timer, leaving the worker free for
        // the other command.
        while (released.wait_for(0s) != std::future_status::ready) {
            timer.expires_after(5ms);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        co_return JsonValue("slow");
    });
    t.add("fast_command_x", {}, [](CommandContext&) -> CommandResult { return JsonValue("fast"); });

    ReplyBox slow, fast;
    auto c1 = make_call("slow_command_x", JsonValue::object(), slow);
    auto c2 = make_call("fast_command_x", JsonValue::object(), fast);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(t.dispatch(c1, workers.executor()));
    ASSERT_TRUE(t.dispatch(c2, workers.executor()));
    // Covers both dispatch calls, so neither may wait for the slow handler.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
    auto f = fast.wait();
    ASSERT_TRUE(f && f->ok());
    EXPECT_EQ(*f->value().as_string(), "fast");
    // The fast reply is in while the slow call still has none, so the two really overlapped.
    EXPECT_EQ(slow.count(), 0u);
    // Must happen before the wait below, since the slow handler goes on polling until it is
    // released.
    release->set_value();
    auto s = slow.wait();
    ASSERT_TRUE(s && s->ok());
}

// Calls of one connection for one key run in the order dispatched, however the pool schedules
// them; other keys and other connections do not wait for them; a call without a string key or
// without lanes still runs.
TEST(OrderedCommandsTest, OneConnectionsCallsForOneKeyRunInDispatchOrder) {
    // Several workers are needed for calls to be able to overtake one another at all.
    Workers workers(4);
    CommandTable table;
    // Handlers for different keys may run at the same moment and share the map, so each append is
    // locked.
    std::mutex mutex;
    std::map<std::string, std::vector<std::uint64_t>> seen;
    // The second argument names the key whose value selects the lane; the list after it gives the
    // handler's parameters as for other commands.
    table.add_ordered("session_write", "sessionId", {"sessionId", "data"},
                      [&](CommandContext&, std::string id, Bytes data) -> Task<CommandResult> {
                          // Uneven work, so unordered tasks would overtake one another.
                          if (data.size() % 3 == 0) {
                              // Each payload whose size divides by three pauses for 50
                              // microseconds, so a later call of another size would finish first
                              // if the lane did not hold it back.
                              boost::asio::steady_timer t(co_await boost::asio::this_coro::executor,
                                                          std::chrono::microseconds(50));
                              co_await t.async_wait(boost::asio::use_awaitable);
                          }
                          // Taken after the last suspension, so the mutex is never held while the
                          // coroutine waits and may change threads.
                          std::lock_guard lock(mutex);
                          seen[id].push_back(data.size());
                          co_return JsonValue();
                      });
    auto first = CallLanes::create();
    auto second = CallLanes::create();
    // A payload of call i has i + 1 bytes, so one key gets 1 + 2 + ... + 600 = 180300 bytes, plus
    // one unit of weight per call. If the lane bound came near that sum, calls could be refused
    // and would be absent from the recorded order.
    constexpr std::uint64_t kCalls = 600;
    // Sized once and not changed later, because the pending calls refer to their boxes. Call i of
    // target t answers in box 3 * i + t.
    std::vector<ReplyBox> boxes(3 * kCalls);
    for (std::uint64_t i = 0; i < kCalls; ++i) {
        struct Target {
            std::shared_ptr<CallLanes> lanes;
            const char* session;
        };
        // Sessions a and b share one connection and c has its own, so this covers different keys
        // in one CallLanes object and a separate object.
        const Target targets[] = {{first, "a"}, {first, "b"}, {second, "c"}};
        for (std::size_t t = 0; t < 3; ++t) {
            // The size doubles as a sequence number: the first call carries 1 zero byte and the
            // last one 600.
            auto args = JsonValue::object(
                {{"sessionId", targets[t].session}, {"data", JsonValue(JsonArray(i + 1, 0))}});
            auto c = make_call("session_write", std::move(args), boxes[3 * i + t]);
            c.lanes = targets[t].lanes;
            ASSERT_TRUE(table.dispatch(c, workers.executor()));
        }
    }
    for (auto& box : boxes)
        ASSERT_TRUE(box.wait(10s));
    // Filled with 1 to 600, the sizes in the order they were sent.
    std::vector<std::uint64_t> in_order(kCalls);
    std::iota(in_order.begin(), in_order.end(), 1);
    for (const char* key : {"a", "b", "c"}) {
        SCOPED_TRACE(key);
        // Each handler appends before it replies and all replies have been received, so the map
        // can be read here without the lock.
        EXPECT_EQ(seen[key], in_order);
    }
    // A call leaves its lane just after its reply went out.
    EXPECT_TRUE(nuvrel_test_support::eventually([&] { return first->pending() == 0; }, 5s))
        << first->pending() << " calls still in their lanes";

    // Argument errors and calls from outside a connection are answered as ever.
    struct Case {
        JsonValue args;
        bool with_lanes;
        std::string error;
    };
    // Expected errors are compared as prefixes, so the first case leaves the type description
    // open. A sessionId that is a number or absent gives no key to order by, yet the call is
    // answered with the usual argument error. The last case has no lanes and still succeeds.
    const Case cases[] = {
        {JsonValue::object({{"sessionId", 7}, {"data", JsonArray{}}}), true,
         "invalid args `sessionId` for command `session_write`: "},
        {JsonValue::object({{"data", JsonArray{}}}), true,
         "invalid args `sessionId` for command `session_write`: command session_write missing "
         "required key sessionId"},
        {JsonValue::object({{"sessionId", "d"}, {"data", JsonArray{}}}), false, "<no error>"},
    };
    for (const auto& c : cases) {
        ReplyBox box;
        auto call = make_call("session_write", c.args, box);
        if (c.with_lanes) call.lanes = first;
        ASSERT_TRUE(table.dispatch(call, workers.executor()));
        EXPECT_EQ(error_of(box.wait()).rfind(c.error, 0), 0u) << error_of(box.wait());
    }
}

// A lane that is busy takes no call beyond its weight; an idle one takes any call.
TEST(OrderedCommandsTest, ABusyLaneRefusesWhatIsOverItsBound) {
    // The blocking handler below occupies one worker completely, so a second one is needed for
    // other work to go on.
    Workers workers(2);
    CommandTable table;
    std::promise<void> release;
    auto released = release.get_future().share();
    table.add_ordered("session_write", "sessionId", {"sessionId", "data"},
                      [released](CommandContext&, std::string, Bytes data) -> CommandResult {
                          // An empty payload blocks its worker until the test lets go, which keeps
                          // the lane busy. Once the promise is set, the future stays ready.
                          if (data.empty()) released.wait();
                          return JsonValue(static_cast<std::uint64_t>(data.size()));
                      });
    auto lanes = CallLanes::create();
    // All calls use the same session and the same lanes, so they compete for a single lane, and
    // the size alone decides their weight.
    auto send = [&](std::size_t size, ReplyBox& box) {
        auto c =
            make_call("session_write",
                      JsonValue::object({{"sessionId", "s"}, {"data", JsonArray(size, 1)}}), box);
        c.lanes = lanes;
        table.dispatch(c, workers.executor());
    };
    ReplyBox blocker, big, refused, small;
    // The order of these four calls matters: the lane must be busy before the bound applies, and
    // the big call must be waiting before the next one can exceed it.
    send(0, blocker);                       // holds the lane
    send(CallLanes::kLaneWeight - 3, big);  // weighs one more than its bytes
    send(CallLanes::kLaneWeight / 2, refused);
    // With one unit on top of its bytes this call weighs 2 and the big one kLaneWeight - 2,
    // together exactly the bound. It fits only if the refused call before it left no weight
    // behind.
    send(1, small);
    // Read before the release, so the refusal must come at once and not wait for the lane to move.
    EXPECT_EQ(error_of(refused.wait()),
              "command session_write refused: too many calls waiting for sessionId");
    release.set_value();
    auto r = big.wait(10s);
    ASSERT_TRUE(r && r->ok());
    EXPECT_EQ(r->value().as_u64(), CallLanes::kLaneWeight - 3);
    ASSERT_TRUE(small.wait(10s) && small.wait()->ok());

    // Idle again: a call over the whole bound is still taken.
    ReplyBox huge;
    send(CallLanes::kLaneWeight + 5, huge);
    ASSERT_TRUE(huge.wait(10s) && huge.wait()->ok());
}

// The responder dies unanswered at the end of the inner scope, and that alone must produce a
// failure. A call whose handler loses its responder thus still gets its one reply.
TEST(ResponderTest, DroppedWithoutAnswerRejectsOnce) {
    ReplyBox box;
    { Responder r = box.responder(); }
    auto reply = box.wait();
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok());
    EXPECT_EQ(box.count(), 1u);
}

}  // namespace
}  // namespace nuvrel_app_lib
