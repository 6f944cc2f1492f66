// The HTTP transport and the client over it, against the SDK's Streamable HTTP server with
// sessions in both of its reply modes and against server-everything's own HTTP server, all
// started here on 127.0.0.1 (fixtures/sdk_http_server.mjs).

#include "mcp/transport/http.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "client_support.hpp"
#include "http_peer.hpp"
#include "json/reader.hpp"
#include "mcp/client.hpp"

namespace {

using namespace std::chrono_literals;
namespace json = nuvrel_core::json;
namespace rt = nuvrel_core::runtime;
using mcp_test::HttpPeer;
using nuvrel_core::mcp::JsonRpcNotification;
using nuvrel_core::mcp::JsonRpcRequest;
using nuvrel_core::mcp::McpClient;
using nuvrel_core::mcp::McpServerConfig;
using nuvrel_core::mcp::TransportType;
using nuvrel_core::mcp::transport::HttpTransport;

McpServerConfig http_config(const std::string& url) {
    McpServerConfig config;
    config.id = "http";
    config.name = "HTTP server";
    config.transport = TransportType::http(url);
    return config;
}

// A result without content gives an empty string, so a comparison fails with a readable text and
// nothing is indexed out of range.
std::string first_text(const nuvrel_core::mcp::ToolCallResult& r) {
    return r.content.empty() ? std::string() : r.content[0].text;
}

// The runtime belongs to the fixture and so outlives the transports, clients and servers, which
// are locals of the test bodies. The check for node sits in SetUp because gtest does not run the
// body of a test skipped there.
class HttpTransportTest : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_NODE(); }
    rt::Runtime rt_{2};
};

// Both reply modes of the SDK's server: the session id of the initialize reply and the
// version the server answered go with every later message, and stopping ends the session.
TEST_F(HttpTransportTest, SpeaksToTheSdkServerWithSessionsInBothReplyModes) {
    for (const char* mode : {"json", "stream"}) {
        SCOPED_TRACE(mode);
        // Each pass starts a server of its own, and the destructor stops it before the next mode
        // begins.
        HttpPeer peer(mode);
        // The base stays empty when the server never printed its port; its stderr then tells why.
        ASSERT_FALSE(peer.base().empty()) << peer.stderr_tail();
        auto connected = mcp_test::run(rt_, McpClient::connect(http_config(peer.base() + "mcp")));
        ASSERT_TRUE(connected) << connected.error().display();
        auto client = *connected;
        // The fixture puts the mode in its name, sdk-json or sdk-stream, which shows that the
        // wanted reply mode is the one running.
        EXPECT_EQ(client->server_info()->name, std::string("sdk-") + mode);
        ASSERT_EQ(client->tools().size(), 3u);

        auto echo = mcp_test::run(
            rt_, client->call_tool("echo", json::JsonValue::object({{"message", "안녕 http"}})));
        ASSERT_TRUE(echo) << echo.error().display();
        EXPECT_EQ(first_text(*echo), "안녕 http");

        // This tool answers with what the server saw on the request, as "<session id> <protocol
        // version>". It is split at the first blank: 36 characters of UUID before it, 2025-03-26
        // after it.
        auto seen =
            mcp_test::run(rt_, client->call_tool("seen-headers", json::JsonValue::object()));
        ASSERT_TRUE(seen) << seen.error().display();
        const std::string headers = first_text(*seen);
        const auto blank = headers.find(' ');
        ASSERT_NE(blank, std::string::npos) << headers;
        const std::string session = headers.substr(0, blank);
        EXPECT_EQ(session.size(), 36u) << headers;  // the server's UUID
        EXPECT_EQ(headers.substr(blank + 1), "2025-03-26");

        auto bad = mcp_test::run(rt_, client->call_tool("echo", json::JsonValue::object()));
        ASSERT_TRUE(bad) << bad.error().display();  // bad arguments come back as a tool error
        EXPECT_TRUE(bad->is_error);

        // The close has to finish before the server's output is searched. The id in the "closed "
        // line must be the one the tool saw, so one session served the calls and was the one
        // ended.
        rt_.block_on(client->close());
        EXPECT_EQ(peer.line_starting("closed "), session);
    }
}

// In an event-stream reply the server may speak before it answers: its notification is kept
// and its request answered (on a POST of its own) while the call waits.
TEST_F(HttpTransportTest, AnswersWhatTheServerAsksBeforeItsResponse) {
    HttpPeer peer("stream");
    ASSERT_FALSE(peer.base().empty()) << peer.stderr_tail();
    // The transport is used without McpClient, so the test does the handshake itself: initialize,
    // then the version, then the initialized notification, and only then the tool call.
    auto t = HttpTransport::create(peer.base() + "mcp");
    ASSERT_TRUE(t);
    auto& transport = **t;
    // Announcing `roots` in the capabilities is what allows the server to ask for them during the
    // later call.
    auto init = mcp_test::run(
        rt_, transport.send_request(JsonRpcRequest::make(
                 1, "initialize",
                 *json::parse(R"({"protocolVersion":"2025-03-26","capabilities":{"roots":{}},)"
                              R"("clientInfo":{"name":"t","version":"1"}})"))));
    ASSERT_TRUE(init) << init.error().display();
    ASSERT_TRUE(init->result);
    EXPECT_TRUE(transport.session_id());
    // Set as soon as initialize is answered, so that the notification and the call below already
    // go out with the version.
    transport.set_protocol_version("2025-03-26");
    ASSERT_TRUE(mcp_test::run(
        rt_, transport.send_notification(JsonRpcNotification::make("notifications/initialized"))));

    auto call = mcp_test::run(
        rt_, transport.send_request(JsonRpcRequest::make(
                 2, "tools/call", *json::parse(R"({"name":"ask-roots","arguments":{}})"))));
    ASSERT_TRUE(call) << call.error().display();
    // The server's own request arrives on the same stream, so the id shows that the call was
    // matched with its response and not with that message.
    EXPECT_EQ(call->id, nuvrel_core::mcp::JsonRpcId(2));
    ASSERT_TRUE(call->result);
    const json::JsonValue& content = (*call->result)["content"];
    const json::JsonValue* item = content.get(std::size_t{0});
    ASSERT_NE(item, nullptr);
    // The text is built from our reply to the server's request: "roots: 0" means the reply arrived
    // and listed no roots.
    EXPECT_EQ((*item)["text"], json::JsonValue("roots: 0"));
    // The notification sent ahead of the response is still waiting in the transport; nothing here
    // has taken it out.
    EXPECT_EQ(transport.pending_notifications(), 1u);
    rt_.block_on(transport.close());
    // The server's line proves that the session was ended on its side; the check after it shows
    // that the transport dropped its id too.
    EXPECT_FALSE(peer.line_starting("closed ").empty());
    EXPECT_FALSE(transport.session_id());
}

TEST_F(HttpTransportTest, UsesServerEverythingOverItsStreamableHttpServer) {
    HttpPeer peer("everything");
    ASSERT_FALSE(peer.base().empty()) << peer.stderr_tail();
    auto connected = mcp_test::run(rt_, McpClient::connect(http_config(peer.base() + "mcp")));
    ASSERT_TRUE(connected) << connected.error().display();
    auto client = *connected;
    EXPECT_FALSE(client->tools().empty());
    EXPECT_FALSE(client->prompts().empty());
    auto echo = mcp_test::run(
        rt_, client->call_tool("echo", json::JsonValue::object({{"message", "everything"}})));
    ASSERT_TRUE(echo) << echo.error().display();
    EXPECT_EQ(first_text(*echo), "Echo: everything");
    auto sum = mcp_test::run(
        rt_, client->call_tool("get-sum", json::JsonValue::object({{"a", 2}, {"b", 3}})));
    ASSERT_TRUE(sum) << sum.error().display();
    // The wording around the sum is the server's, so only the digit of 2 + 3 = 5 is looked for.
    EXPECT_NE(first_text(*sum).find('5'), std::string::npos) << first_text(*sum);
    rt_.block_on(client->close());
    // This line comes from the server's own output and shows that closing the client asked for the
    // end of the session.
    EXPECT_FALSE(peer.line_starting("Received session termination request").empty());
}

TEST_F(HttpTransportTest, ErrorStatusesRedirectsOddBodiesAndSilence) {
    HttpPeer peer("json");
    ASSERT_FALSE(peer.base().empty()) << peer.stderr_tail();
    // Each call makes a new transport, so no session id carries over from one URL to the next. An
    // unexpected success comes back as "succeeded" and fails the text comparison; the second
    // member is the session id held after the exchange.
    auto request_error = [&](const std::string& url, std::chrono::milliseconds timeout = 30s) {
        auto t = HttpTransport::create(url, timeout);
        EXPECT_TRUE(t);
        auto r = mcp_test::run(rt_, (*t)->send_request(JsonRpcRequest::make(1, "tools/list")));
        return std::make_pair(r ? std::string("succeeded") : r.error().display(),
                              (*t)->session_id());
    };
    auto [missing, session] = request_error(peer.base() + "missing");
    EXPECT_EQ(missing, "HTTP 에러 (status=404): no such endpoint");
    EXPECT_EQ(session, "from-404");  // taken before the status is looked at

    // The reply to the redirect is itself reported as unreadable: the error begins with the parse
    // failure and ends with the redirect's own body.
    const std::string moved = request_error(peer.base() + "moved").first;
    EXPECT_EQ(moved.rfind("응답 파싱 실패: ", 0), 0u) << moved;
    EXPECT_TRUE(moved.ends_with(": moved away")) << moved;  // not followed
    // A byte that is not valid UTF-8 shows up as U+FFFD, the bytes EF BF BD. The literal is split
    // before "b" because a hex escape takes in every hex digit that follows, so "\xBDb" would be
    // one escape.
    EXPECT_TRUE(request_error(peer.base() + "latin")
                    .first.ends_with(": a\xEF\xBF\xBD"
                                     "b"));
    // Nothing is expected to listen on port 1, so the connection is refused at once and no timeout
    // is involved.
    EXPECT_EQ(request_error("http://127.0.0.1:1/mcp").first,
              "연결 실패: 127.0.0.1:1: 서버가 연결을 거부했습니다");

    // A server that takes the connection and never answers.
    int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind picks a free one, and getsockname reads it back for the URL.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // There is no accept anywhere: the kernel completes connections into the backlog by itself, so
    // connecting succeeds and only the answer is missing.
    ASSERT_EQ(::listen(silent, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string authority = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    auto start = std::chrono::steady_clock::now();
    // The limit of 300ms is given in the message as seconds, 0.3.
    EXPECT_EQ(request_error("http://" + authority, 300ms).first,
              "응답 대기 타임아웃: " + authority + ": 0.3초 안에 응답이 없습니다");
    // The bound leaves room for a slow machine yet stays far below the default of 30s, so it fails
    // if the given timeout is ignored.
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
        // Refused rows leave the loop here, before their null pointers could be compared as
        // strings.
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

// Creation accepts this URL, as in the table above, and the fault appears as a connection error
// when a message is sent. No server is needed, so the test has its own runtime and runs without
// node.
TEST(HttpTransportUrl, AnEmptyAuthorityFailsAtTheFirstMessage) {
    rt::Runtime runtime(2);
    auto t = HttpTransport::create("http://");
    ASSERT_TRUE(t);
    auto r = mcp_test::run(runtime, (*t)->send_request(JsonRpcRequest::make(1, "x")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display().rfind("연결 실패: ", 0), 0u) << r.error().display();
}

}  // namespace
