// Page commands on terminal sessions: open a local shell, type into a session, answer its
// terminal queries, resize it, close it, list them.
//
// A command never awaits a full command channel while it holds the supervisor lock: it offers
// the command without waiting while it still holds the lock, and only when the channel is full
// does it release the lock and then wait with its own copy of the handle. Writes and resizes
// run in their page connection's lane for the session, so they reach it in the order sent;
// a close goes ahead of them at once.
//
// What a page's emulator answers to the session's queries comes as `session_answer`, apart
// from what the user types (`session_write`): only the page that answers the session (see
// SessionAnswerers) gets its answers through; the others' are dropped.
#include "commands/session_commands.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/event_forwarding.hpp"
#include "app/supervisor.hpp"
#include "commands/approval_commands.hpp"
#include "commands/command_state.hpp"
#include "commands/session_answerers.hpp"
#include "commands/session_delivery.hpp"
#include "commands/session_start.hpp"
#include "framework/app.hpp"
#include "framework/framework_page_emitter.hpp"
#include "json/schema.hpp"
#include "model/requests.hpp"
#include "relay/approvals_withdraw.hpp"
#include "relay/relay_control.hpp"
#include "runtime/ids.hpp"
#include "runtime/runtime.hpp"
#include "session/actor.hpp"
#include "session/local_pty.hpp"

namespace nuvrel_app_lib {

namespace app = nuvrel_core::app;
namespace bus = nuvrel_core::bus;
namespace session = nuvrel_core::session;
namespace runtime = nuvrel_core::runtime;
namespace model = nuvrel_core::model;
namespace relay = nuvrel_core::relay;

Task<json::Result<std::string, std::string>> create_local_session(
    app::SharedSupervisor supervisor, std::shared_ptr<bus::PageEmitter> emitter,
    model::CreateLocalSessionRequest request) {
    const auto executor = co_await boost::asio::this_coro::executor;
    std::string session_id = runtime::new_uuid_v4();

    // The relay's two variables only while a relay of ours runs (its token table exists then):
    // a port held by another program would take the token the shell's agents send. Supervisor
    // first, then the table. The token lives as long as the session, in this run: a relay
    // started again takes it back.
    std::map<std::string, std::string> env;
    std::optional<std::string> token;
    {
        auto guard = co_await supervisor->lock();
        if (auto tokens = guard->relay.tokens) {
            token = app::generate_relay_token();
            app::RelayTokenInfo info{session_id, unix_seconds_text(), true};
            guard->relay.local_tokens.insert_or_assign(*token, info);
            auto table = co_await tokens->lock();
            table->insert_or_assign(*token, std::move(info));
            env = {{"NUVREL_MCP_TOKEN", *token},
                   {"NUVREL_MCP_PORT", std::to_string(guard->relay.port)}};
        }
    }
    for (auto& [name, value] : request.env_overrides)
        env.insert_or_assign(name, value);

    auto pty = session::open_local_pty(request.cols, request.rows, std::move(request.shell_path),
                                       std::move(request.working_dir), std::move(env));
    if (!pty) {
        if (token) (void)co_await relay::revoke_relay_token(supervisor, *token);
        co_return json::unexpected(std::move(pty).error());
    }

    auto identity = session::local_identity();

    std::shared_ptr<const session::LocalSessionWork> work;
    {
        auto guard = co_await supervisor->lock();
        guard->insert_session_info(session::SessionInfo{session_id, session::SessionKind::Local,
                                                        identity.host, 0, identity.user,
                                                        session::SessionState::Kind::Running});
        work = guard->session_work.local;
    }

    // Before the actor exists, so the pump sees the first chunk of output.
    auto start = co_await start_session(supervisor);
    auto actor =
        session::SessionActor::new_local(session_id, std::move(start.commands),
                                         std::move(start.bus), std::move(*pty), std::move(work));
    runtime::spawn(executor, session::SessionActor::run(std::move(actor)));

    {
        auto guard = co_await supervisor->lock();
        guard->insert_session(session_id, std::move(start.handle));
    }

    runtime::spawn(executor, app::pump_local_session_output(emitter, session_id,
                                                            std::move(start.receiver), supervisor));

    emit_session_status(*emitter, session_id, "Running");
    co_return session_id;
}

Task<json::Result<void, std::string>> session_write(const app::SharedSupervisor& supervisor,
                                                    std::string session_id, Bytes data) {
    // Named first: g++ 12 mishandles temporaries in a co_await's arguments.
    session::SessionCommand command = session::command::Write{std::move(data)};
    auto delivery = co_await deliver(supervisor, session_id, std::move(command));
    co_return delivery_answer(delivery, session_id, "write");
}

Task<json::Result<void, std::string>> session_resize(const app::SharedSupervisor& supervisor,
                                                     std::string session_id, std::uint32_t cols,
                                                     std::uint32_t rows) {
    session::SessionCommand command = session::command::Resize{cols, rows};
    auto delivery = co_await deliver(supervisor, session_id, std::move(command));
    co_return delivery_answer(delivery, session_id, "resize");
}

Task<void> close_session(const app::SharedSupervisor& supervisor, std::string session_id,
                         std::shared_ptr<bus::PageEmitter> emitter) {
    app::SharedPolicyEngine policy;
    {
        auto guard = co_await supervisor->lock();
        policy = guard->policy_engine;
        if (auto handle = guard->get_session(session_id)) {
            // Ahead of whatever waits in the channel, and without waiting for room: a session
            // whose shell takes no input or whose output backs up still closes at once.
            session::SessionCommand close = session::command::Close{};
            (void)handle->send_ahead(std::move(close));
        }
        (void)guard->close_session_forwards(session_id);
        guard->remove_session(session_id);
        (void)guard->remove_session_info(session_id);
        // The session's relay tokens (its local shell's or its remote access's) end with it.
        if (auto it = guard->remote_access_ports.find(session_id);
            it != guard->remote_access_ports.end())
            guard->remote_access_ports.erase(it);
        (void)guard->relay.local_tokens.revoke_session(session_id);
        if (auto tokens = guard->relay.tokens) {
            auto table = co_await tokens->lock();
            (void)table->revoke_session(session_id);
        }
    }
    // What the user allowed for the rest of this session ends with it, and so does what waits
    // for an answer: its tokens are gone, so no call of its agents can be filed any more.
    if (policy) {
        auto engine = co_await policy->lock();
        engine->end_session(session_id);
    }
    auto withdrawn = co_await relay::withdraw_session_approvals(
        supervisor, session_id, relay::WithdrawReason::SessionClosed);
    emit_approval_events(emitter, withdrawn);
}

Task<std::vector<session::SessionInfo>> list_sessions(const app::SharedSupervisor& supervisor) {
    auto guard = co_await supervisor->lock();
    co_return guard->list_sessions();
}

void register_session_commands(CommandTable& table) {
    auto answerers = std::make_shared<SessionAnswerers>();
    table.add("create_local_session", {"request"},
              with_app_state([](CommandContext& ctx, app::AppState& state,
                                model::CreateLocalSessionRequest request) -> Task<CommandResult> {
                  auto id = co_await create_local_session(state.supervisor, page_emitter(ctx),
                                                          std::move(request));
                  if (!id) co_return command_error(std::move(id).error());
                  co_return JsonValue(std::move(*id));
              }));
    table.add_ordered(
        "session_write", "sessionId", {"sessionId", "data"},
        with_app_state([answerers](CommandContext& ctx, app::AppState& state,
                                   std::string session_id, Bytes data) -> Task<CommandResult> {
            // The page the user types in answers the session's queries.
            answerers->claim(session_id, ctx.page());
            // Before the bytes reach the terminal, so that its echo is already
            // waited for.
            if (ctx.has_app()) ctx.app().output_flow().typed(session_id);
            auto r =
                co_await session_write(state.supervisor, std::move(session_id), std::move(data));
            if (!r) co_return command_error(std::move(r).error());
            co_return JsonValue();
        }));
    table.add_ordered(
        "session_answer", "sessionId", {"sessionId", "data"},
        with_app_state([answerers](CommandContext& ctx, app::AppState& state,
                                   std::string session_id, Bytes data) -> Task<CommandResult> {
            if (!answerers->admits(session_id, ctx.page())) co_return JsonValue();
            auto r =
                co_await session_write(state.supervisor, std::move(session_id), std::move(data));
            if (!r) co_return command_error(std::move(r).error());
            co_return JsonValue();
        }));
    // In the lane of the page's answers, so those that follow it are taken.
    table.add_ordered("session_claim_answers", "sessionId", {"sessionId"},
                      [answerers](CommandContext& ctx, std::string session_id) -> CommandResult {
                          answerers->claim(session_id, ctx.page());
                          return JsonValue();
                      });
    table.add_ordered(
        "session_resize", "sessionId", {"sessionId", "cols", "rows"},
        with_app_state([](CommandContext&, app::AppState& state, std::string session_id,
                          std::uint32_t cols, std::uint32_t rows) -> Task<CommandResult> {
            auto r = co_await session_resize(state.supervisor, std::move(session_id), cols, rows);
            if (!r) co_return command_error(std::move(r).error());
            co_return JsonValue();
        }));
    table.add("close_session", {"sessionId"},
              with_app_state([answerers](CommandContext& ctx, app::AppState& state,
                                         std::string session_id) -> Task<CommandResult> {
                  answerers->forget(session_id);
                  co_await close_session(state.supervisor, std::move(session_id),
                                         page_emitter(ctx));
                  co_return JsonValue();
              }));
    table.add("list_sessions", {},
              with_app_state([](CommandContext&, app::AppState& state) -> Task<CommandResult> {
                  auto infos = co_await list_sessions(state.supervisor);
                  co_return record_result(infos);
              }));
}

}  // namespace nuvrel_app_lib
