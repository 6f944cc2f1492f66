// create_session: records the session, reports "Connecting", connects (outside the supervisor
// lock), then starts the actor with its reconnection and the session's event forwarder, or
// reports the failure.
#include "commands/ssh_session_commands.hpp"

#include <fmt/format.h>

#include "app/event_forwarding.hpp"
#include "app/secret_store.hpp"
#include "commands/auth_prompts.hpp"
#include "commands/command_state.hpp"
#include "commands/session_start.hpp"
#include "framework/app.hpp"
#include "framework/framework_page_emitter.hpp"
#include "json/value.hpp"
#include "runtime/ids.hpp"
#include "runtime/runtime.hpp"
#include "session/actor.hpp"
#include "session/info.hpp"
#include "ssh/connection.hpp"
#include "ssh/reconnect.hpp"
#include "ssh/transport.hpp"

namespace nuvrel_app_lib {

namespace app = nuvrel_core::app;
namespace bus = nuvrel_core::bus;
namespace model = nuvrel_core::model;
namespace runtime = nuvrel_core::runtime;
namespace session = nuvrel_core::session;
namespace ssh = nuvrel_core::ssh;

namespace {

// The default lookup: parses the kind text, then reads the system's secret store. A kind that does
// not parse and a read that yields nothing both come back as nullopt, so the caller can't tell
// them apart.
ssh::StoredSecretLookup system_secret_lookup() {
    return [](std::string_view record_id, std::string_view kind) -> std::optional<std::string> {
        auto parsed = app::parse_secret_kind(kind);
        if (!parsed) return std::nullopt;
        auto found = app::SecretStore::system().get_stored_secret(record_id, *parsed);
        if (!found) return std::nullopt;
        return *found;
    };
}

// The gateway part of the reconnect configuration: the same way in, never directly.
std::optional<session::ReconnectGateway> reconnect_gateway(
    const std::optional<model::GatewayProfile>& gateway, const ssh::StoredSecretLookup& lookup) {
    if (!gateway) return std::nullopt;
    session::ReconnectGateway out;
    out.connection_type = gateway->connection_type;
    out.host = gateway->host;
    out.port = gateway->port;
    // Only a ProxyJump gateway gets a username and a resolved login, which may read stored secrets
    // through lookup. For other types both fields keep their defaults, and a ProxyJump profile
    // without a username passes an empty one.
    if (gateway->connection_type == model::GatewayConnectionType::ProxyJump) {
        out.username = gateway->username.value_or("");
        out.auth = ssh::resolve_gateway_auth(*gateway, lookup);
    }
    return out;
}

}  // namespace

Task<json::Result<std::string, std::string>> create_session(
    app::SharedSupervisor supervisor, std::shared_ptr<bus::PageEmitter> emitter,
    model::CreateSessionRequest request, ssh::StoredSecretLookup lookup) {
    // Taken once; the failure report, the actor and the event forwarder are all spawned on it and
    // run on independently of this coroutine.
    const auto executor = co_await boost::asio::this_coro::executor;
    // An empty function is the parameter's default and stands for the system store; tests can pass
    // their own.
    if (!lookup) lookup = system_secret_lookup();
    // Made before anything else, so the status events, login questions and failure report can name
    // the session while it is still connecting.
    std::string session_id = runtime::new_uuid_v4();

    std::filesystem::path config_dir;
    std::optional<model::GatewayProfile> gateway;
    std::shared_ptr<const ssh::SshSessionWork> work;
    {
        // Everything the connection needs from the supervisor is copied out in this block, because
        // the slow steps below run without the lock.
        auto guard = co_await supervisor->lock();
        guard->insert_session_info(
            session::SessionInfo{session_id, session::SessionKind::Ssh, request.host, request.port,
                                 request.username, session::SessionState::Kind::Connecting});
        config_dir = guard->config_dir;
        work = guard->session_work.ssh;
    }
    emit_session_status(*emitter, session_id, "Connecting");
    if (request.gateway_id) {
        auto guard = co_await supervisor->lock();
        gateway = guard->gateway(*request.gateway_id);
    }

    ssh::ConnectSettings settings;
    settings.known_hosts_dir = config_dir;
    // A one-time code or another question after the password is the user's to answer.
    settings.ask = [emitter, session_id](const ssh::AuthPrompt& prompt) {
        // The emitter and id are captured by copy: settings also goes into the reconnector, which
        // can ask again after this coroutine has returned.
        return AuthPrompts::shared().ask(*emitter, session_id, prompt);
    };
    // The credential store blocks: read the gateway's secrets on the blocking pool.
    auto resolve = [&] { return reconnect_gateway(gateway, lookup); };
    // The job refers to this coroutine's locals by reference. Awaiting it right here keeps them
    // alive and unchanged until it has finished.
    auto via = co_await runtime::spawn_blocking(std::move(resolve));

    // One configuration serves both the first connection and later reconnections, so the two use
    // the same host, login, terminal size and gateway.
    session::ReconnectConfig config;
    config.host = request.host;
    config.port = request.port;
    config.username = request.username;
    config.auth = request.auth;
    config.cols = request.cols;
    config.rows = request.rows;
    config.max_attempts = 5;
    config.gateway = via;

    // config and settings must stay intact through this call, as the reconnector is built from
    // both further down.
    auto attempt = ssh::connect_for_reconnect(config, settings);
    auto made = co_await std::move(attempt);
    if (!made) {
        // The report gets a copy of the text and the answer takes the original, so both carry the
        // same error.
        std::string text = made.error().display();
        // Spawned rather than awaited, so the command's answer does not wait for the report.
        runtime::spawn(executor,
                       app::report_session_failure(emitter, supervisor, session_id, text));
        co_return json::unexpected(std::move(text));
    }

    // Sent only when the check came back as Unknown. The event is a notice: the session goes on
    // starting without waiting for a reply.
    if (auto* unknown = std::get_if<ssh::host_key_check::Unknown>(&made->host_key)) {
        auto payload = json::JsonValue::object({{"fingerprint", unknown->fingerprint},
                                                {"host", request.host},
                                                {"key_type", unknown->key_type},
                                                {"port", json::JsonValue::from_u64(request.port)},
                                                {"session_id", session_id}});
        emitter->emit("session:host_key_new", json::write(payload));
    }

    // Before the actor exists, so the forwarder sees its first event.
    auto start = co_await start_session(supervisor);
    // The actor takes the command receiver, the bus and the transport; the handle and the event
    // receiver stay in start for the steps below. config is moved in as its last use.
    auto actor = session::SessionActor::new_ssh(
                     session_id, std::move(start.commands), std::move(start.bus),
                     std::make_unique<ssh::SshTransport>(std::move(made->connection), work))
                     .set_reconnect(ssh::make_reconnector(std::move(config), settings, work));
    runtime::spawn(executor, session::SessionActor::run(std::move(actor)));

    {
        auto guard = co_await supervisor->lock();
        // From here on the supervisor has the handle, so commands for this id can reach the actor.
        // Handle and Running state are set under one lock, so nobody holding it sees one without
        // the other.
        guard->insert_session(session_id, std::move(start.handle));
        guard->set_session_status(session_id, session::SessionState::Kind::Running);
    }
    // The forwarder gets its own shares of the emitter and the supervisor because it outlives this
    // call; the emitter is still needed just below.
    runtime::spawn(executor, app::forward_ssh_session_events(
                                 emitter, session_id, std::move(start.receiver), supervisor));
    // Sent after the handle is in the supervisor, so a page that writes to the session on seeing
    // "Running" finds it.
    emit_session_status(*emitter, session_id, "Running");
    co_return session_id;
}

// The two commands work together: while create_session is still connecting, its login may put a
// question to the page, and answer_auth_prompt brings the reply back through the shared
// AuthPrompts.
void register_ssh_session_commands(CommandTable& table) {
    table.add("create_session", {"request"},
              with_app_state([](CommandContext& ctx, app::AppState& state,
                                model::CreateSessionRequest request) -> Task<CommandResult> {
                  // No lookup is given, so gateway secrets come from the system store.
                  auto id = co_await create_session(state.supervisor, page_emitter(ctx),
                                                    std::move(request));
                  if (!id) co_return command_error(std::move(id).error());
                  co_return JsonValue(std::move(*id));
              }));
    // No answers: the user cancelled the login.
    table.add(
        "answer_auth_prompt", {"promptId", "answers"},
        [](CommandContext&, std::string prompt_id,
           std::optional<std::vector<std::string>> answers) -> Task<CommandResult> {
            // A false return means no waiting question took the answers; the page gets an error
            // naming the prompt id.
            if (!AuthPrompts::shared().answer(prompt_id, std::move(answers)))
                co_return command_error(fmt::format("이미 끝난 인증 질문입니다: {}", prompt_id));
            co_return JsonValue();
        });
}

}  // namespace nuvrel_app_lib
