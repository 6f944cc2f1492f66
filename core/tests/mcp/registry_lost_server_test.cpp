// Servers that go away while they run: a stdio server that dies, an HTTP server that restarts.
// The registry takes a lost one out of the running servers, shows its error, tells its listener,
// tells a call of its tools that it stopped, and starts it again on request.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>

#include "client_support.hpp"
#include "http_peer.hpp"
#include "mcp/registry.hpp"
#include "mcp/router.hpp"

namespace {

namespace json = nuvrel_core::json;
namespace mcp = nuvrel_core::mcp;
namespace rt = nuvrel_core::runtime;
using nuvrel_core::mcp::McpServerStatus;

TEST(McpRegistryLostServer, AServerThatDiesMidCallShowsItsErrorAndStartsAgain) {
    SKIP_WITHOUT_NODE();
    rt::Runtime runtime(2);
    auto registry = mcp::make_registry();
    std::promise<std::pair<std::string, std::string>> told;
    mcp_test::LineServerLog log;
    auto config = mcp_test::line_server("plain");
    config.env["LINE_SERVER_LOG"] = log.path();
    runtime.block_on([&]() -> rt::Task<void> {
        auto r = co_await registry->lock();
        EXPECT_TRUE(r->register_server(std::move(config)));
        r->set_lost_listener([&](const std::string& id, const std::string& error) {
            told.set_value({id, error});
        });
    }());
    ASSERT_TRUE(mcp_test::run(runtime, mcp::start_server(registry, "line")));
    const auto children = mcp_test::live_children();
    ASSERT_EQ(children.size(), 1u);

    auto hung = std::async(std::launch::async, [&] {
        return mcp_test::run(runtime,
                             mcp::call_tool(registry, "line", "hang", json::JsonValue::object()));
    });
    // The server dies once it has read the call, so the call is out when the line goes.
    ASSERT_TRUE(mcp_test::eventually([&] { return log.count("tools/call") == 1; }));
    ::kill(children[0], SIGKILL);
    auto call = hung.get();
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().display(),
              "클라이언트 에러: 트랜스포트 에러 (stdio): 연결이 닫혔습니다");

    auto lost = told.get_future();
    ASSERT_EQ(lost.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [id, error] = lost.get();
    EXPECT_EQ(id, "line");
    EXPECT_EQ(error, "트랜스포트 에러 (stdio): 연결이 닫혔습니다");
    auto views = runtime.block_on([&]() -> rt::Task<std::vector<mcp::McpServerView>> {
        auto r = co_await registry->lock();
        co_return r->list_servers();
    }());
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].status, McpServerStatus::error(error));
    // Its tools are not unknown: their server stopped, and the call says which and why.
    auto stopped = mcp_test::run(
        runtime, mcp::call_routed_tool(registry, "echo", json::JsonValue::object({{"text", "x"}})));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().display(), "서버가 중지되었습니다: " + views[0].config.name +
                                             " (상태: 오류: " + error + ", 도구: echo)");

    ASSERT_TRUE(mcp_test::run(runtime, mcp::start_server(registry, "line")));
    auto echo = mcp_test::run(
        runtime,
        mcp::call_tool(registry, "line", "echo", json::JsonValue::object({{"text", "again"}})));
    ASSERT_TRUE(echo) << echo.error().display();
    EXPECT_TRUE(mcp_test::run(runtime, mcp::stop_server(registry, "line")));
}

// server-everything's Streamable HTTP server restarted on its port under a running client: the
// next call starts a new session and goes through. A server there that knows no session and
// takes no new one leaves the server errored, as a dead stdio server.
TEST(McpRegistryLostServer, AnHttpServerThatRestartsGetsANewSessionOrShowsItsError) {
    SKIP_WITHOUT_NODE();
    rt::Runtime runtime(2);
    auto registry = mcp::make_registry();
    std::promise<std::pair<std::string, std::string>> told;
    auto first = std::make_unique<mcp_test::HttpPeer>("everything");
    ASSERT_FALSE(first->base().empty()) << first->stderr_tail();
    const auto port = first->port();
    mcp::McpServerConfig config;
    config.id = "everything";
    config.name = "Everything over HTTP";
    config.transport = mcp::TransportType::http(first->base() + "mcp");
    runtime.block_on([&]() -> rt::Task<void> {
        auto r = co_await registry->lock();
        EXPECT_TRUE(r->register_server(config));
        r->set_lost_listener([&](const std::string& id, const std::string& error) {
            told.set_value({id, error});
        });
    }());
    ASSERT_TRUE(mcp_test::run(runtime, mcp::start_server(registry, "everything")));
    auto echo = [&](const std::string& text) {
        return mcp_test::run(runtime, mcp::call_tool(registry, "everything", "echo",
                                                     json::JsonValue::object({{"message", text}})));
    };
    auto status = [&] {
        return runtime.block_on([&]() -> rt::Task<McpServerStatus> {
            auto r = co_await registry->lock();
            co_return r->list_servers().front().status;
        }());
    };
    auto before = echo("before");
    ASSERT_TRUE(before) << before.error().display();

    first.reset();
    mcp_test::HttpPeer restarted("everything", port);
    ASSERT_FALSE(restarted.base().empty()) << restarted.stderr_tail();
    auto after = echo("after");
    ASSERT_TRUE(after) << after.error().display();
    ASSERT_FALSE(after->content.empty());
    EXPECT_EQ(after->content[0].text, "Echo: after");
    EXPECT_EQ(status().kind, McpServerStatus::Kind::Running);

    restarted.stop();
    mcp_test::HttpPeer gone("gone", port);
    ASSERT_FALSE(gone.base().empty()) << gone.stderr_tail();
    auto refused = echo("refused");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("HTTP 에러 (status=404)"), std::string::npos)
        << refused.error().display();
    auto lost = told.get_future();
    ASSERT_EQ(lost.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [id, error] = lost.get();
    EXPECT_EQ(id, "everything");
    EXPECT_NE(error.find("Session not found"), std::string::npos) << error;
    EXPECT_EQ(status(), McpServerStatus::error(error));
}

}  // namespace
