#include "relay/relay_control.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvrel_core::relay {

namespace {

namespace asio = boost::asio;

// A stop only signals the accept loop, which closes its listener a moment later on the relay's
// thread: a start right after a stop may find the port still taken for that moment. A port that
// stays taken is someone else's and fails after these few tries.
constexpr int kRestartAttempts = 10;
constexpr std::chrono::milliseconds kRestartPause{20};

}  // namespace

runtime::Task<json::Result<std::uint16_t, RelayError>> ensure_relay(
    app::SharedSupervisor supervisor, RelayOptions options) {
    auto executor = co_await asio::this_coro::executor;
    for (int attempt = 1;; ++attempt) {
        {
            auto guard = co_await supervisor->lock();
            RelayServices services{guard->mcp_loop,      guard->mcp_registry,   guard->event_bus,
                                   guard->policy_engine, guard->agent_requests, guard->audit_log};
            auto started = start_relay(guard->relay, std::move(services), options);
            if (started || !started.error().address_in_use || attempt == kRestartAttempts)
                co_return started;
        }
        asio::steady_timer pause(executor, kRestartPause);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

runtime::Task<void> stop_supervisor_relay(app::SharedSupervisor supervisor) {
    auto guard = co_await supervisor->lock();
    stop_relay(guard->relay);
}

runtime::Task<RelayStatus> relay_status(app::SharedSupervisor supervisor) {
    auto guard = co_await supervisor->lock();
    co_return RelayStatus{guard->relay.running(), guard->relay.port};
}

runtime::Task<bool> register_relay_token(app::SharedSupervisor supervisor, std::string token,
                                         app::RelayTokenInfo info) {
    // Supervisor first, then the token table, as every user of both does.
    auto guard = co_await supervisor->lock();
    auto tokens = guard->relay.tokens;
    if (!tokens) co_return false;
    auto table = co_await tokens->lock();
    table->insert_or_assign(token, std::move(info));
    co_return true;
}

runtime::Task<bool> revoke_relay_token(app::SharedSupervisor supervisor, std::string token) {
    auto guard = co_await supervisor->lock();
    (void)guard->relay.local_tokens.revoke(token);
    auto tokens = guard->relay.tokens;
    if (!tokens) co_return false;
    auto table = co_await tokens->lock();
    co_return table->revoke(token);
}

runtime::Task<std::size_t> revoke_relay_tokens(app::SharedSupervisor supervisor,
                                               std::string session_id) {
    auto guard = co_await supervisor->lock();
    (void)guard->relay.local_tokens.revoke_session(session_id);
    auto tokens = guard->relay.tokens;
    if (!tokens) co_return 0;
    auto table = co_await tokens->lock();
    co_return table->revoke_session(session_id);
}

}  // namespace nuvrel_core::relay
