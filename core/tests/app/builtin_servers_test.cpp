// The built-in handlers and default configurations the supervisor registers at start-up.
#include "app/builtin_servers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "mcp/builtin/handler.hpp"
#include "oauth/manager.hpp"

namespace app = nuvrel_core::app;
namespace mcp = nuvrel_core::mcp;

namespace {

const std::vector<std::string> kStartUpOrder = {"gmail", "calendar", "drive", "system", "fetch",
                                                "slack", "notion",   "jira",  "github"};

TEST(BuiltinServers, HandlersComeInStartUpOrder) {
    std::vector<std::string> ids;
    for (const auto& h : app::make_builtin_handlers())
        ids.push_back(h->id());
    // Those built so far, in the order of the nine, the six services' own among them.
    std::vector<std::string> expected;
    // Keeps the ids that were found, but in start-up order. If the handlers came as "fetch",
    // "system", this would yield "system", "fetch" and the comparison would fail; a duplicate or
    // an id outside the nine makes the two lists differ as well.
    for (const auto& id : kStartUpOrder)
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) expected.push_back(id);
    EXPECT_EQ(ids, expected);
    for (const char* id : {"system", "fetch", "slack", "notion", "jira", "github"})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
}

TEST(BuiltinServers, WithTheOAuthManagerAllNineComeInStartUpOrder) {
    auto oauth = nuvrel_core::oauth::OAuthManager::create({.config_dir = "/nonexistent"});
    std::vector<std::string> ids;
    for (const auto& h : app::make_builtin_handlers(oauth))
        ids.push_back(h->id());
    EXPECT_EQ(ids, kStartUpOrder);
}

TEST(BuiltinServers, EachDefaultFindsItsHandlerAndAStoredConfigurationWins) {
    mcp::McpRegistry registry;
    mcp::McpServerConfig stored = mcp::McpServerConfig{};
    stored.id = "slack-builtin";
    stored.name = "My Slack";
    stored.transport = mcp::TransportType::builtin("slack");
    // The stored configuration has to be in the registry before the defaults are registered, since
    // the test is about a default meeting an id that is already taken.
    registry.insert_configs({stored});
    app::register_builtin_servers(registry);

    auto configs = registry.configs();
    // Nine, not ten: the stored "slack-builtin" stands in the place of the default with that id.
    EXPECT_EQ(configs.size(), 9u);
    for (const char* id : {"system", "fetch", "slack", "notion", "jira", "github"}) {
        auto plan = registry.begin_start(std::string(id) + "-builtin");
        ASSERT_TRUE(plan) << id << ": " << plan.error().display();
        ASSERT_TRUE(plan->handler) << id;
        EXPECT_EQ(plan->handler->id(), id);
        // Each start begun here is given up again, as the test needs only the plan and its
        // handler.
        registry.abandon_start(std::string(id) + "-builtin", "not started");
    }
    for (const auto& c : configs)
        if (c.id == "slack-builtin") {
            EXPECT_EQ(c.name, "My Slack");
        }
}

}  // namespace
