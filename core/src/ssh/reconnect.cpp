/*
 * Brings a lost SSH session back by connecting again after growing pauses, publishing its progress
 * as session events. make_reconnector binds config, settings, work and sleep into a function that
 * takes the actor, and each call of it runs a fresh round. A round repeats three steps: wait, look
 * for a Close, connect by the route the config gives. The task yields true once the actor has been
 * handed a new transport, false after a Close or when the attempts run out.
 */
#include "ssh/reconnect.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "log/log.hpp"
#include "runtime/time.hpp"

namespace nuvrel_core::ssh {

namespace {

constexpr const char* kReconnectLog = "nuvrel_core::session::actor";

// Looks once at the command channel: true when a Close ends the reconnection. Any other command
// is dropped (its reply, if any, is seen as closed).
bool close_requested(session::SessionActor& actor) {
    auto command = actor.commands().try_receive();
    return command && std::holds_alternative<session::command::Close>(*command);
}

runtime::Task<bool> reconnect(session::SessionActor& actor, const session::ReconnectConfig& config,
                              const ConnectSettings& settings,
                              const std::shared_ptr<const SshSessionWork>& work,
                              const ReconnectSleep& sleep) {
    const std::string& id = actor.session_id();
    auto status = [&](std::string text) {
        actor.events().publish(bus::event::SessionStatus{id, std::move(text)});
    };
    // Local to the round, so a later loss starts at 1 again. Doubling with the cap gives 1, 2, 4,
    // 8, 16, then min(32, 30) = 30 from the sixth attempt on.
    std::uint64_t delay = 1;
    for (std::uint32_t attempt = 1; attempt <= config.max_attempts; ++attempt) {
        status(fmt::format("Reconnecting ({}/{})", attempt, config.max_attempts));
        NUVREL_LOG_INFO(kReconnectLog, "재연결 시도", log::session_id(id),
                        {"attempt", static_cast<std::uint64_t>(attempt)}, {"delay", delay});
        auto wait = sleep(std::chrono::seconds(delay));
        co_await std::move(wait);
        // Comes after the wait and before the connection, so a Close found here ends the round
        // without opening one more. The wait is not cut short by it.
        if (close_requested(actor)) {
            NUVREL_LOG_INFO(kReconnectLog, "재연결 중 사용자 종료 요청", log::session_id(id));
            status("Disconnected");
            co_return false;
        }
        auto attempt_task = connect_for_reconnect(config, settings);
        auto made = co_await std::move(attempt_task);
        if (made) {
            // The transport is replaced before "Running" goes out, so whoever acts on that status
            // does not meet the lost connection.
            actor.replace_transport(
                std::make_unique<SshTransport>(std::move(made->connection), work));
            NUVREL_LOG_INFO(kReconnectLog, "재연결 성공", log::session_id(id));
            status("Running");
            actor.events().publish(bus::event::SessionOutput{
                id, bus::SharedBytes(std::string_view(reconnected_line()))});
            co_return true;
        }
        const std::string text = made.error().display();
        NUVREL_LOG_WARN(kReconnectLog, fmt::format("재연결 실패: {}", text), log::session_id(id),
                        {"attempt", static_cast<std::uint64_t>(attempt)});
        actor.events().publish(bus::event::SessionError{
            id, fmt::format("재연결 실패 ({}/{}): {}", attempt, config.max_attempts, text)});
        delay = std::min<std::uint64_t>(delay * 2, 30);
    }
    // Reached when the last attempt has failed, or at once when max_attempts is 0, with no wait
    // and no connection tried.
    NUVREL_LOG_ERROR(kReconnectLog, "재연결 최대 시도 횟수 초과", log::session_id(id));
    status("Disconnected");
    co_return false;
}

}  // namespace

std::string reconnected_line() {
    // The leading line break keeps the notice off a half-written line, and the closing reset keeps
    // later output from turning yellow.
    return "\r\n\x1b[33m[재연결 성공]\x1b[0m\r\n";
}

runtime::Task<ConnectResult> connect_for_reconnect(const session::ReconnectConfig& config,
                                                   const ConnectSettings& settings) {
    if (!config.gateway) {
        auto task = SshConnection::connect(config.host, config.port, config.username, config.auth,
                                           config.cols, config.rows, settings);
        co_return co_await std::move(task);
    }
    const auto& gw = *config.gateway;
    // This kind of gateway is given by host and port alone; its username and auth are not used.
    if (gw.connection_type == model::GatewayConnectionType::TcpProxy) {
        auto task = SshConnection::connect_tcp_proxy(gw.host, gw.port, config.host, config.port,
                                                     config.username, config.auth, config.cols,
                                                     config.rows, settings);
        co_return co_await std::move(task);
    }
    // Every gateway type other than TcpProxy ends up here, so a new type needs its own branch
    // above.
    auto task = SshConnection::connect_proxy_jump(gw.host, gw.port, gw.username, gw.auth,
                                                  config.host, config.port, config.username,
                                                  config.cols, config.rows, settings);
    co_return co_await std::move(task);
}

session::SessionActor::Reconnector make_reconnector(session::ReconnectConfig config,
                                                    ConnectSettings settings,
                                                    std::shared_ptr<const SshSessionWork> work,
                                                    ReconnectSleep sleep) {
    // An empty std::function throws when called, so the real clock is filled in here, before the
    // first round.
    if (!sleep) {
        sleep = [](std::chrono::seconds s) -> runtime::Task<void> {
            co_await runtime::sleep_for(s);
        };
    }
    auto shared = std::make_shared<session::ReconnectConfig>(std::move(config));
    // The coroutine reads these captures from the closure, not from its own frame, so the closure
    // must outlive each task it returns. Copies of the closure share one config.
    return [shared, settings = std::move(settings), work = std::move(work),
            sleep = std::move(sleep)](session::SessionActor& actor) -> runtime::Task<bool> {
        auto task = reconnect(actor, *shared, settings, work, sleep);
        co_return co_await std::move(task);
    };
}

}  // namespace nuvrel_core::ssh
