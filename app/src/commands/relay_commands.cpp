// Page commands of the relay's lifecycle, with the server start that comes before the relay.
#include "commands/relay_commands.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "commands/approval_commands.hpp"
#include "commands/command_state.hpp"
#include "json/reader.hpp"
#include "log/log.hpp"
#include "mcp/builtin/service_tokens.hpp"
#include "mcp/registry.hpp"
#include "model/store.hpp"
#include "relay/approvals_withdraw.hpp"
#include "relay/relay_control.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_app_lib {

namespace app = nuvrel_core::app;
namespace bus = nuvrel_core::bus;
namespace mcp = nuvrel_core::mcp;
namespace oauth = nuvrel_core::oauth;
namespace relay = nuvrel_core::relay;
namespace runtime = nuvrel_core::runtime;

namespace {

// Failures of configured servers are logged under the registry's target; the built-in servers and
// the relay state use the commands' target.
constexpr const char* kRegistryLogTarget = "nuvrel_core::mcp::registry";
constexpr const char* kCommandsLogTarget = "nuvrel_app_lib::commands";

// Pairs a search key with a registry id. What the key is compared with depends on the table:
// granted scopes in one, token files in the other.
struct BuiltinRow {
    std::string_view key;
    std::string_view server_id;
};

// Google's scopes name their service ("gmail.readonly", "calendar", "drive.file"): a row
// runs when a granted scope contains its key.
constexpr std::array<BuiltinRow, 3> kGoogleBuiltinServers{{
    {"gmail", "gmail-builtin"},
    {"calendar", "calendar-builtin"},
    {"drive", "drive-builtin"},
}};

// The key is the service whose token file is looked for.
constexpr std::array<BuiltinRow, 4> kTokenBuiltinServers{{
    {"slack", "slack-builtin"},
    {"github", "github-builtin"},
    {"notion", "notion-builtin"},
    {"jira", "jira-builtin"},
}};

// Holds the lock for the look-up only, so the answer can be out of date by the time the caller
// starts the server; start_server then reports the server that already runs as an error, which is
// logged.
Task<bool> is_running(const mcp::SharedMcpRegistry& registry, std::string_view server_id) {
    auto guard = co_await registry->lock();
    co_return guard->is_running(server_id);
}

// The ids are copied under the lock and the servers started after it is released. One that fails
// is logged, and the loop goes on to the next.
Task<void> start_configured_servers(const mcp::SharedMcpRegistry& registry) {
    std::vector<std::string> ids;
    {
        auto guard = co_await registry->lock();
        ids = guard->collect_auto_start_ids();
    }
    for (auto& id : ids) {
        // A server that already runs is reported like any other failure.
        auto started = co_await mcp::start_server(registry, id);
        if (!started)
            NUVREL_LOG_ERROR(kRegistryLogTarget, "자동 시작 MCP 서버 연결 실패", {"server_id", id},
                             {"error", started.error().display()});
    }
}

// An empty list counts as every scope granted. Otherwise the key may stand anywhere in a scope:
// with {"gmail.readonly"}, "gmail" is found and gives true, while "drive" is not and gives false.
bool scope_grants(const std::vector<std::string>& granted, std::string_view key) {
    if (granted.empty()) return true;
    for (const auto& scope : granted)
        if (scope.find(key) != std::string::npos) return true;
    return false;
}

// Does nothing without a manager, when the status cannot be read, or when the account is not
// connected. Unlike the connect command's function of the same name, it does not register the
// servers; it only starts them by id.
Task<void> start_google_servers(const mcp::SharedMcpRegistry& registry,
                                const oauth::SharedOAuthManager& oauth) {
    if (!oauth) co_return;
    auto status = oauth->status("google");
    if (!status || status->kind != nuvrel_core::model::OAuthStatus::Kind::Connected) co_return;
    for (const auto& row : kGoogleBuiltinServers) {
        if (!scope_grants(status->granted_scopes, row.key)) continue;
        // Skipping a running server avoids a warning for something that is already as wanted.
        if (co_await is_running(registry, row.server_id)) continue;
        auto started = co_await mcp::start_server(registry, std::string(row.server_id));
        if (!started)
            NUVREL_LOG_WARN(kCommandsLogTarget,
                            fmt::format("Google MCP 서버 시작 실패 ({}): {}", row.server_id,
                                        started.error().display()));
    }
}

// Starts the server of each service that has a token file. A service without a path or file is
// passed over silently, since not having set it up is no error.
Task<void> start_token_servers(const mcp::SharedMcpRegistry& registry) {
    for (const auto& row : kTokenBuiltinServers) {
        auto path = mcp::builtin::service_token_path(row.key);
        if (!path) continue;
        // Only that the file is there counts; its content is the server's business.
        std::error_code ec;
        // The error_code form keeps an unreadable directory from throwing out of the coroutine;
        // such an error is treated like a missing file.
        auto status = std::filesystem::status(*path, ec);
        if (ec || !std::filesystem::exists(status)) continue;
        if (co_await is_running(registry, row.server_id)) continue;
        auto started = co_await mcp::start_server(registry, std::string(row.server_id));
        if (!started)
            NUVREL_LOG_WARN(kCommandsLogTarget,
                            fmt::format("MCP 서버 시작 실패 ({}): {}", row.server_id,
                                        started.error().display()));
    }
}

// Whether the relay ran when the program last ended: the user's last start or stop of it.
constexpr std::string_view kRelayChoiceFile = "relay-state.json";

// Stores the choice that restore_relay reads at a later start. A failed write is only logged, so
// the start or stop that the user asked for still succeeds.
Task<void> remember_relay_running(const app::SharedSupervisor& supervisor, bool running) {
    std::filesystem::path dir;
    {
        auto guard = co_await supervisor->lock();
        dir = guard->config_dir;
    }
    const std::string text = running ? "{\"running\":true}\n" : "{\"running\":false}\n";
    // Named first: g++ 12 mishandles temporaries in a co_await's arguments.
    auto save = [&] { return nuvrel_core::model::write_store_file(dir, kRelayChoiceFile, text); };
    // The lambda refers to dir and text in this coroutine's frame. That holds because the
    // coroutine stays suspended here until the blocking write is done.
    auto saved = co_await runtime::spawn_blocking(std::move(save));
    if (!saved)
        NUVREL_LOG_WARN(kCommandsLogTarget, "릴레이 실행 상태 저장 실패",
                        {"error", saved.error().display()});
}

// Answers true only for a readable file whose "running" is true. A read error, no file and text
// that is not JSON all give false, so in doubt the relay stays off.
Task<bool> relay_ran_at_exit(const app::SharedSupervisor& supervisor) {
    std::filesystem::path dir;
    {
        auto guard = co_await supervisor->lock();
        dir = guard->config_dir;
    }
    auto read = [&] { return nuvrel_core::model::read_store_file(dir, kRelayChoiceFile); };
    auto text = co_await runtime::spawn_blocking(std::move(read));
    // Two cases in one test: the read failed, or it succeeded and there was no file.
    if (!text || !text->has_value()) co_return false;
    auto value = nuvrel_core::json::parse(**text);
    co_return value && (*value)["running"] == JsonValue(true);
}

}  // namespace

// The order matters for the last two steps: a built-in server that was already started as a
// configured one is then found running and skipped. Each server is awaited before the next begins.
Task<void> auto_start_relay_servers(mcp::SharedMcpRegistry registry,
                                    oauth::SharedOAuthManager oauth) {
    co_await start_configured_servers(registry);
    co_await start_google_servers(registry, oauth);
    co_await start_token_servers(registry);
}

// Starts the servers, then the relay, and answers with its port. Servers that fail are only logged
// and do not hold the relay back. The choice is recorded only after ensure_relay has succeeded, so
// a failed start leaves the stored state as it was.
Task<CommandResult> mcp_start_relay(app::SharedSupervisor supervisor, relay::RelayOptions options) {
    mcp::SharedMcpRegistry registry;
    oauth::SharedOAuthManager oauth;
    {
        auto guard = co_await supervisor->lock();
        registry = guard->mcp_registry;
        oauth = guard->oauth;
    }
    co_await auto_start_relay_servers(std::move(registry), std::move(oauth));
    auto port = co_await relay::ensure_relay(supervisor, options);
    if (!port) co_return command_error(port.error().display());
    co_await remember_relay_running(supervisor, true);
    co_return JsonValue(static_cast<std::uint64_t>(*port));
}

// Goes through the same start as the page's command, servers included. If that fails the stored
// "running" stays true, so the next call tries again.
Task<void> restore_relay(app::SharedSupervisor supervisor) {
    if (!co_await relay_ran_at_exit(supervisor)) co_return;
    auto started = co_await mcp_start_relay(supervisor);
    if (!started)
        NUVREL_LOG_WARN(kCommandsLogTarget, "릴레이를 다시 시작하지 못했습니다",
                        {"error", started.error()});
}

// Withdraws the waiting approvals, stops the relay, records the choice and withdraws again. The
// approval handles are fetched once, before the stop, and serve both rounds.
Task<CommandResult> mcp_stop_relay(app::SharedSupervisor supervisor,
                                   std::shared_ptr<bus::PageEmitter> emitter) {
    // Withdrawn while the relay still runs, so each woken call still answers its agent; a call
    // that began to wait meanwhile is caught by the second round, after the stop.
    auto handles = co_await relay::approval_handles(supervisor);
    auto withdrawn =
        co_await relay::withdraw_relay_approvals(handles, relay::WithdrawReason::RelayStopped);
    co_await relay::stop_supervisor_relay(supervisor);
    co_await remember_relay_running(supervisor, false);
    auto late =
        co_await relay::withdraw_relay_approvals(handles, relay::WithdrawReason::RelayStopped);
    // Both rounds are joined, so the page hears of every withdrawn approval in one pass, after the
    // relay has stopped.
    withdrawn.insert(withdrawn.end(), late.begin(), late.end());
    emit_approval_events(emitter, withdrawn);
    co_return JsonValue();
}

// Always sends both fields, so a stopped relay is told by "running" and not by a missing port.
Task<CommandResult> mcp_relay_status(app::SharedSupervisor supervisor) {
    auto status = co_await relay::relay_status(std::move(supervisor));
    co_return JsonValue::object(
        {{"running", status.running}, {"port", static_cast<std::uint64_t>(status.port)}});
}

// None of the three commands takes arguments from the page; a start from here uses the default
// relay options.
void register_relay_commands(CommandTable& table) {
    table.add("mcp_start_relay", {},
              with_app_state([](CommandContext&, app::AppState& state) -> Task<CommandResult> {
                  co_return co_await mcp_start_relay(state.supervisor);
              }));
    table.add("mcp_stop_relay", {},
              with_app_state([](CommandContext& ctx, app::AppState& state) -> Task<CommandResult> {
                  co_return co_await mcp_stop_relay(state.supervisor, page_emitter(ctx));
              }));
    table.add("mcp_relay_status", {},
              with_app_state([](CommandContext&, app::AppState& state) -> Task<CommandResult> {
                  co_return co_await mcp_relay_status(state.supervisor);
              }));
}

}  // namespace nuvrel_app_lib
