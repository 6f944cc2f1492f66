// A stdio server that dies while it runs: the registry takes it out of the running servers,
// shows its error, tells its listener, and starts it again on request.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>

#include "client_support.hpp"
#include "mcp/registry.hpp"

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

    ASSERT_TRUE(mcp_test::run(runtime, mcp::start_server(registry, "line")));
    auto echo = mcp_test::run(
        runtime,
        mcp::call_tool(registry, "line", "echo", json::JsonValue::object({{"text", "again"}})));
    ASSERT_TRUE(echo) << echo.error().display();
    EXPECT_TRUE(mcp_test::run(runtime, mcp::stop_server(registry, "line")));
}

}  // namespace
