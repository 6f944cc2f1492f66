// The HTTP transport and the client over it, against a stateless JSON MCP server made
// with @modelcontextprotocol/sdk (fixtures/http_server.mjs) on 127.0.0.1.

#include "mcp/transport/http.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "client_support.hpp"
#include "mcp/client.hpp"

namespace {

using namespace std::chrono_literals;
namespace json = nuvrel_core::json;
namespace rt = nuvrel_core::runtime;
using nuvrel_core::mcp::ChildProcess;
using nuvrel_core::mcp::ChildSpec;
using nuvrel_core::mcp::JsonRpcNotification;
using nuvrel_core::mcp::JsonRpcRequest;
using nuvrel_core::mcp::McpClient;
using nuvrel_core::mcp::McpServerConfig;
using nuvrel_core::mcp::ReadStatus;
using nuvrel_core::mcp::TransportType;
using nuvrel_core::mcp::transport::HttpTransport;

class HttpTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_NODE();
        server_ = std::make_unique<ChildProcess>(ChildSpec{
            mcp_test::node_path(),
            {mcp_test::fixture("http_server.mjs").string(), mcp_test::test_npm_dir().string()},
            {},
            std::nullopt});
        auto line = server_->read_line(20s);
        ASSERT_EQ(line.status, ReadStatus::Line) << server_->stderr_tail();
        base_ = "http://127.0.0.1:" + line.line;
    }
    void TearDown() override {
        if (server_) server_->terminate(5s);
    }
    std::unique_ptr<HttpTransport> transport(const std::string& path,
                                             std::chrono::milliseconds timeout = 30s) {
        auto t = HttpTransport::create(base_ + path, timeout);
        EXPECT_TRUE(t) << t.error().display();
        return t ? std::move(*t) : nullptr;
    }
    std::string request_error(HttpTransport& t) {
        auto r = mcp_test::run(rt_, t.send_request(JsonRpcRequest::make(1, "tools/list")));
        return r ? std::string("succeeded") : r.error().display();
    }

    rt::Runtime rt_{2};
    std::unique_ptr<ChildProcess> server_;
    std::string base_;
};

TEST_F(HttpTransportTest, TheClientTalksToTheSdkServerAndCarriesTheSessionHeader) {
    McpServerConfig config;
    config.id = "http";
    config.name = "HTTP fixture";
    config.transport = TransportType::http(base_ + "/mcp");
    auto connected = mcp_test::run(rt_, McpClient::connect(config));
    ASSERT_TRUE(connected) << connected.error().display();
    auto client = *connected;
    ASSERT_TRUE(client->server_info());
    EXPECT_EQ(client->server_info()->name, "http-fixture");
    ASSERT_EQ(client->tools().size(), 2u);
    EXPECT_EQ(client->tools()[0].name, "echo");

    auto echo = mcp_test::run(
        rt_, client->call_tool("echo", json::JsonValue::object({{"message", "안녕 http"}})));
    ASSERT_TRUE(echo) << echo.error().display();
    EXPECT_EQ(echo->content.at(0).text, "안녕 http");

    // initialize, the notification, tools/list, echo: the fifth message sends back the
    // session id of the fourth reply.
    auto seen = mcp_test::run(rt_, client->call_tool("seen-session", json::JsonValue::object()));
    ASSERT_TRUE(seen) << seen.error().display();
    EXPECT_EQ(seen->content.at(0).text, "s-4");

    auto bad = mcp_test::run(rt_, client->call_tool("echo", json::JsonValue::object()));
    ASSERT_TRUE(bad) << bad.error().display();  // the SDK answers bad arguments as a tool error
    EXPECT_TRUE(bad->is_error);
    rt_.block_on(client->close());
}

TEST_F(HttpTransportTest, ErrorStatusesRedirectsAndOddBodies) {
    auto missing = transport("/missing");
    EXPECT_EQ(request_error(*missing), "HTTP 에러 (status=404): no such endpoint");
    EXPECT_EQ(missing->session_id(), "from-404");  // taken before the status is looked at

    auto moved = transport("/moved");
    const std::string moved_error = request_error(*moved);
    EXPECT_EQ(moved_error.rfind("응답 파싱 실패: ", 0), 0u) << moved_error;
    EXPECT_TRUE(moved_error.ends_with(": moved away")) << moved_error;  // not followed
    auto note = mcp_test::run(rt_, moved->send_notification(JsonRpcNotification::make("x")));
    EXPECT_TRUE(note);  // a notification's reply body does not matter

    auto latin = transport("/latin");
    EXPECT_TRUE(
        request_error(*latin).ends_with(": a\xEF\xBF\xBD"
                                        "b"));

    auto refused = HttpTransport::create("http://127.0.0.1:1/mcp");
    ASSERT_TRUE(refused);
    EXPECT_EQ(request_error(**refused), "연결 실패: 127.0.0.1:1: Connection refused");

    // A server that takes the connection and never answers.
    int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
    auto hung =
        HttpTransport::create("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), 300ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request_error(**hung).rfind("연결 실패: ", 0), 0u);
    EXPECT_LT(mcp_test::seconds_since(start), 5.0);
    ::close(silent);
}

TEST(HttpTransportUrl, SchemeAuthorityAndPath) {
    struct Case {
        const char* url;
        const char* authority;  // nullptr: refused
        const char* path;
    };
    for (const Case& c :
         {Case{"http://127.0.0.1:8080/mcp?key=1", "127.0.0.1:8080", "/mcp?key=1"},
          Case{"https://example.test:8443", "example.test:8443", "/"}, Case{"http://", "", "/"},
          Case{"HTTP://host:1/", nullptr, nullptr}, Case{" http://host:1/", nullptr, nullptr},
          Case{"ftp://host/", nullptr, nullptr}}) {
        SCOPED_TRACE(c.url);
        auto t = HttpTransport::create(c.url);
        if (!c.authority) {
            ASSERT_FALSE(t);
            EXPECT_EQ(t.error().display(), "잘못된 URL: http:// 또는 https:// 스킴이 필요합니다");
            continue;
        }
        ASSERT_TRUE(t);
        EXPECT_EQ((*t)->authority(), c.authority);
        EXPECT_EQ((*t)->path(), c.path);
    }
}

TEST(HttpTransportUrl, AnEmptyAuthorityFailsAtTheFirstMessage) {
    rt::Runtime runtime(2);
    auto t = HttpTransport::create("http://");
    ASSERT_TRUE(t);
    auto r = mcp_test::run(runtime, (*t)->send_request(JsonRpcRequest::make(1, "x")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display().rfind("연결 실패: ", 0), 0u) << r.error().display();
}

}  // namespace
