// Page commands that set up and tear down an agent's remote access over an SSH session. The
// supervisor lock is held for short steps (relay start, token registration, session lookup),
// never while the session's channel or the SSH server is awaited.
#include "commands/remote_access_commands.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "commands/approval_commands.hpp"
#include "commands/command_state.hpp"
#include "relay/approvals_withdraw.hpp"
#include "relay/relay_control.hpp"
#include "runtime/oneshot.hpp"
#include "session/command.hpp"

namespace nuvrel_app_lib {

namespace app = nuvrel_core::app;
namespace bus = nuvrel_core::bus;
namespace model = nuvrel_core::model;
namespace relay = nuvrel_core::relay;
namespace runtime = nuvrel_core::runtime;
namespace session = nuvrel_core::session;

namespace {

constexpr const char* kTokenNotRegistered = "릴레이 토큰 등록 실패: 릴레이가 실행 중이 아닙니다";

using ForwardReply = json::Result<std::uint32_t, std::string>;

// Asks the session's actor for the forward (and the bridge); the bound port or the failure text.
Task<ForwardReply> request_forward(const app::SharedSupervisor& supervisor,
                                   const std::string& session_id, std::uint16_t remote_port,
                                   std::uint16_t relay_port, const std::string& token) {
    std::optional<session::SessionHandle> handle;
    {
        auto guard = co_await supervisor->lock();
        handle = guard->get_session(session_id);
        if (!handle)
            co_return json::unexpected(fmt::format("세션을 찾을 수 없습니다: {}", session_id));
        if (auto refusal = guard->refusal<session::command::ReverseForward>(session_id))
            co_return json::unexpected(fmt::format("{}: {}", *refusal, session_id));
    }
    auto [reply_tx, reply_rx] = runtime::OneShot<ForwardReply>::create();
    session::SessionCommand command =
        session::command::ReverseForward{remote_port, relay_port, token, std::move(reply_tx)};
    // Sent with the lock released: a full channel must not hold up every other command.
    if (!co_await handle->send(std::move(command)))
        co_return json::unexpected(std::string("리버스 포워딩 명령 전송 실패: channel closed"));
    auto reply = co_await reply_rx.receive();
    if (!reply) co_return json::unexpected(std::string("리버스 포워딩 응답 수신 실패"));
    co_return std::move(*reply);
}

// Records the forward for the teardown; false when the session was closed meanwhile.
Task<bool> remember_forward(const app::SharedSupervisor& supervisor, const std::string& session_id,
                            std::uint16_t remote_port) {
    auto guard = co_await supervisor->lock();
    if (!guard->get_session(session_id)) co_return false;
    guard->remote_access_ports[session_id].push_back(remote_port);
    co_return true;
}

Task<void> forget_forward(const app::SharedSupervisor& supervisor, const std::string& session_id,
                          std::uint16_t remote_port) {
    auto guard = co_await supervisor->lock();
    auto recorded = guard->remote_access_ports.find(session_id);
    if (recorded == guard->remote_access_ports.end()) co_return;
    std::erase(recorded->second, remote_port);
    if (recorded->second.empty()) guard->remote_access_ports.erase(recorded);
}

}  // namespace

Task<json::Result<JsonValue, std::string>> setup_remote_access(
    app::SharedSupervisor supervisor, std::string session_id,
    std::optional<std::uint16_t> remote_port) {
    // The relay alone: the set-up starts no MCP server.
    auto started = co_await relay::ensure_relay(supervisor);
    if (!started)
        co_return json::unexpected(fmt::format("릴레이 시작 실패: {}", started.error().display()));
    const std::uint16_t relay_port = *started;

    const std::string token = app::generate_relay_token();
    // Named first: g++ 12 mishandles temporaries in a co_await's arguments.
    app::RelayTokenInfo info{session_id, unix_seconds_text(), false};
    // The relay was stopped meanwhile: a forward to it would lead nowhere.
    if (!co_await relay::register_relay_token(supervisor, token, std::move(info)))
        co_return json::unexpected(std::string(kTokenNotRegistered));

    auto bound = co_await request_forward(supervisor, session_id, remote_port.value_or(0),
                                          relay_port, token);
    if (!bound) {
        (void)co_await relay::revoke_relay_token(supervisor, token);
        co_return json::unexpected(std::move(bound).error());
    }
    const auto port = static_cast<std::uint16_t>(*bound);
    if (!co_await remember_forward(supervisor, session_id, port)) {
        (void)co_await relay::revoke_relay_token(supervisor, token);
        co_return json::unexpected(fmt::format("세션을 찾을 수 없습니다: {}", session_id));
    }
    co_return JsonValue::object({{"relay_port", JsonValue::from_u64(relay_port)},
                                 {"remote_port", JsonValue::from_u64(*bound)},
                                 {"session_id", JsonValue(session_id)},
                                 {"status", JsonValue("active")}});
}

Task<json::Result<void, std::string>> teardown_remote_access(
    app::SharedSupervisor supervisor, std::string session_id,
    std::optional<std::uint16_t> remote_port, std::shared_ptr<bus::PageEmitter> emitter) {
    std::optional<session::SessionHandle> handle;
    std::vector<std::uint16_t> ports;
    bool remote_access = true;
    {
        auto guard = co_await supervisor->lock();
        handle = guard->get_session(session_id);
        if (!handle)
            co_return json::unexpected(fmt::format("세션을 찾을 수 없습니다: {}", session_id));
        if (remote_port) {
            ports.push_back(*remote_port);
        } else if (auto recorded = guard->remote_access_ports.find(session_id);
                   recorded != guard->remote_access_ports.end()) {
            ports = recorded->second;
        }
        if (ports.empty()) ports.push_back(app::kDefaultRelayPort);
        remote_access = !guard->refusal<session::command::ReverseForward>(session_id);
    }
    // The agent is cut off before its forward goes: the token stops working at once, and what
    // its calls wait for is refused. A session that takes no remote access (a local shell) keeps
    // its own token, which is not remote access.
    if (remote_access) {
        (void)co_await relay::revoke_relay_tokens(supervisor, session_id);
        auto withdrawn = co_await relay::withdraw_session_approvals(
            supervisor, session_id, relay::WithdrawReason::RemoteAccessEnded,
            relay::WithdrawScope::RelayCalls);
        emit_approval_events(emitter, withdrawn);
    }
    for (auto port : ports) {
        session::SessionCommand cancel = session::command::CancelReverseForward{port};
        // A forward whose cancel could not be sent stays recorded, so a later teardown tries it
        // again.
        if (!co_await handle->send(std::move(cancel)))
            co_return json::unexpected(
                std::string("리버스 포워딩 해제 명령 전송 실패: channel closed"));
        co_await forget_forward(supervisor, session_id, port);
    }
    co_return json::Result<void, std::string>{};
}

void register_remote_access_commands(CommandTable& table) {
    table.add("mcp_setup_remote_access", {"sessionId", "relayPort"},
              with_app_state([](CommandContext&, app::AppState& state, std::string session_id,
                                std::optional<std::uint16_t> relay_port) -> Task<CommandResult> {
                  co_return co_await setup_remote_access(state.supervisor, std::move(session_id),
                                                         relay_port);
              }));
    table.add("mcp_teardown_remote_access", {"sessionId", "remotePort"},
              with_app_state([](CommandContext& ctx, app::AppState& state, std::string session_id,
                                std::optional<std::uint16_t> remote_port) -> Task<CommandResult> {
                  auto done = co_await teardown_remote_access(
                      state.supervisor, std::move(session_id), remote_port, page_emitter(ctx));
                  if (!done) co_return command_error(std::move(done).error());
                  co_return JsonValue();
              }));
}

}  // namespace nuvrel_app_lib
