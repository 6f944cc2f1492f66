// The MCP client over stdio against the line server fixture: handshake, request ids,
// capability-gated paged listings, calls and their error texts.

#include "mcp/client.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "client_support.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

using namespace std::chrono_literals;
namespace json = nuvrel_core::json;
namespace rt = nuvrel_core::runtime;
using nuvrel_core::mcp::ClientResult;
using nuvrel_core::mcp::McpClient;
using nuvrel_core::mcp::McpClientOptions;
using nuvrel_core::mcp::McpServerConfig;
using nuvrel_core::mcp::McpServerStatus;
using nuvrel_core::mcp::TransportType;

// Gives each test its own log file, which the line server finds through LINE_SERVER_LOG and fills
// with the messages it receives. The variable has to be set before a client connects, because the
// server process takes its environment at start. Clients opened through `connect` are remembered
// and closed in `TearDown`.
class McpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/nuvrel-line-log-XXXXXX";
        // `mkstemp` writes the final name over the X's, so `name` must be a writable array. It
        // also creates the file, so `received` finds an empty log before any server has run.
        int fd = ::mkstemp(name);
        ::close(fd);
        log_path_ = name;
        ::setenv("LINE_SERVER_LOG", log_path_.c_str(), 1);
    }
    void TearDown() override {
        // Closing comes before the removal below, so the log stays in place until `close` has
        // finished for each client.
        for (auto& c : clients_)
            rt_.block_on(c->close());
        ::unsetenv("LINE_SERVER_LOG");
        std::remove(log_path_.c_str());
    }

    // Keeps a second reference to each client that connects, so `TearDown` can close it even when
    // a failed ASSERT leaves the test body early. A failed connect adds nothing to the list.
    ClientResult<McpClient::Shared> connect(McpServerConfig config, McpClientOptions options = {}) {
        auto r = mcp_test::run(rt_, McpClient::connect(std::move(config), options));
        if (r) clients_.push_back(*r);
        return r;
    }
    // Records a failure and returns null when the connect fails. EXPECT does not stop the caller,
    // so tests assert on the pointer before they use it.
    McpClient::Shared connected(const std::string& mode, McpClientOptions options = {}) {
        auto r = connect(mcp_test::line_server(mode), options);
        EXPECT_TRUE(r) << r.error().display();
        return r ? *r : nullptr;
    }
    // The messages the server received, as parsed values.
    std::vector<json::JsonValue> received() {
        std::ifstream in(log_path_);
        std::vector<json::JsonValue> out;
        // Lines that do not parse are skipped, which includes a last line caught while only partly
        // written.
        for (std::string line; std::getline(in, line);)
            if (auto v = json::parse(line)) out.push_back(*v);
        return out;
    }
    // Turns the outcome into one string, so a connect that wrongly succeeds shows up as
    // "connected" in the failed comparison.
    std::string connect_error(McpServerConfig config) {
        auto r = connect(std::move(config));
        return r ? std::string("connected") : r.error().display();
    }
    // Does the same for a pending call of any result type, with "succeeded" standing for the case
    // without an error.
    template <class T>
    std::string call_error(rt::Task<ClientResult<T>> task) {
        auto r = mcp_test::run(rt_, std::move(task));
        return r ? std::string("succeeded") : r.error().display();
    }

    // Declared before `clients_` and therefore destroyed after it, so the runtime outlives the
    // references held there.
    rt::Runtime rt_{2};
    std::string log_path_;
    std::vector<McpClient::Shared> clients_;
};

TEST_F(McpClientTest, HandshakeNumbersRequestsAndPagesThroughEveryAdvertisedList) {
    SKIP_WITHOUT_NODE();
    auto client = connected("plain");
    ASSERT_TRUE(client);
    EXPECT_EQ(client->status().kind, McpServerStatus::Kind::Running);
    ASSERT_TRUE(client->server_info());
    EXPECT_EQ(client->server_info()->name, "line-server");
    ASSERT_TRUE(client->capabilities());
    EXPECT_TRUE(client->capabilities()->resources);

    std::vector<std::string> names;
    for (const auto& t : client->tools())
        names.push_back(t.name);
    // The four names come from three pages, joined in the order in which the pages arrived.
    EXPECT_EQ(names, (std::vector<std::string>{"echo", "hang", "no-result", "bad-result"}));
    ASSERT_EQ(client->resources().size(), 1u);
    ASSERT_EQ(client->prompts().size(), 1u);

    // What went over the wire, in order.
    auto sent = received();
    // The messages were parsed and are written out again here, so the comparison does not depend
    // on the spacing the client sent.
    std::vector<std::string> lines;
    for (const auto& m : sent)
        lines.push_back(json::to_string(m));
    // Seven messages but only six ids: the `initialized` notification carries none. The first
    // `tools/list` has no params at all, and the next two pass on the cursor from the page before,
    // giving ids 2, 3 and 4.
    ASSERT_EQ(lines.size(), 7u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0],
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{"roots":)"
              R"({"listChanged":true}},"clientInfo":{"name":"Nuvrel","version":"0.2.13"},)"
              R"("protocolVersion":"2025-03-26"}})");
    EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(lines[2], R"({"id":2,"jsonrpc":"2.0","method":"tools/list"})");
    EXPECT_EQ(lines[3],
              R"({"id":3,"jsonrpc":"2.0","method":"tools/list","params":{"cursor":"page2"}})");
    EXPECT_EQ(lines[4],
              R"({"id":4,"jsonrpc":"2.0","method":"tools/list","params":{"cursor":"page3"}})");
    EXPECT_EQ(lines[5], R"({"id":5,"jsonrpc":"2.0","method":"resources/list"})");
    EXPECT_EQ(lines[6], R"({"id":6,"jsonrpc":"2.0","method":"prompts/list"})");
}

TEST_F(McpClientTest, ListingsFollowTheCapabilitiesTheServerAdvertised) {
    SKIP_WITHOUT_NODE();
    struct Case {
        const char* mode;
        std::vector<std::string> methods;
        std::size_t tools;
    };
    // Expected messages and tool count for each mode. With "tools-only" the three pages yield 4
    // tools and nothing else is listed; "bare" stops after the handshake. With "repeat-cursor" the
    // second page hands out a known cursor, so paging ends there with the 2 tools gathered so far,
    // and the other lists are still fetched.
    for (const Case& c : {Case{"tools-only",
                               {"initialize", "notifications/initialized", "tools/list",
                                "tools/list", "tools/list"},
                               4},
                          Case{"bare", {"initialize", "notifications/initialized"}, 0},
                          // A cursor handed out twice ends the paging instead of looping.
                          Case{"repeat-cursor",
                               {"initialize", "notifications/initialized", "tools/list",
                                "tools/list", "resources/list", "prompts/list"},
                               2}}) {
        SCOPED_TRACE(c.mode);
        log_path_ += "-" + std::string(c.mode);  // the server's log of its own
        ::setenv("LINE_SERVER_LOG", log_path_.c_str(), 1);
        // Connects only after the variable names the new file. Clients from earlier rounds stay
        // open until `TearDown`, so a separate log keeps their messages out of this round's list.
        auto client = connected(c.mode);
        ASSERT_TRUE(client);
        auto methods = [&] {
            std::vector<std::string> out;
            for (const auto& m : received())
                out.push_back(*m["method"].as_string());
            return out;
        };
        // The last notification may still be on its way to the server's log.
        EXPECT_TRUE(mcp_test::eventually([&] { return methods().size() >= c.methods.size(); }));
        EXPECT_EQ(methods(), c.methods);
        std::remove(log_path_.c_str());
        EXPECT_EQ(client->tools().size(), c.tools);
    }
}

TEST_F(McpClientTest, ConnectFailuresCarryTheirTexts) {
    SKIP_WITHOUT_NODE();
    // Each of these starts from a working configuration and spoils a single field, so the error
    // can only come from that field.
    McpServerConfig no_command = mcp_test::line_server("plain");
    no_command.command.reset();
    McpServerConfig builtin = mcp_test::line_server("plain");
    builtin.transport = TransportType::builtin("system");
    McpServerConfig missing = mcp_test::line_server("plain");
    missing.command = "/nonexistent/server";

    struct Case {
        McpServerConfig config;
        std::string text;
    };
    // Covers failures at different stages: a configuration refused for its transport or command, a
    // program that cannot be started, a server that exits, and error or incomplete replies to
    // `initialize` and to the listing. The texts are compared whole, so any change of wording in
    // the client has to be made here too.
    std::vector<Case> cases{
        {mcp_test::line_server("init-error"), "초기화 실패: code=-32600, message=bad init"},
        {mcp_test::line_server("no-result"),
         "예상치 못한 응답: initialize 응답에 result가 없습니다"},
        {mcp_test::line_server("list-error"), "서버 에러 (code=-32601): no tools here"},
        {no_command, "초기화 실패: stdio 트랜스포트에 command가 필요합니다"},
        {builtin, "초기화 실패: 내장 트랜스포트 'system'는 connect_builtin()을 사용하세요"},
        {missing,
         "트랜스포트 에러 (stdio): 프로세스 시작 실패: /nonexistent/server: 파일이나 폴더가 "
         "없습니다 (os error 2)"},
        {mcp_test::line_server("exit"), "트랜스포트 에러 (stdio): 연결이 닫혔습니다"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(connect_error(c.config), c.text);
    }
}

TEST_F(McpClientTest, AFailedStartLeavesNoProcessBehind) {
    SKIP_WITHOUT_NODE();
    std::ofstream(log_path_, std::ios::trunc).close();
    auto before = received().size();
    // The "list-error" mode fails after the handshake, when a server process is already running,
    // so the client has something to clean up.
    ASSERT_NE(connect_error(mcp_test::line_server("list-error")), "connected");
    // Proves that the server really started and read messages; without this, the empty child list
    // below would also hold if nothing had been launched.
    ASSERT_GT(received().size(), before);
    EXPECT_TRUE(mcp_test::live_children().empty());
}

TEST_F(McpClientTest, CallsPromptsAndResources) {
    SKIP_WITHOUT_NODE();
    McpClientOptions quick;
    quick.stdio.request_timeout = 3s;  // node may start slowly on a busy machine
    auto client = connected("plain", quick);
    ASSERT_TRUE(client);

    // Arguments go out as given, null included, with the params keys sorted.
    auto echoed = mcp_test::run(rt_, client->call_tool("echo", json::JsonValue()));
    ASSERT_TRUE(echoed) << echoed.error().display();
    EXPECT_FALSE(echoed->is_error);
    ASSERT_EQ(echoed->content.size(), 1u);
    EXPECT_EQ(echoed->content[0].text, R"({"arguments":null,"name":"echo"})");
    auto ordered =
        mcp_test::run(rt_, client->call_tool("echo", *json::parse(R"({"z":1,"a":{"y":2,"b":3}})")));
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->content[0].text, R"({"arguments":{"a":{"b":3,"y":2},"z":1},"name":"echo"})");

    EXPECT_EQ(call_error(client->call_tool("no-result", json::JsonValue::object())),
              "예상치 못한 응답: tools/call 응답에 result가 없습니다");
    // `rfind` with position 0 can match only at the start, so this checks the prefix and leaves
    // the rest of the parser's message open.
    EXPECT_EQ(call_error(client->call_tool("bad-result", json::JsonValue::object()))
                  .rfind("예상치 못한 응답: invalid type: string", 0),
              0u);
    // The server never answers this call, so it takes the full 3 s set above before failing.
    EXPECT_EQ(call_error(client->call_tool("hang", json::JsonValue::object())),
              "트랜스포트 에러 (stdio): 응답 대기 타임아웃");

    auto prompt = mcp_test::run(rt_, client->get_prompt("greet", {{"who", "bob"}}));
    ASSERT_TRUE(prompt) << prompt.error().display();
    ASSERT_EQ(prompt->messages.size(), 1u);
    EXPECT_EQ(prompt->messages[0].content.text, "hi bob");
    auto resource = mcp_test::run(rt_, client->read_resource("mem://a"));
    ASSERT_TRUE(resource) << resource.error().display();
    ASSERT_EQ(resource->contents.size(), 1u);
    EXPECT_EQ(resource->contents[0].text, "contents of mem://a");

    // The time-out did not break the connection, and the ids kept counting.
    EXPECT_TRUE(mcp_test::run(rt_, client->call_tool("echo", json::JsonValue::object())));
    // Connecting used ids 1 to 6, as in the handshake test. The eight requests since then took 7
    // to 14, the failed and timed-out ones included, so the next is 15. Adding a call to this test
    // shifts the number.
    EXPECT_EQ(client->take_request_id(), 15);
}

TEST_F(McpClientTest, ARestartedServerCountsIdsFromOneAgain) {
    SKIP_WITHOUT_NODE();
    for (int round = 0; round < 2; ++round) {
        // Emptying the log each round makes entry 0 the `initialize` of the server started in this
        // round.
        std::ofstream(log_path_, std::ios::trunc).close();
        // Bypasses the fixture's `connect`, so the client is not in `clients_` and the test closes
        // it itself, which lets it check the Stopped status.
        auto r = mcp_test::run(rt_, McpClient::connect(mcp_test::line_server("tools-only")));
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(received().at(0)["id"].as_i64(), 1);
        rt_.block_on((*r)->close());
        EXPECT_EQ((*r)->status().kind, McpServerStatus::Kind::Stopped);
    }
}

}  // namespace
