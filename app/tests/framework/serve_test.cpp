// Serve mode against a real client on loopback: Host/Origin/secret checks, the static files
// with their policy, the WebSocket wire format, and the size caps.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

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

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        table.add("get_app_info", {}, [](CommandContext&) -> CommandResult {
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

    std::string ipc(const std::string& secret, const std::string& label = "") {
        return "/ipc?secret=" + secret + (label.empty() ? "" : "&label=" + label);
    }

    asio::io_context io;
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

    // Events go to every connected page.
    ws.write(asio::buffer(
        std::string(R"({"id":4,"cmd":"plugin:event|listen","args":{"event":"tab:removed"}})")));
    EXPECT_TRUE(read_json()["ok"].is_u64());
    ASSERT_TRUE(app->emit("tab:removed", JsonValue::object({{"tabId", "t"}})));
    EXPECT_EQ(read_json(), JsonValue::object({{"event", "tab:removed"},
                                              {"payload", JsonValue::object({{"tabId", "t"}})}}));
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

}  // namespace
}  // namespace nuvrel_app_lib
