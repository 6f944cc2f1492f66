/*
 * Builds the built-in servers' handlers and default configurations and enters both in a registry,
 * handlers first. The two lists are made independently: without an OAuth manager the three Google
 * handlers are left out, yet their configurations are still submitted. Google tokens come through
 * a callback that asks the manager each time it runs, not once at set-up.
 */
#include "app/builtin_servers.hpp"

#include <string>
#include <utility>

#include "mcp/builtin/fetch.hpp"
#include "mcp/builtin/github.hpp"
#include "mcp/builtin/google_calendar.hpp"
#include "mcp/builtin/google_drive.hpp"
#include "mcp/builtin/google_gmail.hpp"
#include "mcp/builtin/jira.hpp"
#include "mcp/builtin/notion.hpp"
#include "mcp/builtin/server_info.hpp"
#include "mcp/builtin/slack.hpp"
#include "mcp/builtin/system.hpp"

namespace nuvrel_core::app {

namespace {

// The Google servers' bearer token: the manager's, refreshed when due.
mcp::builtin::GoogleServerOptions google_options(oauth::SharedOAuthManager oauth) {
    mcp::builtin::GoogleServerOptions options;
    // Captures live in the closure, not in the coroutine's frame, so the stored callback must
    // outlive every task it starts.
    options.token = [oauth]() -> runtime::Task<json::Result<std::string, std::string>> {
        auto token = co_await oauth->valid_access_token("google");
        // The result carries plain text as its error, so the manager's error is flattened to its
        // display form.
        if (!token) co_return json::unexpected(token.error().display());
        co_return std::move(*token);
    };
    return options;
}

}  // namespace

std::vector<mcp::BuiltinHandlerPtr> make_builtin_handlers(oauth::SharedOAuthManager oauth) {
    // In this order: gmail, calendar, drive, system, fetch, slack, notion, jira, github.
    std::vector<mcp::BuiltinHandlerPtr> google;
    if (oauth) {
        google.push_back(mcp::builtin::make_gmail_server(google_options(oauth)));
        google.push_back(mcp::builtin::make_google_calendar_server(google_options(oauth)));
        google.push_back(mcp::builtin::make_google_drive_server(google_options(oauth)));
    }
    std::vector<mcp::BuiltinHandlerPtr> others = {
        mcp::builtin::make_system_tools_server(), mcp::builtin::make_http_fetch_server(),
        mcp::builtin::make_slack_server(),        mcp::builtin::make_notion_server(),
        mcp::builtin::make_jira_server(),         mcp::builtin::make_github_server(),
    };
    // With a manager this yields 3 + 6 = 9 handlers; without one, the 6 others alone, starting
    // with system.
    google.insert(google.end(), others.begin(), others.end());
    return google;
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
        // The ids are C strings, so one side becomes a std::string to compare characters instead
        // of pointers.
        config.auto_start =
            std::string(handler_id) == "system" || std::string(handler_id) == "fetch";
        configs.push_back(std::move(config));
    }
    return configs;
}

void register_builtin_servers(mcp::McpRegistry& registry, oauth::SharedOAuthManager oauth) {
    // The returned vector lives until the loop ends, so its elements can be moved from.
    for (auto& handler : make_builtin_handlers(std::move(oauth)))
        registry.register_builtin_handler(std::move(handler));
    for (auto& config : builtin_default_configs())
        (void)registry.register_server(std::move(config));  // a stored one with this id wins
}

}  // namespace nuvrel_core::app
