#include "app/builtin_servers.hpp"

#include <string>
#include <utility>

#include "mcp/builtin/fetch.hpp"
#include "mcp/builtin/github.hpp"
#include "mcp/builtin/jira.hpp"
#include "mcp/builtin/notion.hpp"
#include "mcp/builtin/server_info.hpp"
#include "mcp/builtin/slack.hpp"
#include "mcp/builtin/system.hpp"

namespace nuvrel_core::app {

std::vector<mcp::BuiltinHandlerPtr> make_builtin_handlers() {
    // In this order: gmail, calendar, drive, system, fetch, slack, notion, jira, github.
    return {
        mcp::builtin::make_system_tools_server(), mcp::builtin::make_http_fetch_server(),
        mcp::builtin::make_slack_server(),        mcp::builtin::make_notion_server(),
        mcp::builtin::make_jira_server(),         mcp::builtin::make_github_server(),
    };
}

std::vector<mcp::McpServerConfig> builtin_default_configs() {
    const std::pair<const char*, const char*> servers[] = {
        {"gmail", "Gmail"},        {"calendar", "Google Calendar"},
        {"drive", "Google Drive"}, {"system", "System Tools"},
        {"fetch", "HTTP Fetch"},   {"slack", "Slack"},
        {"notion", "Notion"},      {"jira", "Jira"},
        {"github", "GitHub"},
    };
    std::vector<mcp::McpServerConfig> configs;
    for (const auto& [handler_id, name] : servers) {
        auto config = mcp::builtin::builtin_server_config(handler_id, name);
        config.auto_start =
            std::string(handler_id) == "system" || std::string(handler_id) == "fetch";
        configs.push_back(std::move(config));
    }
    return configs;
}

void register_builtin_servers(mcp::McpRegistry& registry) {
    for (auto& handler : make_builtin_handlers())
        registry.register_builtin_handler(std::move(handler));
    for (auto& config : builtin_default_configs())
        (void)registry.register_server(std::move(config));  // a stored one with this id wins
}

}  // namespace nuvrel_core::app
