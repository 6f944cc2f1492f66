/*
 * Runs the page's sign-in commands against the OAuth manager and keeps the three built-in Google
 * servers in step with the account. register_oauth_commands binds the command names to bodies that
 * take their supervisor, emitter and opener as arguments, so only the registration layer reads the
 * command context. A connect signs in first, tells the page, then starts the servers; a disconnect
 * runs the other way round, servers first and account last. Results go back as the command's
 * answer, while changes of state also go to the page as events.
 */
#include "commands/oauth_commands.hpp"

#include <fmt/format.h>

#include <utility>

#include "commands/command_state.hpp"
#include "framework/app.hpp"
#include "framework/framework_page_emitter.hpp"
#include "log/log.hpp"
#include "mcp/builtin/server_info.hpp"
#include "mcp/registry.hpp"
#include "model/oauth.hpp"
#include "oauth/manager.hpp"
#include "platform/browser.hpp"

namespace nuvrel_app_lib {

namespace mcp = nuvrel_core::mcp;
namespace app = nuvrel_core::app;
namespace oauth = nuvrel_core::oauth;

namespace {

constexpr const char* kOauthCommandsLog = "nuvrel_app_lib::commands";

// One row per built-in server. handler_id both selects the built-in handler and forms the registry
// id, and failure is used as a run-time format string, so it must hold exactly one {} for the
// error text.
struct GoogleServer {
    const char* handler_id;
    const char* name;
    const char* failure;  // the WARN message template
};
// The row order is the order in which the servers are started and stopped, one after the other.
constexpr GoogleServer kGoogleServers[] = {
    {"gmail", "Gmail", "Gmail MCP 서버 시작 실패: {}"},
    {"calendar", "Google Calendar", "Calendar MCP 서버 시작 실패: {}"},
    {"drive", "Google Drive", "Drive MCP 서버 시작 실패: {}"},
};

// Turns "gmail" into "gmail-builtin". Start, stop and unregister all look the server up by this
// id, and relay_commands.cpp spells the same ids out in its own table, so a change of the suffix
// has to be made in both places.
std::string server_id(const GoogleServer& s) {
    return std::string(s.handler_id) + "-builtin";
}

// Copies the shared handle while the guard lives. The guard ends with this coroutine, so the
// caller goes on with a handle that stays valid and no lock.
Task<oauth::SharedOAuthManager> manager_of(const SharedSupervisor& supervisor) {
    auto guard = co_await supervisor->lock();
    co_return guard->oauth;
}

Task<mcp::SharedMcpRegistry> mcp_registry_of(const SharedSupervisor& supervisor) {
    auto guard = co_await supervisor->lock();
    co_return guard->mcp_registry;
}

// The desktop's opener (or the injected one), with the usual http(s) check; the error is
// the launcher's own text, which OAuthError::BrowserOpen prefixes. In serve mode the page
// opens the address.
oauth::UrlOpener browser_opener(CommandContext& ctx, const std::string& provider) {
    // Serve mode is decided first, so an injected launcher is not consulted there.
    if (ctx.state<PageOpensBrowser>()) return page_url_opener(page_emitter(ctx), provider);
    auto injected = ctx.state<BrowserLauncher>();
    // An injected launcher whose launch function is empty counts as none, and the platform's
    // default is used.
    platform::UrlLauncher launcher =
        injected && injected->launch ? injected->launch : platform::default_url_launcher();
    // The lambda owns a copy of the launcher because it is called after this function has
    // returned. Its result is the error text, with nullopt for success; a refused address is
    // answered before the launcher sees it.
    return [launcher](std::string_view url) -> std::optional<std::string> {
        if (auto refusal = platform::browser_url_refusal(url)) return refusal;
        return launcher(std::string(url));
    };
}

// Tries every row even when an earlier one fails: a failure is only logged, so it never turns a
// completed sign-in into an error. The handles are taken by value so that they live in the
// coroutine frame across the awaits.
Task<void> start_google_servers(SharedSupervisor supervisor, std::shared_ptr<PageEmitter> emitter) {
    auto registry = co_await mcp_registry_of(supervisor);
    for (const auto& server : kGoogleServers) {
        std::string id = server_id(server);
        {
            // The block gives the registry lock back before start_server is awaited.
            auto guard = co_await registry->lock();
            // A running server keeps its configuration; a registered one stays in force.
            if (!guard->get_client(id))
                (void)guard->register_server(
                    mcp::builtin::builtin_server_config(server.handler_id, server.name));
        }
        // Also called for a server that already runs, which start_server answers with an error; a
        // second connect therefore logs a warning for that server and sends no
        // "mcp:server_started".
        auto started = co_await mcp::start_server(registry, id);
        if (started)
            emit_to_page(emitter, "mcp:server_started",
                         JsonValue::object({{"serverId", JsonValue(id)}}));
        else
            NUVREL_LOG_WARN(kOauthCommandsLog,
                            fmt::format(fmt::runtime(server.failure), started.error().display()));
    }
}

// Stops each server before its registration is removed. Both results are dropped, so a Gmail
// server that was not running does not keep Calendar and Drive from being handled.
Task<void> stop_google_servers(SharedSupervisor supervisor) {
    auto registry = co_await mcp_registry_of(supervisor);
    for (const auto& server : kGoogleServers) {
        (void)co_await mcp::stop_server(registry, server_id(server));
        (void)co_await mcp::unregister_server(registry, server_id(server));
    }
}

}  // namespace

// The emitter and provider are moved into the returned lambda, which outlives this call.
oauth::UrlOpener page_url_opener(std::shared_ptr<PageEmitter> emitter, std::string provider) {
    return [emitter = std::move(emitter),
            provider = std::move(provider)](std::string_view url) -> std::optional<std::string> {
        // Without an emitter the sign-in address would reach nobody, so this is reported as a
        // failure to open it.
        if (!emitter) return std::string("no page to open the address");
        emit_to_page(emitter, "oauth:authorization_url",
                     JsonValue::object({{"provider", JsonValue(provider)},
                                        {"url", JsonValue(std::string(url))}}));
        // Success here means that the event was handed to the emitter, not that a tab has opened.
        return std::nullopt;
    };
}

Task<CommandResult> oauth_list_providers(SharedSupervisor supervisor) {
    auto manager = co_await manager_of(supervisor);
    JsonValue list = JsonValue::array();
    for (const auto& p : manager->list_providers())
        list.push_back(JsonValue::object(
            {{"displayName", JsonValue(p.display_name)}, {"id", JsonValue(p.id)}}));
    co_return list;
}

Task<CommandResult> oauth_status(SharedSupervisor supervisor, std::string provider) {
    auto manager = co_await manager_of(supervisor);
    auto status = manager->status(provider);
    if (!status) co_return command_error(status.error().display());
    co_return json_text_result(nuvrel_core::model::serialize_oauth_status(*status));
}

// A failed sign-in is told twice with the same text, as the "oauth:error" event and as the
// command's error.
Task<CommandResult> oauth_connect(SharedSupervisor supervisor, std::shared_ptr<PageEmitter> emitter,
                                  oauth::UrlOpener open_url, std::string provider) {
    auto manager = co_await manager_of(supervisor);
    auto tokens = co_await manager->connect(provider, std::move(open_url));
    if (!tokens) {
        // The event takes a copy of the text; only the return below may move it away.
        std::string text = tokens.error().display();
        emit_to_page(
            emitter, "oauth:error",
            JsonValue::object({{"error", JsonValue(text)}, {"provider", JsonValue(provider)}}));
        co_return command_error(std::move(text));
    }
    // Sent before the servers start, so the page need not wait for them to show the account. A
    // missing email is sent as "", which keeps the field a string.
    emit_to_page(emitter, "oauth:connected",
                 JsonValue::object({{"email", JsonValue(tokens->email.value_or(""))},
                                    {"provider", JsonValue(provider)}}));
    // The command answers only after all three starts have been tried; other providers have no
    // servers here.
    if (provider == "google") co_await start_google_servers(supervisor, emitter);
    co_return JsonValue();
}

// A failure of the manager is returned as the command's error alone, without an event;
// "oauth:disconnected" is sent only once the manager has succeeded.
Task<CommandResult> oauth_disconnect(SharedSupervisor supervisor,
                                     std::shared_ptr<PageEmitter> emitter, std::string provider) {
    if (provider == "google") co_await stop_google_servers(supervisor);
    auto manager = co_await manager_of(supervisor);
    auto done = co_await manager->disconnect(provider);
    if (!done) co_return command_error(done.error().display());
    emit_to_page(emitter, "oauth:disconnected",
                 JsonValue::object({{"provider", JsonValue(provider)}}));
    co_return JsonValue();
}

void register_oauth_commands(CommandTable& table) {
    table.add("oauth_list_providers", {},
              with_app_state([](CommandContext&, app::AppState& state) -> Task<CommandResult> {
                  co_return co_await oauth_list_providers(state.supervisor);
              }));
    table.add("oauth_status", {"provider"},
              with_app_state([](CommandContext&, app::AppState& state,
                                std::string provider) -> Task<CommandResult> {
                  co_return co_await oauth_status(state.supervisor, std::move(provider));
              }));
    table.add("oauth_connect", {"provider"},
              with_app_state([](CommandContext& ctx, app::AppState& state,
                                std::string provider) -> Task<CommandResult> {
                  // Built in its own statement because it reads provider, which the call below
                  // moves from.
                  auto opener = browser_opener(ctx, provider);
                  co_return co_await oauth_connect(state.supervisor, page_emitter(ctx),
                                                   std::move(opener), std::move(provider));
              }));
    table.add("oauth_disconnect", {"provider"},
              with_app_state([](CommandContext& ctx, app::AppState& state,
                                std::string provider) -> Task<CommandResult> {
                  co_return co_await oauth_disconnect(state.supervisor, page_emitter(ctx),
                                                      std::move(provider));
              }));
}

}  // namespace nuvrel_app_lib
