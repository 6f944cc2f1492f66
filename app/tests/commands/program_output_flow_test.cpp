// Output flow through the real program in serve mode, with page connections of our own: a page
// that stops reading does not hold back another page's flood or its Ctrl+C, and sessions that
// close while watched leave nothing behind.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "served_program.hpp"

namespace nuvrel_app_lib {
namespace {

namespace beast = boost::beast;
using nuvrel_core::json::JsonValue;
using testing::byte_array;
using testing::ServedProgram;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;

// Under a sanitizer the program keeps freed memory aside and shadow memory of its own: its
// resident size says nothing about what it holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentTellsWhatIsHeld = false;
#else
constexpr bool kResidentTellsWhatIsHeld = true;
#endif

// The program's resident memory, in bytes (0 once it is gone).
std::size_t resident(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    char line[256];
    std::size_t kib = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtoull(line + 6, nullptr, 10);
    }
    std::fclose(f);
    return kib * 1024;
}

// One page connection that reads raw output frames: it counts each session's output, keeps its
// last stretch to look for a marker, and reports every frame taken, as a page's emulator does.
class OutputPage {
public:
    explicit OutputPage(const ServedProgram& program) : ws_(io_) {
        beast::error_code ec;
        beast::get_lowest_layer(ws_).connect(
            boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                           program.port()),
            ec);
        const std::string host = "127.0.0.1:" + std::to_string(program.port());
        ws_.set_option(
            beast::websocket::stream_base::decorator([host](beast::websocket::request_type& req) {
                req.set(beast::http::field::origin, "http://" + host);
            }));
        if (!ec) ws_.handshake(host, "/ipc?secret=" + program.secret() + "&label=main", ec);
        connected_ = !ec;
    }

    bool connected() const { return connected_; }

    std::optional<JsonValue> call(const std::string& command, JsonValue args) {
        const std::int64_t id = next_id_++;
        send(JsonValue::object(
            {{"id", JsonValue(id)}, {"cmd", JsonValue(command)}, {"args", std::move(args)}}));
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (auto text = next_message(deadline)) {
            if (text->empty()) continue;
            auto message = nuvrel_core::json::parse(*text);
            const JsonValue* got = message ? message->get("id") : nullptr;
            if (got && got->as_i64() == id) return std::move(*message);
        }
        return std::nullopt;
    }

    std::string open_shell() {
        auto created = call(
            "create_local_session",
            JsonValue::object(
                {{"request",
                  JsonValue::object({{"cols", 80}, {"rows", 24}, {"shell_path", "/bin/bash"}})}}));
        const JsonValue* ok = created ? created->get("ok") : nullptr;
        return ok && ok->as_string() ? *ok->as_string() : std::string();
    }

    void type(const std::string& session, std::string_view text) {
        send(JsonValue::object(
            {{"id", JsonValue(next_id_++)},
             {"cmd", JsonValue("session_write")},
             {"args", JsonValue::object({{"sessionId", session}, {"data", byte_array(text)}})}}));
    }

    void watch(const std::string& session) {
        send(JsonValue::object({{"output", JsonValue("watch")}, {"session_id", session}}));
    }

    // Reads until the session's output has grown by `bytes` and, when given, `marker` has
    // come after that point; false at the deadline.
    bool read_output(const std::string& session, std::uint64_t bytes, std::string_view marker,
                     std::chrono::seconds limit) {
        const std::uint64_t until = got_[session] + bytes;
        seen_.clear();
        const auto deadline = Clock::now() + limit;
        while (got_[session] < until || (!marker.empty() && seen_.find(marker) == seen_.npos)) {
            if (!next_message(deadline, &session)) return false;
        }
        return true;
    }

    std::uint64_t output_of(const std::string& session) { return got_[session]; }

private:
    void send(const JsonValue& message) {
        ws_.text(true);
        ws_.write(boost::asio::buffer(nuvrel_core::json::to_string(message)));
    }

    // The next message: a text, or (as an empty text) an output frame, which is counted and
    // reported taken (the last output of `watched` is kept for its marker).
    std::optional<std::string> next_message(Clock::time_point deadline,
                                            const std::string* watched = nullptr) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return std::nullopt;
        // A plain read: a stalled program ends it at the deadline with an error.
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        const timeval limit{static_cast<time_t>(us / 1'000'000),
                            static_cast<suseconds_t>(us % 1'000'000)};
        ::setsockopt(beast::get_lowest_layer(ws_).socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO,
                     &limit, sizeof limit);
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec) return std::nullopt;
        std::string frame = beast::buffers_to_string(buffer.data());
        if (!ws_.got_binary()) return frame;
        if (frame.size() < 2 || frame[0] != 1) return std::string();
        const std::size_t id_end = 2 + static_cast<unsigned char>(frame[1]);
        const std::string session = frame.substr(2, id_end - 2);
        const std::size_t size = frame.size() - id_end;
        got_[session] += size;
        if (watched && session == *watched) {
            seen_.append(frame, id_end);
            if (seen_.size() > 4096) seen_.erase(0, seen_.size() - 4096);
        }
        send(JsonValue::object({{"output", JsonValue("consumed")},
                                {"session_id", session},
                                {"bytes", JsonValue(static_cast<std::uint64_t>(size))}}));
        return std::string();
    }

    boost::asio::io_context io_;
    beast::websocket::stream<beast::tcp_stream> ws_;
    bool connected_ = false;
    std::int64_t next_id_ = 1;
    std::map<std::string, std::uint64_t> got_;
    std::string seen_;  // the last output of the session being read
};

TEST(ProgramOutputFlow, APageThatStopsReadingHoldsBackNeitherAnotherPagesFloodNorItsCtrlC) {
    ServedProgram program;
    ASSERT_TRUE(program.serving());
    OutputPage reading(program);
    OutputPage frozen(program);
    ASSERT_TRUE(reading.connected() && frozen.connected());
    const std::string sid = reading.open_shell();
    ASSERT_FALSE(sid.empty());
    reading.watch(sid);
    frozen.watch(sid);  // and never reads again
    reading.type(sid, "echo READY$((1+1))\n");
    ASSERT_TRUE(reading.read_output(sid, 0, "READY2", std::chrono::seconds(30)));

    const std::size_t before = resident(program.pid());
    reading.type(sid, "yes\n");
    // Far more than any window: a page that reads nothing would have stopped it at one.
    ASSERT_TRUE(reading.read_output(sid, 96 * kMiB, "", std::chrono::seconds(120)))
        << reading.output_of(sid) << " bytes shown";
    const std::size_t during = resident(program.pid());
    RecordProperty("resident_mib_before_flood", std::to_string(before / kMiB));
    RecordProperty("resident_mib_after_96_mib", std::to_string(during / kMiB));
    reading.type(sid, "\x03");
    reading.type(sid, "echo DONE$((2+2))\n");
    EXPECT_TRUE(reading.read_output(sid, 0, "DONE4", std::chrono::seconds(30)))
        << "no answer after Ctrl+C";
    // What waits for the page that does not read is bounded by its window.
    if (kResidentTellsWhatIsHeld) {
        EXPECT_LT(during, before + 48 * kMiB) << before << " -> " << during;
    }
}

TEST(ProgramOutputFlow, SessionsClosedWhileWatchedLeaveNothingBehind) {
    ServedProgram program;
    ASSERT_TRUE(program.serving());
    OutputPage page(program);
    ASSERT_TRUE(page.connected());
    // Each session fills its tail before it is closed, watched, without an unwatch.
    const auto cycle = [&] {
        const std::string sid = page.open_shell();
        if (sid.empty()) return false;
        page.watch(sid);
        page.type(sid, "printf '%*s' 300000 ''; echo DONE$((2+2))\n");
        if (!page.read_output(sid, 300'000, "DONE4", std::chrono::seconds(30))) return false;
        auto closed = page.call("close_session", JsonValue::object({{"sessionId", sid}}));
        return closed && closed->get("ok");
    };
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(cycle()) << i;
    const std::size_t before = resident(program.pid());
    for (int i = 20; i < 500; ++i)
        ASSERT_TRUE(cycle()) << i;
    const std::size_t after = resident(program.pid());
    RecordProperty("resident_mib_after_20", std::to_string(before / kMiB));
    RecordProperty("resident_mib_after_500", std::to_string(after / kMiB));
    // A quarter of a MiB per session kept would be 120 MiB; the allocator's pools of a loaded
    // machine, whose threads take turns less evenly, account for up to about 17 MiB.
    if (kResidentTellsWhatIsHeld) {
        EXPECT_LT(after, before + 32 * kMiB) << before << " -> " << after;
    }
}

}  // namespace
}  // namespace nuvrel_app_lib
