// The relay's HTTP surface over a real loopback socket: who may send, the path, the token and
// the method, then the hub's JSON-RPC answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/read_until.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <thread>
#include <vector>

#include "../mcp/client_support.hpp"
#include "../support/accepted_socket.hpp"
#include "mcp/router.hpp"
#include "policy/engine.hpp"
#include "program_version.hpp"
#include "relay_fixture.hpp"

namespace relay_test {
namespace {

// Drives a running relay with hand-built request bytes and checks the status, headers and body
// that come back. Tests that need one exchange go through send_raw, post or call, while those
// about timing, interim answers or kept connections open their own socket to port_. Limits are
// handed over at start, so a test that changes them calls stop() and then start(options), and
// connects only after that because the port may differ between runs. Registry and policy are
// shared with the running relay, and tests reach them by taking their lock inside rt_.block_on.
class RelayHttpTest : public RelayFixture {};

TEST_F(RelayHttpTest, RefusesWhatIsNotAnAgentOnThisMachine) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_);
    const std::string token = std::string("X-Nuvrel-Token: ") + kToken;
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";
    const std::string own_port = std::to_string(port_);
    // A neighbouring port that is still a valid number: 9800 gives 9801, and 65535 wraps to 1
    // instead of reaching 65536.
    const std::string other_port = std::to_string(port_ == 65535 ? 1 : port_ + 1);
    // `error` is the whole answer, not a fragment: the loop builds {"error": ...} from it and
    // compares that with the full body.
    struct Case {
        const char* name;
        RequestSpec request;
        int status;
        const char* error;
    };
    // Two rows carry two faults and so pin the order of the checks. "/other" without a token is
    // 404 and not 401, so the path is judged before the token; GET without a token is 401 and not
    // 405, so the token is judged before the method. DELETE on "/mcp/" gets 405 and not 404, so a
    // trailing slash still names the endpoint. A token with a byte above 0x7E is answered like a
    // missing header, not like an unknown token.
    const std::vector<Case> cases = {
        {"no token", {"POST", "/mcp", {host}, ping}, 401, "X-Nuvrel-Token 헤더 필요"},
        {"unknown token",
         {"POST", "/mcp", {host, "X-Nuvrel-Token: nope"}, ping},
         401,
         "유효하지 않은 토큰"},
        {"token in other letter case",
         {"POST", "/mcp", {host, "X-Nuvrel-Token: TOK-ABC123"}, ping},
         401,
         "유효하지 않은 토큰"},
        {"token with a byte above 0x7E",
         {"POST", "/mcp", {host, "X-Nuvrel-Token: a\xE9z"}, ping},
         401,
         "X-Nuvrel-Token 헤더 필요"},
        {"wrong path, no token", {"POST", "/other", {host}, ping}, 404, "Not Found"},
        {"path with a suffix", {"POST", "/mcpx", {host, token}, ping}, 404, "Not Found"},
        {"path in upper case", {"POST", "/MCP", {host, token}, ping}, 404, "Not Found"},
        {"root path", {"POST", "/", {host, token}, ping}, 404, "Not Found"},
        {"GET without token", {"GET", "/mcp", {host}, ""}, 401, "X-Nuvrel-Token 헤더 필요"},
        {"GET", {"GET", "/mcp", {host, token}, ""}, 405, "SSE 스트림은 아직 미지원"},
        {"OPTIONS", {"OPTIONS", "/mcp", {host, token}, ""}, 405, "Method not allowed"},
        {"DELETE", {"DELETE", "/mcp/", {host, token}, ""}, 405, "Method not allowed"},
        {"foreign Host", {"POST", "/mcp", {"Host: example.com", token}, ping}, 403, "Forbidden"},
        {"Host that only starts like loopback",
         {"POST", "/mcp", {"Host: localhost.example.com:80", token}, ping},
         403,
         "Forbidden"},
        {"rebinding name with a loopback port",
         {"POST", "/mcp", {"Host: evil.test:" + std::to_string(port_), token}, ping},
         403,
         "Forbidden"},
        {"browser Origin",
         {"POST", "/mcp", {host, token, "Origin: http://localhost"}, ping},
         403,
         "Forbidden"},
        {"null Origin", {"POST", "/mcp", {host, token, "Origin: null"}, ping}, 403, "Forbidden"},
        {"a page on another port",
         {"POST", "/mcp", {host, token, "Origin: http://localhost:" + other_port}, ping},
         403,
         "Forbidden"},
        {"the own port over https",
         {"POST", "/mcp", {host, token, "Origin: https://127.0.0.1:" + own_port}, ping},
         403,
         "Forbidden"},
        {"the own origin in other letter case",
         {"POST", "/mcp", {host, token, "Origin: http://LOCALHOST:" + own_port}, ping},
         403,
         "Forbidden"},
        {"the own origin with a path",
         {"POST", "/mcp", {host, token, "Origin: http://localhost:" + own_port + "/"}, ping},
         403,
         "Forbidden"},
        {"two Origin fields",
         {"POST",
          "/mcp",
          {host, token, "Origin: http://localhost:" + own_port, "Origin: http://evil.test"},
          ping},
         403,
         "Forbidden"},
        {"two Host fields",
         {"POST", "/mcp", {host, "Host: localhost", token}, ping},
         403,
         "Forbidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = send_raw(port_, render(c.request));
        EXPECT_EQ(reply.status, c.status);
        // Comparing serialized text means an extra field in the error object would fail the row as
        // well.
        EXPECT_EQ(reply.body, json::to_string(JsonValue::object({{"error", c.error}})));
        EXPECT_TRUE(reply.has_header("Content-Type: application/json")) << reply.head;
        // Refusals carry this header too, whatever Origin the request had; it is a fixed value and
        // does not echo the caller.
        EXPECT_TRUE(reply.has_header("Access-Control-Allow-Origin: http://localhost"));
    }
}

// Loopback names, a query, a lower-case token header, and the relay's own pages (both of its
// origins, with its port).
TEST_F(RelayHttpTest, AcceptsLoopbackNamesAQueryAndALowerCaseTokenHeader) {
    const std::string own_port = std::to_string(port_);
    // The port in Host is not compared with the relay's own: 9800 and 1 pass as long as the name
    // is a loopback one. An Origin is held to more, and the two rows that have one use the relay's
    // real port.
    const std::vector<std::vector<std::string>> heads = {
        {"Host: localhost"},
        {"Host: LOCALHOST:9800"},
        {"Host: 127.0.0.1:1"},
        {"Host: [::1]:9800"},
        {"Host: localhost:" + own_port},
        {"Host: localhost:" + own_port, "Origin: http://localhost:" + own_port},
        {"Host: 127.0.0.1:" + own_port, "Origin: http://127.0.0.1:" + own_port}};
    // Taken by copy because the token header is appended to it below, while `heads` is const.
    for (auto head : heads) {
        // The trace is set before the token is pushed, so back() is still the row's own last
        // header and names the failing case.
        SCOPED_TRACE(head.back());
        head.push_back(std::string("x-nuvrel-token: ") + kToken);
        // The target joins a trailing slash and a query, so both are covered for each Host form.
        auto reply =
            send_raw(port_, render({"POST", "/mcp/?x=1", head,
                                    R"({"jsonrpc":"2.0","id":"a","method":"initialize"})"}));
        EXPECT_EQ(reply.status, 200);
        // A string id has to come back as a string, since the client matches the answer by it.
        EXPECT_EQ(reply.json()["id"], JsonValue("a"));
    }
}

// Three sizes are tried: a head over its limit, a body over the default 8 MiB, and bodies on both
// sides of a limit lowered to 1000 bytes.
TEST_F(RelayHttpTest, CapsHeadersAndBodies) {
    // Only the first base header is sent, which leaves out the token in slot 1. The answer is 413
    // and not 401, so the head's size is judged before the token.
    auto big_header = send_raw(
        port_,
        render({"POST", "/mcp", {base_headers()[0], "X-Pad: " + std::string(20000, 'a')}, "{}"}));
    EXPECT_EQ(big_header.status, 413);
    // A client that sends its whole body before it reads reads the answer, which says the limit.
    auto huge = post(std::string(20u << 20, ' '));
    EXPECT_EQ(huge.status, 413);
    EXPECT_EQ(huge.json()["error"], JsonValue("Payload Too Large: 최대 8 MiB"));
    // The limits belong to a run, so the relay has to be restarted for a new body limit to count.
    stop();
    auto options = fast_options();
    options.limits.max_body_bytes = 1000;
    start(options);
    auto big_body = post(std::string(2000, ' '));
    EXPECT_EQ(big_body.status, 413);
    // 900 spaces and "[]" make 902 bytes, under the limit of 1000. Leading spaces are valid JSON
    // whitespace, and the empty array is taken like a batch: 202 and no reply.
    EXPECT_EQ(post(std::string(900, ' ') + "[]").status, 202);
}

// A client that asks before it sends its body (curl, above 1 MiB) is told to go on at once, or is
// refused without sending a body that is over the limit.
TEST_F(RelayHttpTest, AClientThatAsksFirstIsToldToGoOnOrRefusedUnsent) {
    const std::string body = R"({"jsonrpc":"2.0","id":3,"method":"ping"})";
    // `announced` goes into Content-Length, so the relay must decide from that number alone,
    // before it has seen a byte of body.
    struct Case {
        std::size_t announced;
        std::string first_answer;
    };
    for (const Case& c : {Case{body.size(), "HTTP/1.1 100 Continue"},
                          Case{20u << 20, "HTTP/1.1 413 Payload Too Large"}}) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_});
        const timeval limit{10, 0};  // bounds each read below if no answer comes
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string head = "POST /mcp HTTP/1.1\r\n";
        for (const auto& h : base_headers())
            head += h + "\r\n";
        // Connection: close makes the relay end the stream after its answer, which is what lets
        // the read to end of file below finish.
        head += "Expect: 100-continue\r\nConnection: close\r\nContent-Length: " +
                std::to_string(c.announced) + "\r\n\r\n";
        boost::asio::write(socket, boost::asio::buffer(head));
        std::string seen;
        boost::system::error_code ec;
        // read_until may take in more than the first line, so the status line is cut out of `seen`
        // afterwards and the rest stays there for the next read.
        boost::asio::read_until(socket, boost::asio::dynamic_buffer(seen), "\r\n", ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(seen.substr(0, seen.find("\r\n")), c.first_answer) << c.announced;
        // In the refused case the body is never sent; the socket closes as it leaves the loop's
        // scope.
        if (c.announced != body.size()) continue;
        boost::asio::write(socket, boost::asio::buffer(body));
        // Appends to what `seen` already holds. `ec` is not checked because end of file is the
        // expected way for this read to end; the content is what counts.
        boost::asio::read(socket, boost::asio::dynamic_buffer(seen), ec);
        EXPECT_NE(seen.find(R"("id":3,"result":{})"), std::string::npos) << seen;
    }
}

// The request stops in the middle of the Host value, so the relay never gets a complete head to
// answer and can only end the connection by time.
TEST_F(RelayHttpTest, ClosesAnIdleConnection) {
    stop();
    auto options = fast_options();
    // Both limits go down to 200 ms, so the close comes soon whichever of them applies to a
    // connection that has shown no token yet.
    options.limits.idle_timeout = std::chrono::milliseconds(200);
    options.limits.stranger_header_timeout = std::chrono::milliseconds(200);
    start(options);
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_});
    boost::asio::write(socket, boost::asio::buffer(std::string("POST /mcp HTTP/1.1\r\nHost: loc")));
    auto started = std::chrono::steady_clock::now();
    std::string data;
    boost::system::error_code ec;
    boost::asio::read(socket, boost::asio::dynamic_buffer(data), ec);
    // Either ending is a close. TCP reports a reset instead of end of file when the closing side
    // still had unread bytes, as it may with this half-sent head.
    EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset)
        << ec.message();
    // Wide room over the 200 ms limit, so a slow machine does not fail the test while a much
    // longer default would.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Whether the far end has closed `socket` (its next read gives end of file or an error).
bool closed_by_relay(int fd) {
    // The zero timeout makes this a look and not a wait. poll reports a hang-up or an error even
    // though only POLLIN is asked for, so a reset connection is noticed too.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    char byte;
    // recv gives 0 at end of file and -1 on an error. A result of 1 means the relay sent data, so
    // the socket counts as open; that byte is consumed.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// Connections held open half-sent by someone without a token take no more than their bound:
// past it the oldest are closed at once (long before their header time), and an agent's
// request still gets its answer.
TEST_F(RelayHttpTest, HalfSentConnectionsPastTheBoundAreClosed) {
    stop();
    auto options = fast_options();
    options.limits.strangers_per_listener = 16;
    options.limits.strangers_per_peer = 8;
    // Longer than the 20 s the test waits below, so a close seen there comes from the bound and
    // not from the header time.
    options.limits.stranger_header_timeout = std::chrono::seconds(60);
    start(options);
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> held;
    for (int i = 0; i < 40; ++i) {
        // The reference is used only until the next emplace_back, which may move the sockets to
        // new storage.
        auto& socket = held.emplace_back(io);
        socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_});
        boost::asio::write(socket, boost::asio::buffer(std::string("POST /mcp HTTP/1.1\r\nHo")));
    }
    // The agent's connection counts against the bound as well until its token has been read. 40
    // held and this one make 41, of which 8 may stay, so 33 of the held ones go.
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})").status, 200);
    // The agent's connection came last and took the place of one more: 7 are left, the newest.
    std::size_t closed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The relay closes on its own threads, so the count is taken again from zero on each pass. A
    // closed socket still reads as closed the next time, so recounting is correct.
    while (std::chrono::steady_clock::now() < deadline) {
        closed = 0;
        for (auto& socket : held)
            closed += closed_by_relay(socket.native_handle()) ? 1 : 0;
        if (closed >= 33) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(closed, 33u);
    // Indices 33 to 39 are the seven newest. Their staying open shows that the oldest were chosen
    // and that no more were closed than needed.
    for (std::size_t i = 33; i < held.size(); ++i)
        EXPECT_FALSE(closed_by_relay(held[i].native_handle())) << i;
}

TEST_F(RelayHttpTest, AnswersJsonRpcMessages) {
    // An id the caller could not match an answer to: nothing runs.
    const std::string kInvalidId =
        R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";
    struct Case {
        const char* name;
        std::string body;
        std::string reply;  // "" for 202 with an empty body
    };
    // An absent id makes a notification, answered 202, but a null id is an invalid request. A body
    // that cannot be parsed is answered with id 0. A missing "jsonrpc" member is accepted, and a
    // missing method is looked up as an empty name, hence the message that ends in "Method not
    // found: ". Method names are matched with their letter case.
    const std::vector<Case> cases = {
        {"empty body", "",
         R"({"jsonrpc":"2.0","id":0,"error":{"code":-32700,"message":"Parse error"}})"},
        {"not JSON", "{",
         R"({"jsonrpc":"2.0","id":0,"error":{"code":-32700,"message":"Parse error"}})"},
        {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"}])", ""},
        {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
        {"tools/call without id",
         R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"write"}})", ""},
        {"ping", R"({"jsonrpc":"2.0","id":5,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":5,"result":{}})"},
        {"log level",
         R"({"jsonrpc":"2.0","id":6,"method":"logging/setLevel","params":{"level":"info"}})",
         R"({"jsonrpc":"2.0","id":6,"result":{}})"},
        {"completion",
         R"({"jsonrpc":"2.0","id":8,"method":"completion/complete","params":{"ref":{"type":"ref/prompt","name":"p"},"argument":{"name":"a","value":"b"}}})",
         R"({"jsonrpc":"2.0","id":8,"result":{"completion":{"values":[]}}})"},
        {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", kInvalidId},
        {"fraction id", R"({"id":1.5,"method":"x"})", kInvalidId},
        {"object id", R"({"id":{"a":1},"method":"tools/call","params":{"name":"write"}})",
         kInvalidId},
        {"boolean id", R"({"id":true,"method":"initialize"})", kInvalidId},
        {"negative id", R"({"id":-7})",
         R"({"jsonrpc":"2.0","id":-7,"error":{"code":-32601,"message":"Method not found: "}})"},
        {"method in other case", R"({"id":"abc","method":"Tools/List"})",
         R"({"jsonrpc":"2.0","id":"abc","error":{"code":-32601,"message":"Method not found: Tools/List"}})"},
        {"read without params", R"({"id":2,"method":"resources/read"})",
         R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"params 필요"}})"},
        {"unknown resource", R"({"id":2,"method":"resources/read","params":{"uri":"x:/y"}})",
         R"({"jsonrpc":"2.0","id":2,"error":{"code":-32002,"message":"리소스 읽기 실패: 리소스를 찾을 수 없습니다: x:/y"}})"},
        {"unknown prompt", R"({"id":2,"method":"prompts/get","params":{"name":"p"}})",
         R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"프롬프트 가져오기 실패: 프롬프트를 찾을 수 없습니다: p"}})"},
        {"call without params", R"({"id":3,"method":"tools/call"})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"params 필요"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = post(c.body);
        if (c.reply.empty()) {
            EXPECT_EQ(reply.status, 202);
            EXPECT_EQ(reply.body, "");
            EXPECT_FALSE(reply.has_header("Content-Type: application/json"));
        } else {
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, c.reply);
        }
    }
    // Two rows name the tool "write" in a tools/call without a usable id. A call that ran would
    // have left audit lines, so an empty log shows that neither got that far.
    EXPECT_TRUE(audit_entries().empty());
}

// Params given as null are not the same as params left out: the code is -32602 for both, but the
// message differs. Only its prefix is checked here.
TEST_F(RelayHttpTest, CallWithNullParamsIsAnInvalidParameter) {
    auto reply = call("tools/call", "null");
    EXPECT_EQ(reply["error"]["code"], JsonValue(-32602));
    EXPECT_TRUE(reply["error"]["message"].string_or_empty().starts_with("잘못된 파라미터: "));
}

TEST_F(RelayHttpTest, PresentsItselfAsTheHubAndPrefixesDescriptions) {
    // The unknown member is ignored, and no protocol version is asked for, so the version below is
    // the one the relay names by itself.
    auto init = call("initialize", R"({"anything":1})");
    EXPECT_EQ(init["result"]["serverInfo"]["name"], JsonValue("Nuvrel MCP Hub"));
    EXPECT_EQ(init["result"]["serverInfo"]["version"],
              JsonValue(std::string(nuvrel_core::kProgramVersion)));
    EXPECT_EQ(init["result"]["protocolVersion"], JsonValue("2025-03-26"));
    EXPECT_EQ(init["result"]["capabilities"]["tools"]["listChanged"], JsonValue(false));
    EXPECT_EQ(init["result"]["capabilities"]["logging"], JsonValue::object());

    auto tools = call("tools/list");
    // as_array gives a pointer into `tools`, or null when the value is not an array, so the
    // assertion has to come before the first use.
    const auto* list = tools["result"]["tools"].as_array();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 3u);
    std::map<std::string, std::string> descriptions;
    for (const auto& t : *list)
        descriptions[std::string(t["name"].string_or_empty())] = t["description"].string_or_empty();
    // The prefix is the server's display name in brackets. "write" has no description text of its
    // own, and its entry is still "[Desk] " with the trailing space.
    EXPECT_EQ(descriptions["look"], "[Desk] looks");
    EXPECT_EQ(descriptions["write"], "[Desk] ");
    EXPECT_FALSE(tools["result"].contains("nextCursor"));
    // The whole result is compared, so an empty list must be present as an empty array and not be
    // left out.
    EXPECT_EQ(call("prompts/list")["result"], JsonValue::object({{"prompts", JsonValue::array()}}));
    EXPECT_EQ(call("resources/list")["result"],
              JsonValue::object({{"resources", JsonValue::array()}}));
}

// Servers sharing tool names: the list holds each name once, as the server a call of it reaches
// (the first by id).
TEST_F(RelayHttpTest, ASharedToolNameIsListedOnceAsTheServerThatRunsIt) {
    rt_.block_on([&]() -> core::runtime::Task<void> {
        auto r = co_await registry_->lock();
        r->register_builtin_handler(std::make_shared<DeskHandler>("annex"));
        // Both servers run on the one "annex" handler and offer the same tools as the desk. By id
        // the order is annex-builtin, desk-builtin, zoo-builtin, so annex-builtin must win
        // although the desk was running first.
        for (auto [id, name] : {std::pair{"annex-builtin", "Annex"}, {"zoo-builtin", "Zoo"}}) {
            mcp::McpServerConfig config;
            config.id = id;
            config.name = name;
            config.transport = mcp::TransportType::builtin("annex");
            EXPECT_TRUE(r->register_server(config));
        }
        // The lock is given up here because start_server is handed the registry itself, not this
        // locked view.
        r.unlock();
        EXPECT_TRUE(co_await mcp::start_server(registry_, "annex-builtin"));
        EXPECT_TRUE(co_await mcp::start_server(registry_, "zoo-builtin"));
    }());
    auto tools = call("tools/list");
    const auto* list = tools["result"]["tools"].as_array();
    ASSERT_NE(list, nullptr);
    std::map<std::string, std::string> descriptions;
    for (const auto& t : *list)
        EXPECT_TRUE(descriptions
                        .emplace(std::string(t["name"].string_or_empty()),
                                 std::string(t["description"].string_or_empty()))
                        .second)
            << "listed twice: " << t["name"].string_or_empty();
    // Three servers with three tools each would give nine entries; one for each name leaves three.
    EXPECT_EQ(descriptions.size(), 3u);
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"look"}})")
                  .first_text(),
              "look:");
    // Listed as the server that a call reaches.
    auto [listed_by, routed_to] =
        rt_.block_on([&]() -> core::runtime::Task<std::pair<std::string, std::string>> {
            // List and route are read under one lock, so both answers describe the same state of
            // the registry.
            auto r = co_await registry_->lock();
            std::string listed;
            for (const auto& routed : mcp::list_routed_tools(*r))
                if (routed.tool.name == "look") listed = routed.server_id;
            auto owner = mcp::route_tool(*r, "look");
            // With no owner an empty string is returned, so the comparison below fails plainly
            // instead of reading an empty optional.
            co_return std::pair{listed, owner ? *owner : std::string()};
        }());
    EXPECT_EQ(listed_by, "annex-builtin");
    EXPECT_EQ(routed_to, "annex-builtin");
}

// What the SDK's server sends reaches the agent as it was sent: a resource_link and an item of a
// kind no protocol version has, beside the text items, and a resource whose size is -1; a result
// too large to carry fails that call alone with the limit, and the next call is answered.
TEST_F(RelayHttpTest, ResultsReachTheAgentAsTheServerSentThem) {
    SKIP_WITHOUT_NODE();
    rt_.block_on([&]() -> core::runtime::Task<void> {
        {
            // Tools of a stdio server go to the policy whatever they claim about themselves. With
            // Allow as the default, the calls below run without waiting for a user's answer.
            auto engine = co_await policy_->lock();
            *engine = core::policy::PolicyEngine({}, core::model::PolicyDecision::Allow);
        }
        {
            // The block ends the lock's life before start_server is awaited.
            auto r = co_await registry_->lock();
            mcp::McpServerConfig config;
            config.id = "results";
            config.name = "Results";
            config.transport = mcp::TransportType::stdio();
            config.command = mcp_test::node_path();
            config.args = {mcp_test::fixture("sdk_results_server.mjs").string(),
                           mcp_test::test_npm_dir().string(), "stdio"};
            EXPECT_TRUE(r->register_server(config));
        }
        auto started = co_await mcp::start_server(registry_, "results");
        EXPECT_TRUE(started) << (started ? "" : started.error().display());
    }());
    // Parsed, so the content is compared as JSON values. The "hologram" item shows that an unknown
    // kind passes with its own members, not just its type.
    const JsonValue sent = *json::parse(
        R"([{"type":"text","text":"before"},)"
        R"({"type":"resource_link","uri":"test://static/resource/1","name":"Resource 1","mimeType":"text/plain"},)"
        R"({"type":"hologram","depth":3,"frames":[1,2]},)"
        R"({"type":"text","text":"after","annotations":{"priority":0.5}}])");
    auto items = call("tools/call", R"({"name":"items","arguments":{}})");
    EXPECT_EQ(items["result"]["content"], sent) << json::to_string(items);
    // Accepts a missing isError as well as false.
    EXPECT_NE(items["result"]["isError"], JsonValue(true)) << json::to_string(items);

    auto resources = call("resources/list");
    // Stays false when the list or the resource is missing, so those cases fail the check too.
    bool unsized = false;
    if (const auto* list = resources["result"]["resources"].as_array())
        for (const auto& r : *list)
            if (r["uri"] == JsonValue("test://unsized")) unsized = r["size"] == JsonValue(-1);
    EXPECT_TRUE(unsized) << json::to_string(resources);

    // 20 MiB of result against a limit of 16 MiB. The messages below print only the first 400
    // characters, so a failure does not dump the whole result.
    auto big = call("tools/call", R"({"name":"big","arguments":{"mib":20}})");
    EXPECT_FALSE(big.contains("result")) << json::to_string(big).substr(0, 400);
    EXPECT_NE(json::to_string(big).find("응답이 너무 큽니다: 최대 16 MiB"), std::string::npos)
        << json::to_string(big).substr(0, 400);
    // The same server answers again, so the oversized result cost neither its connection nor its
    // place in the registry.
    EXPECT_EQ(call("tools/call", R"({"name":"items","arguments":{}})")["result"]["content"], sent);
    rt_.block_on([&]() -> core::runtime::Task<void> {
        (void)co_await mcp::stop_server(registry_, "results");
    }());
}

TEST_F(RelayHttpTest, ServesSeveralRequestsOnOneConnectionAndSeesNewTokens) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_});
    // Shared by the reads on this connection: beast may read past the end of one response, and
    // those bytes belong to the next.
    boost::beast::flat_buffer buffer;
    // Sends one request without Connection: close and reads exactly one response. The overloads
    // used here throw, so a connection the relay had closed would fail the test.
    auto one = [&](const std::string& token) {
        std::string body = R"({"id":1,"method":"initialize"})";
        std::string raw = "POST /mcp HTTP/1.1\r\nHost: localhost\r\nX-Nuvrel-Token: " + token +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        boost::asio::write(socket, boost::asio::buffer(raw));
        boost::beast::http::response<boost::beast::http::string_body> res;
        boost::beast::http::read(socket, buffer, res);
        return res.result_int();
    };
    // The refusal must leave the connection open, since the later request goes over the same
    // socket.
    EXPECT_EQ(one("later-token"), 401u);
    // An agent's answers are not held back for its delayed ACK.
    EXPECT_EQ(nuvrel_test_support::accepted_end_has_no_delay(socket.native_handle()),
              std::optional<bool>(true));
    // The token is added while the connection is open. The 200 that follows shows that tokens are
    // looked up for each request and not once for each connection.
    add_token("later-token", "session-2");
    EXPECT_EQ(one("later-token"), 200u);
}

// A stop ends what the run let in: a connection kept alive across it is closed, and a token of
// the stopped run opens nothing after a restart.
TEST_F(RelayHttpTest, AStopClosesKeptAliveConnectionsAndEndsTheirTokens) {
    add_token("old-token", "session-old");
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_});
    boost::beast::flat_buffer buffer;
    // Returns the error instead of throwing, so the caller can assert on it.
    auto send = [&](const std::string& body) {
        std::string raw =
            "POST /mcp HTTP/1.1\r\nHost: localhost\r\nX-Nuvrel-Token: old-token\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        boost::system::error_code ec;
        boost::asio::write(socket, boost::asio::buffer(raw), ec);
        return ec;
    };
    const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
    ASSERT_FALSE(send(list));
    boost::beast::http::response<boost::beast::http::string_body> res;
    boost::beast::http::read(socket, buffer, res);
    ASSERT_EQ(res.result_int(), 200u);
    // Proves that the old token really opened the tool list before the stop, so the later 401 is a
    // change and not the state from the start.
    EXPECT_NE(res.body().find("\"look\""), std::string::npos);

    const auto old_port = port_;
    stop();
    // The relay closes its side: the kept-alive connection reads its end, not another answer.
    boost::system::error_code ec;
    boost::beast::http::response<boost::beast::http::string_body> after;
    // Nothing is sent after the stop, so the read can end only by the close. Beast reports
    // end_of_stream when a connection ends between two messages; the other two codes are accepted
    // for the same event.
    boost::beast::http::read(socket, buffer, after, ec);
    EXPECT_TRUE(ec == boost::beast::http::error::end_of_stream || ec == boost::asio::error::eof ||
                ec == boost::asio::error::connection_reset)
        << ec.message();

    start();
    // Sent over a new connection, since the old one is closed. old-token was not added again after
    // start(), so the new run must treat it as unknown.
    auto old = send_raw(
        port_, render({"POST", "/mcp", {"Host: localhost", "X-Nuvrel-Token: old-token"}, list}));
    EXPECT_EQ(old.status, 401) << "relay moved from port " << old_port << " to " << port_;
    EXPECT_EQ(old.json()["error"], JsonValue("유효하지 않은 토큰"));
    EXPECT_EQ(post(list).status, 200);  // a token of the new run works
}

}  // namespace
}  // namespace relay_test
