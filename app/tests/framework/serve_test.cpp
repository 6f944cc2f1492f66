// Serve mode against a real client on loopback: Host/Origin/secret checks, the static files
// with their policy, the WebSocket wire format, and the size caps.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "../../../core/tests/support/accepted_socket.hpp"
#include "../../../core/tests/support/eventually.hpp"
#include "framework/command_table.hpp"
#include "framework/embedded_assets.hpp"
#include "framework/headless_backend.hpp"
#include "framework/serve_transport.hpp"
#include "json/reader.hpp"
#include "test_support.hpp"

namespace nuvrel_app_lib {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Keeps the lane of the page whose message reached it (its later messages wait behind it)
// until it is let go, or for at most 30 s.
class LaneHold {
public:
    void hold() {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        let_go_in_time_ = changed_.wait_for(lock, 30s, [&] { return let_go_; });
    }
    bool wait_until_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return held_; });
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        let_go_ = true;
        changed_.notify_all();
    }
    bool let_go_in_time() {
        std::lock_guard lock(mutex_);
        return let_go_in_time_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool let_go_ = false;
    bool let_go_in_time_ = false;
};

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        table.add("get_app_info", {}, [](CommandContext&) -> CommandResult {
            return JsonValue::object({{"version", "0.2.13"}});
        });
        // A reply of `size` copies of `fill`: one page's bytes, recognisable as its own.
        table.add("fill_reply_text", {"size", "fill"},
                  [](CommandContext&, std::uint64_t size, std::string fill) -> CommandResult {
                      return JsonValue(std::string(size, fill.empty() ? '?' : fill[0]));
                  });
        // Runs on the lane that took the message apart, as the parse did.
        table.add_direct("hold_page_lane", {}, [this](CommandContext&) -> CommandResult {
            lane_hold.hold();
            return JsonValue::object({{"version", "0.2.13"}});
        });
        auto backend = std::make_unique<HeadlessBackend>();
        headless = backend.get();
        Builder builder;
        builder.invoke_handler(
            [this](PageCall& c) { return table.dispatch(c, workers.executor()); });
        builder.window_backend(std::move(backend)).executor(workers.executor());
        auto built = builder.build(build_app_context(embedded_assets()));
        ASSERT_TRUE(built) << built.error();
        app = std::move(*built);
        transport =
            std::make_unique<ServeTransport>(*app, *headless, 0, [this](const std::string& line) {
                std::lock_guard lock(lines_mutex);
                lines.push_back(line);
            });
        port = transport->start();
        ASSERT_TRUE(headless->create_window(app->context().windows[0]));
        own = "127.0.0.1:" + std::to_string(port);
    }
    void TearDown() override {
        if (transport) transport->stop();
    }

    tcp::socket connect() {
        tcp::socket s(io);
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        return s;
    }

    http::response<http::string_body> get(const std::string& target, const std::string& host,
                                          http::verb verb = http::verb::get) {
        beast::tcp_stream stream(connect());
        stream.expires_after(5s);
        http::request<http::string_body> req{verb, target, 11};
        req.set(http::field::host, host);
        req.keep_alive(false);
        http::write(stream, req);
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read(stream, buf, res);
        return res;
    }

    // Status of an upgrade attempt (101 when accepted).
    unsigned upgrade_status(const std::string& target, const std::string& host,
                            const std::string& origin) {
        websocket::stream<beast::tcp_stream> ws(connect());
        beast::get_lowest_layer(ws).expires_after(5s);
        ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
            if (!origin.empty()) req.set(http::field::origin, origin);
        }));
        websocket::response_type res;
        beast::error_code ec;
        ws.handshake(res, host, target, ec);
        return res.result_int();
    }

    using Page = websocket::stream<beast::tcp_stream>;

    // A page connected to the main window; `receive_buffer` shrinks its socket's buffer.
    std::unique_ptr<Page> open_page(int receive_buffer = 0) {
        tcp::socket s(io);
        s.open(tcp::v4());
        if (receive_buffer) s.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        auto page = std::make_unique<Page>(std::move(s));
        beast::get_lowest_layer(*page).expires_after(30s);
        page->set_option(websocket::stream_base::decorator(
            [&](websocket::request_type& req) { req.set(http::field::origin, "http://" + own); }));
        page->handshake(own, ipc(transport->secret()));
        return page;
    }

    static std::string next_text(Page& page) {
        beast::flat_buffer buf;
        page.read(buf);
        return beast::buffers_to_string(buf.data());
    }

    // How a page's socket ended after it sent `frame`: the close code, or -1 for anything else.
    static int close_code_after(Page& page, const std::string& frame, bool binary = false) {
        page.binary(binary);
        page.write(asio::buffer(frame));
        beast::flat_buffer buf;
        beast::error_code ec;
        while (!ec)
            page.read(buf, ec);
        if (ec != websocket::error::closed) return -1;
        return page.reason().code;
    }

    // The status line's code of the answer to a request written as raw text.
    unsigned raw_status(const std::string& request) {
        beast::tcp_stream stream(connect());
        stream.expires_after(5s);
        asio::write(stream, asio::buffer(request));
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        beast::error_code ec;
        http::read(stream, buf, res, ec);
        return ec ? 0 : res.result_int();
    }

    std::string ipc(const std::string& secret, const std::string& label = "") {
        return "/ipc?secret=" + secret + (label.empty() ? "" : "&label=" + label);
    }

    asio::io_context io;
    LaneHold lane_hold;
    testing::Workers workers;
    CommandTable table;
    HeadlessBackend* headless = nullptr;
    std::unique_ptr<App> app;
    std::unique_ptr<ServeTransport> transport;
    std::uint16_t port = 0;
    std::string own;
    std::mutex lines_mutex;
    std::vector<std::string> lines;
};

TEST_F(ServeTest, AnnouncesThePageUrlWithTheSecret) {
    std::lock_guard lock(lines_mutex);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "nuvrel: serving http://" + own + "/#nuvrel-secret=" + transport->secret());
    EXPECT_EQ(transport->secret().size(), 64u);
    EXPECT_EQ(transport->secret().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(ServeTest, MiniWindowsAreAnnouncedWithTheirLabel) {
    WindowConfig mini;
    mini.label = "mini-0e9a5f3c-8f0e-4c55-a8a2-2f3d1b7c9d10";
    mini.url = "src/mini-window.html";
    ASSERT_TRUE(headless->create_window(mini));
    std::lock_guard lock(lines_mutex);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "nuvrel: window " + mini.label + " http://" + own +
                            "/src/mini-window.html?label=" + mini.label +
                            "#nuvrel-secret=" + transport->secret());
}

TEST_F(ServeTest, StaticFilesCarryThePolicyAfterTheHostCheck) {
    auto res = get("/", own);
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
    std::string csp(res["Content-Security-Policy"]);
    EXPECT_NE(csp.find(std::string(embedded_assets().script_hashes[0])), std::string::npos) << csp;
    EXPECT_NE(csp.find("ws://127.0.0.1:" + std::to_string(port)), std::string::npos) << csp;
    EXPECT_NE(res.body().find("<title>Nuvrel</title>"), std::string::npos);

    auto js =
        get(std::string(embedded_assets().assets[0].path), "localhost:" + std::to_string(port));
    EXPECT_EQ(js.result_int(), 200u);

    for (std::string host : {"evil.example:" + std::to_string(port), std::string("127.0.0.1"),
                             "127.0.0.1:" + std::to_string(port + 1), std::string("")}) {
        EXPECT_EQ(get("/", host).result_int(), 403u) << "Host " << host;
    }
    EXPECT_EQ(get("/", own, http::verb::post).result_int(), 405u);
}

// No page of another origin may frame what serve mode serves: pages, files, refusals and the
// WebSocket's answers alike. A page keeps its own policy beside the framing rule, in one header.
TEST_F(ServeTest, EveryResponseForbidsFraming) {
    const std::string no_framing = "frame-ancestors 'none'";
    auto upgrade = [&](const std::string& target) {
        websocket::stream<beast::tcp_stream> ws(connect());
        beast::get_lowest_layer(ws).expires_after(5s);
        ws.set_option(websocket::stream_base::decorator(
            [&](websocket::request_type& req) { req.set(http::field::origin, "http://" + own); }));
        websocket::response_type res;
        beast::error_code ec;
        ws.handshake(res, own, target, ec);
        return res;
    };
    struct Case {
        std::string what;
        http::response_header<> res;
        unsigned status;
    } cases[] = {
        {"page", get("/", own).base(), 200},
        {"script", get(std::string(embedded_assets().assets[0].path), own).base(), 200},
        {"not a file", get("/ipc", own).base(), 404},
        {"foreign Host", get("/", "evil.example:" + std::to_string(port)).base(), 403},
        {"POST", get("/", own, http::verb::post).base(), 405},
        {"WebSocket", upgrade(ipc(transport->secret())).base(), 101},
        {"WebSocket without the secret", upgrade(ipc("")).base(), 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.res.result_int(), c.status);
        EXPECT_EQ(c.res.count("Content-Security-Policy"), 1u);
        EXPECT_EQ(c.res["X-Frame-Options"], "DENY");
        std::string csp(c.res["Content-Security-Policy"]);
        EXPECT_TRUE(csp.ends_with(no_framing)) << csp;
        if (c.what == "page") {
            EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self'")) << csp;
        } else {
            EXPECT_EQ(csp, no_framing);
        }
    }
}

TEST_F(ServeTest, WebSocketNeedsTheSecretOwnOriginOwnHostAndALiveLabel) {
    const std::string secret = transport->secret();
    const std::string origin = "http://" + own;
    std::string wrong = secret;
    wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
    struct Case {
        std::string target, host, origin;
        unsigned status;
    } cases[] = {
        {ipc(secret), own, origin, 101},
        {ipc(secret), "localhost:" + std::to_string(port),
         "http://localhost:" + std::to_string(port), 101},
        {"/ipc", own, origin, 403},
        {ipc(""), own, origin, 403},
        {ipc(wrong), own, origin, 403},
        {ipc(secret.substr(0, 63)), own, origin, 403},
        {ipc(secret), own, "http://evil.example", 403},
        {ipc(secret), own, "", 403},
        {ipc(secret), own, "http://127.0.0.1:1", 403},
        {ipc(secret), "evil.example:" + std::to_string(port), origin, 403},
        {ipc(secret, "mini-unknown"), own, origin, 403},
        {"/other?secret=" + secret, own, origin, 403},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upgrade_status(c.target, c.host, c.origin), c.status)
            << c.target.substr(0, 20) << " host=" << c.host << " origin=" << c.origin;
    }
}

TEST_F(ServeTest, CommandsRepliesAndEventsOverTheWebSocket) {
    websocket::stream<beast::tcp_stream> ws(connect());
    beast::get_lowest_layer(ws).expires_after(10s);
    ws.set_option(websocket::stream_base::decorator(
        [&](websocket::request_type& req) { req.set(http::field::origin, "http://" + own); }));
    ws.handshake(own, ipc(transport->secret()));
    auto read_json = [&] {
        beast::flat_buffer buf;
        ws.read(buf);
        auto v = nuvrel_core::json::parse(beast::buffers_to_string(buf.data()));
        EXPECT_TRUE(v);
        return v ? *v : JsonValue();
    };
    ws.write(asio::buffer(std::string(R"({"id":1,"cmd":"get_app_info","args":{}})")));
    EXPECT_EQ(read_json(),
              JsonValue::object({{"id", 1}, {"ok", JsonValue::object({{"version", "0.2.13"}})}}));
    ws.write(asio::buffer(std::string(R"({"id":2,"cmd":"x"})")));
    EXPECT_EQ(read_json(), JsonValue::object({{"id", 2}, {"error", "Command x not found"}}));
    ws.write(asio::buffer(std::string(R"({"id":3,"cmd":"plugin:window|set_size","args":{}})")));
    EXPECT_EQ(read_json()["error"],
              JsonValue(permission_refusal("plugin:window|set_size", "main")));
    // A key given twice, at any depth, is refused under the call's id; the page stays connected.
    ws.write(asio::buffer(
        std::string(R"({"id":31,"cmd":"get_app_info","args":{"r":{"cols":80,"cols":90}}})")));
    EXPECT_EQ(nuvrel_core::json::to_string(read_json()),
              R"({"error":"invalid message: duplicate field `cols` at line 1 column 59","id":31})");
    ws.write(asio::buffer(std::string(R"({"id":32,"id":33,"cmd":"get_app_info"})")));
    EXPECT_EQ(nuvrel_core::json::to_string(read_json()["error"]),
              R"("invalid message: duplicate field `id` at line 1 column 13")");

    // Events go to every connected page.
    ws.write(asio::buffer(
        std::string(R"({"id":4,"cmd":"plugin:event|listen","args":{"event":"tab:removed"}})")));
    EXPECT_TRUE(read_json()["ok"].is_u64());
    ASSERT_TRUE(app->emit("tab:removed", JsonValue::object({{"tabId", "t"}})));
    EXPECT_EQ(read_json(), JsonValue::object({{"event", "tab:removed"},
                                              {"payload", JsonValue::object({{"tabId", "t"}})}}));
}

TEST_F(ServeTest, AcceptedSocketsSendSmallFramesAtOnce) {
    // Without TCP_NODELAY an output frame that follows a reply waits for the page's delayed
    // ACK (about 40 ms per keystroke). Both kinds of connection: plain HTTP and a page.
    beast::tcp_stream http_conn(connect());
    http_conn.expires_after(5s);
    http::request<http::string_body> req{http::verb::get, "/", 11};
    req.set(http::field::host, own);
    http::write(http_conn, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(http_conn, buf, res);
    ASSERT_EQ(res.result_int(), 200u);
    EXPECT_EQ(nuvrel_test_support::accepted_end_has_no_delay(http_conn.socket().native_handle()),
              std::optional<bool>(true));

    auto page = open_page();
    EXPECT_EQ(nuvrel_test_support::accepted_end_has_no_delay(
                  beast::get_lowest_layer(*page).socket().native_handle()),
              std::optional<bool>(true));
}

TEST_F(ServeTest, WindowEventsReachOnlyThatWindowsPages) {
    WindowConfig mini;
    mini.label = "mini-1";
    mini.url = "src/mini-window.html";
    ASSERT_TRUE(headless->create_window(mini));
    auto open = [&](const std::string& label) {
        auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(connect());
        beast::get_lowest_layer(*ws).expires_after(10s);
        ws->set_option(websocket::stream_base::decorator(
            [&](websocket::request_type& req) { req.set(http::field::origin, "http://" + own); }));
        ws->handshake(own, ipc(transport->secret(), label));
        // A round trip makes sure the server has registered the page.
        ws->write(asio::buffer(std::string(R"({"id":1,"cmd":"get_app_info"})")));
        beast::flat_buffer buf;
        ws->read(buf);
        return ws;
    };
    auto main_page = open("main");
    auto mini_page = open("mini-1");
    ASSERT_TRUE(headless->emit_to_window_pages("mini-1", "nuvrel://focus-changed", "true"));
    EXPECT_FALSE(headless->emit_to_window_pages("mini-404", "nuvrel://focus-changed", "true"));
    ASSERT_TRUE(app->emit("tab:removed", JsonValue::object()));
    auto next = [](websocket::stream<beast::tcp_stream>& ws) {
        beast::flat_buffer buf;
        ws.read(buf);
        return beast::buffers_to_string(buf.data());
    };
    EXPECT_EQ(next(*mini_page), R"({"event":"nuvrel://focus-changed","payload":true})");
    EXPECT_EQ(next(*mini_page), R"({"event":"tab:removed","payload":{}})");
    // The main page sees only the event for every page.
    EXPECT_EQ(next(*main_page), R"({"event":"tab:removed","payload":{}})");
}

TEST_F(ServeTest, OversizedHeadersAreRefused) {
    beast::tcp_stream stream(connect());
    stream.expires_after(5s);
    http::request<http::string_body> req{http::verb::get, "/", 11};
    req.set(http::field::host, own);
    req.set("X-Filler", std::string(16 * 1024, 'a'));
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(stream, buf, res, ec);
    EXPECT_TRUE(ec || res.result_int() == 413u) << res.result_int();
    EXPECT_NE(res.result_int(), 200u);
}

TEST_F(ServeTest, OneHostFieldAndAReadableTargetOrBadRequest) {
    const std::string host = "Host: " + own + "\r\n";
    const std::string p = std::to_string(port);
    struct Case {
        std::string request;
        unsigned status;
    } cases[] = {
        {"GET / HTTP/1.1\r\n" + host + "\r\n", 200},
        {"GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},
        {"GET / HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: evil.example\r\n" + host + "\r\n", 400},
        {"GET / HTTP/1.1\r\n\r\n", 400},
        // Absolute form: the authority has to be ours as well as the Host field.
        {"GET http://" + own + "/ HTTP/1.1\r\n" + host + "\r\n", 200},
        {"GET HTTP://localhost:" + p + "/index.html HTTP/1.1\r\n" + host + "\r\n", 200},
        {"GET http://" + own + "/ipc HTTP/1.1\r\n" + host + "\r\n", 404},
        {"GET http://evil.example:" + p + "/ HTTP/1.1\r\n" + host + "\r\n", 403},
        {"GET http://" + own + "/ HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
        {"GET ftp://" + own + "/ HTTP/1.1\r\n" + host + "\r\n", 400},
        {"OPTIONS * HTTP/1.1\r\n" + host + "\r\n", 400},
        {"GET " + own + " HTTP/1.1\r\n" + host + "\r\n", 400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(raw_status(c.request), c.status) << c.request;
}

TEST_F(ServeTest, AMessageOutsideTheProtocolClosesThePageWithItsCode) {
    struct Case {
        std::string frame;
        bool binary;
        int code;
    } cases[] = {
        {"not json", false, 1007}, {R"({"cmd":"get_app_info","id":"\ud800"})", false, 1007},
        {"[1,2]", false, 1007},    {"\"text\"", false, 1007},
        {"", false, 1007},         {R"({"id":1,"cmd":"get_app_info"})", true, 1003},
    };
    for (const auto& c : cases) {
        auto page = open_page();
        EXPECT_EQ(close_code_after(*page, c.frame, c.binary), c.code) << c.frame;
    }
}

TEST_F(ServeTest, ACallThatDoesNotReadIsAnsweredUnderItsIdAndThePageStays) {
    // Half a surrogate pair is what JSON.stringify makes of half an emoji.
    struct Case {
        std::string frame;
        std::string reply;
    } cases[] = {
        {R"({"id":7,"cmd":"open_in_browser","args":{"url":"a\ud800b"}})",
         R"({"id":7,"error":"invalid message: unexpected end of hex escape at line 1 column 55"})"},
        {R"({"id":8,"cmd":)",
         R"({"id":8,"error":"invalid message: EOF while parsing a value at line 1 column 14"})"},
        {R"({"id":9,"cmd":1})", R"({"id":9,"error":"invalid message: `cmd` must be a string"})"},
    };
    auto page = open_page();
    for (const auto& c : cases) {
        page->write(asio::buffer(c.frame));
        EXPECT_EQ(next_text(*page), c.reply) << c.frame;
    }
    page->write(asio::buffer(std::string(R"({"id":10,"cmd":"get_app_info"})")));
    EXPECT_EQ(next_text(*page), R"({"id":10,"ok":{"version":"0.2.13"}})");
}

TEST_F(ServeTest, PageMessagesAreCappedAtTheLargestFileSave) {
    const std::size_t cap = 48 * 1024 * 1024;
    auto message_of = [](std::size_t size) {
        std::string head = R"({"id":1,"cmd":"get_app_info","args":{"content":")";
        std::string tail = "\"}}";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    auto page = open_page();
    page->write(asio::buffer(message_of(cap)));
    EXPECT_EQ(next_text(*page), R"({"id":1,"ok":{"version":"0.2.13"}})");
    auto over = open_page();
    // 1009: message too big.
    EXPECT_EQ(close_code_after(*over, message_of(cap + 1)), 1009);
}

TEST_F(ServeTest, OnePagesLargeMessageDoesNotHoldUpTheOthers) {
    // About 14 MB of byte values, taken apart on the page's lane, which its command then keeps
    // busy as a long parse would: the other page is answered meanwhile.
    std::string large = R"({"id":1,"cmd":"hold_page_lane","args":{"content":[)";
    for (int i = 0; i < 3'500'000; ++i)
        large += "255,";
    large.back() = ']';
    large += "}}";
    auto slow = open_page();
    auto quick = open_page();
    slow->write(asio::buffer(large));
    ASSERT_TRUE(lane_hold.wait_until_held());
    quick->write(asio::buffer(std::string(R"({"id":2,"cmd":"get_app_info"})")));
    EXPECT_EQ(next_text(*quick), R"({"id":2,"ok":{"version":"0.2.13"}})");
    lane_hold.let_go();
    EXPECT_EQ(next_text(*slow), R"({"id":1,"ok":{"version":"0.2.13"}})");
    EXPECT_TRUE(lane_hold.let_go_in_time()) << "the other page was answered only after the hold";
}

TEST_F(ServeTest, AFrameBeingSentOutlivesAPageThatGoesAway) {
    // The first page asks for 8 MB, cannot take it in at once (a 4 KiB receive buffer) and says
    // goodbye while its reply is still being written: the server forgets the page, the write
    // goes on. Then a second page gets exactly its own bytes.
    constexpr std::size_t kSize = 8 * 1024 * 1024;
    auto fill_request = [](int id, char fill) {
        return R"({"id":)" + std::to_string(id) + R"(,"cmd":"fill_reply_text","args":{"size":)" +
               std::to_string(kSize) + R"(,"fill":")" + std::string(1, fill) + R"("}})";
    };
    auto leaving = open_page(4096);
    leaving->write(asio::buffer(fill_request(1, 'a')));
    // The first bytes are in: far more than the socket buffers hold is still to be written.
    beast::flat_buffer first;
    ASSERT_GT(leaving->read_some(first, 1), 0u);
    // Reads (and drops) the rest of the reply while waiting for the server's close.
    beast::error_code ec;
    leaving->close(websocket::close_code::normal, ec);
    leaving.reset();

    auto other = open_page();
    const std::string expected = R"({"id":2,"ok":")" + std::string(kSize, 'b') + R"("})";
    for (int round = 0; round < 3; ++round) {
        other->write(asio::buffer(fill_request(2, 'b')));
        std::string reply = next_text(*other);
        ASSERT_EQ(reply.size(), expected.size());
        EXPECT_TRUE(reply == expected) << "round " << round;
    }
}

TEST_F(ServeTest, OutputThatWaitsForTheSocketGoesAsOneMessagePerSessionInOrder) {
    // A page that takes its bytes slowly (a 4 KiB receive buffer) is still being written the
    // first, large piece when the next ones come: those of one session that wait together go
    // as one message, and no piece passes another.
    auto page = open_page(4096);
    for (const char* session : {"s", "t"})
        page->write(
            asio::buffer(R"({"output":"watch","session_id":")" + std::string(session) + R"("})"));
    auto& flow = app->output_flow();
    ASSERT_TRUE(nuvrel_test_support::eventually(
        [&] { return flow.window("serve:1", "s") > 0 && flow.window("serve:1", "t") > 0; }));
    const auto publish = [&](std::string_view session, std::string_view text) {
        flow.publish(session, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    };
    const std::string large(8 * 1024 * 1024, 'a');
    publish("s", large);
    for (const auto& [session, text] : std::vector<std::pair<std::string, std::string>>{
             {"s", "s1,"}, {"s", "s2,"}, {"t", "t1,"}, {"t", "t2,"}, {"s", "s3,"}})
        publish(session, text);

    std::vector<std::string> got;
    while (got.size() < 4) {
        beast::flat_buffer buf;
        page->read(buf);
        const std::string frame = beast::buffers_to_string(buf.data());
        ASSERT_TRUE(page->got_binary());
        ASSERT_GE(frame.size(), 3u);
        got.push_back(std::to_string(frame[0]) + " " + frame.substr(2, frame[1]) + ":" +
                      (frame.size() > 64 ? std::to_string(frame.size() - 3) : frame.substr(3)));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1 s:" + std::to_string(large.size()), "1 s:s1,s2,",
                                             "1 t:t1,t2,", "1 s:s3,"}));
}

// Descriptors this process has open.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// In a child process (raw system calls only, after fork): opens `clients` connections to
// `port`, asks for "/" on the first, writes a byte to `connected` and exits 0 once the answer
// starts with a 200.
[[noreturn]] void run_waiting_clients(std::uint16_t port, const std::string& request, int clients,
                                      int connected) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int first = -1;
    for (int i = 0; i < clients; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
        if (first < 0) first = fd;
    }
    if (::write(first, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
        _exit(3);
    if (::write(connected, "c", 1) != 1) _exit(7);
    ::close(connected);
    pollfd p{first, POLLIN, 0};
    if (::poll(&p, 1, 10'000) != 1) _exit(4);
    char head[12] = {};
    if (::read(first, head, sizeof head) < 12) _exit(5);
    _exit(std::string_view(head, sizeof head) == "HTTP/1.1 200" ? 0 : 6);
}

TEST_F(ServeTest, OutOfDescriptorsTheServerPausesAndServesOnceSomeAreFree) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own checks open pipes: with no descriptor left they report false faults.
    GTEST_SKIP() << "needs every descriptor of the process, which the sanitizer runtime uses too";
#endif
    int connected[2];
    ASSERT_EQ(::pipe2(connected, O_CLOEXEC), 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = open_descriptors() + 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // No descriptor left in this process, so the server cannot accept.
    std::vector<int> filler;
    for (;;) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        filler.push_back(fd);
    }
    const std::string request = "GET / HTTP/1.1\r\nHost: " + own + "\r\n\r\n";
    pid_t child = fork();
    if (child == 0) {
        ::close(connected[0]);
        for (int fd : filler)
            ::close(fd);
        run_waiting_clients(port, request, 20, connected[1]);
    }
    ASSERT_GT(child, 0);
    ::close(connected[1]);
    // The clients are connected, waiting in the backlog, when the child says so.
    char said = 0;
    ASSERT_EQ(::read(connected[0], &said, 1), 1);
    ::close(connected[0]);
    const double cpu_before = cpu_seconds();
    std::this_thread::sleep_for(1s);
    const double spent = cpu_seconds() - cpu_before;
    for (int fd : filler)
        ::close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_LT(spent, 0.3) << "seconds of CPU while accept could not get a descriptor";

    // The waiting connections are taken once descriptors are free again.
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A stranger's connection is ended within the header time however it holds on: mid-headers,
// with the headers sent and the body they announce held back, or idle after an answer. The
// longer idle time (30 s) is for answers being written, not for waiting on a stranger.
TEST_F(ServeTest, AStrangerHoldingARequestIsEndedWithinTheHeaderTime) {
    struct Case {
        std::string what, sent;
        bool answered;
    } cases[] = {
        {"half the headers", "GET / HTTP/1.1\r\nHo", false},
        {"the headers without their body",
         "GET / HTTP/1.1\r\nHost: " + own + "\r\nContent-Length: 100\r\n\r\n", false},
        {"idle after an answer", "GET /ipc HTTP/1.1\r\nHost: " + own + "\r\n\r\n", true},
    };
    const auto began = std::chrono::steady_clock::now();
    std::vector<tcp::socket> sockets;
    for (const auto& c : cases) {
        auto& socket = sockets.emplace_back(connect());
        asio::write(socket, asio::buffer(c.sent));
    }
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        beast::tcp_stream stream(std::move(sockets[i]));
        stream.expires_after(25s);
        std::string got;
        beast::error_code ec;
        for (char chunk[4096]; !ec;)
            got.append(chunk, stream.read_some(asio::buffer(chunk), ec));
        EXPECT_EQ(ec, asio::error::eof) << ec.message();
        EXPECT_EQ(got.starts_with("HTTP/1.1 404"), cases[i].answered) << got.substr(0, 40);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
}

// In a child process (raw system calls only, after fork): opens `clients` connections to
// `port`, each with half a request, writes "h" to `held`, then "e" once the server has ended
// every one; keeps its own ends open until `release` ends (or for a minute at most), then
// exits 0.
constexpr int kMostHeld = 4096;
[[noreturn]] void hold_half_sent(std::uint16_t port, int clients, int held, int release) {
    static pollfd watched[kMostHeld + 1];
    if (clients > kMostHeld) _exit(4);
    rlimit all{};
    if (::getrlimit(RLIMIT_NOFILE, &all) == 0) {
        all.rlim_cur = all.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &all);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr std::string_view kHalf = "GET / HTTP/1.1\r\nHo";
    watched[0] = {release, POLLIN, 0};
    for (int i = 1; i <= clients; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
        // A connection the server closed already takes the bytes or refuses them: either will do.
        (void)!::send(fd, kHalf.data(), kHalf.size(), MSG_NOSIGNAL);
        watched[i] = {fd, POLLIN, 0};
    }
    if (::write(held, "h", 1) != 1) _exit(3);
    int open = clients;
    while (::poll(watched, static_cast<nfds_t>(clients) + 1, 60'000) > 0) {
        if (watched[0].revents != 0) _exit(0);
        for (int i = 1; i <= clients; ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0) continue;
            char byte;
            if (::recv(watched[i].fd, &byte, 1, MSG_DONTWAIT) > 0) continue;
            // Ended by the server; the descriptor stays open, as a stranger's would.
            watched[i].fd = -1;
            if (--open == 0 && ::write(held, "e", 1) != 1) _exit(3);
        }
    }
    _exit(0);
}

// Someone on this machine holding 2,000 connections half-sent keeps no more descriptors than
// the strangers' bound, whatever the limit: with few left to the server, the page's socket, a
// fresh file request and a new page all get their answers meanwhile, and the server ends every
// held connection while the stranger keeps its ends.
TEST_F(ServeTest, HalfSentConnectionsDoNotStarveThePage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "lowers the descriptor limit, which the sanitizer runtime needs room under";
#endif
    auto page = open_page();
    int held[2], release[2];
    ASSERT_EQ(::pipe2(held, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    pid_t child = fork();
    if (child == 0) {
        ::close(held[0]);
        ::close(release[1]);
        hold_half_sent(port, 2000, held[1], release[0]);
    }
    ASSERT_GT(child, 0);
    ::close(held[1]);
    ::close(release[0]);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = open_descriptors() + 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    pollfd ready{held[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 60'000), 1) << "the child did not connect";
    char said = 0;
    ASSERT_EQ(::read(held[0], &said, 1), 1);
    auto app_info = [](Page& on) {
        on.write(asio::buffer(std::string(R"({"id":1,"cmd":"get_app_info","args":{}})")));
        auto reply = nuvrel_core::json::parse(next_text(on));
        return reply ? (*reply)["ok"]["version"] : JsonValue();
    };
    EXPECT_EQ(app_info(*page), JsonValue("0.2.13"));
    EXPECT_EQ(get("/", own).result_int(), 200u);
    EXPECT_EQ(app_info(*open_page()), JsonValue("0.2.13"));
    // Every held connection is ended, the newest by the header time.
    ASSERT_EQ(::poll(&ready, 1, 60'000), 1) << "held connections left open";
    ASSERT_EQ(::read(held[0], &said, 1), 1);
    EXPECT_EQ(said, 'e');

    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ::close(release[1]);
    ::close(held[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace nuvrel_app_lib
