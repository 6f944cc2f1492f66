#include "ssh/transport.hpp"

#include <map>
#include <mutex>

namespace nuvrel_core::ssh {

namespace {

std::mutex g_handlers_mutex;
std::map<std::size_t, SshCommandHandler> g_command_handlers;
ForwardConnectionHandler g_forward_handler;

std::optional<SshCommandHandler> command_handler(std::size_t tag) {
    std::lock_guard lock(g_handlers_mutex);
    auto it = g_command_handlers.find(tag);
    if (it == g_command_handlers.end() || !it->second) return std::nullopt;
    return it->second;
}

}  // namespace

void install_ssh_command_handler(std::size_t tag, SshCommandHandler handler) {
    std::lock_guard lock(g_handlers_mutex);
    g_command_handlers[tag] = std::move(handler);
}

void install_forward_connection_handler(ForwardConnectionHandler handler) {
    std::lock_guard lock(g_handlers_mutex);
    g_forward_handler = std::move(handler);
}

SshTransport::SshTransport(std::unique_ptr<SshConnection> connection)
    : connection_(std::move(connection)) {}

SshTransport::~SshTransport() = default;

void SshTransport::watch(std::shared_ptr<runtime::Notify> notify) {
    notify_ = notify;
    connection_->shell().watch(std::move(notify));
}

bool SshTransport::event_ready() {
    return connection_->shell().event_ready();
}

runtime::Task<session::TransportEvent> SshTransport::next_event() {
    for (;;) {
        if (auto event = connection_->shell().pop()) co_return std::move(*event);
        // Only reached when called without event_ready(): wait for the shell's next news.
        if (!notify_) {
            notify_ = std::make_shared<runtime::Notify>();
            connection_->shell().watch(notify_);
        }
        co_await notify_->notified();
    }
}

runtime::Task<session::TransportResult> SshTransport::write(session::Bytes data) {
    auto result = co_await connection_->write(std::move(data));
    if (!result) co_return json::unexpected(result.error().display());
    co_return session::TransportResult{};
}

runtime::Task<session::TransportResult> SshTransport::resize(std::uint32_t cols,
                                                             std::uint32_t rows) {
    auto result = co_await connection_->resize(cols, rows);
    if (!result) co_return json::unexpected(result.error().display());
    co_return session::TransportResult{};
}

runtime::Task<void> SshTransport::close() {
    connection_->disconnect();
    co_return;
}

runtime::Task<bool> SshTransport::run_ssh_command(session::SessionCommand& command,
                                                  session::ActorContext context) {
    auto handler = command_handler(command.index());
    if (!handler) co_return false;
    auto task = (*handler)(command, *connection_, context);
    co_await std::move(task);
    co_return true;
}

runtime::Task<bool> SshTransport::take_forward_connection(session::ForwardConnection& connection,
                                                          session::ActorContext context) {
    ForwardConnectionHandler handler;
    {
        std::lock_guard lock(g_handlers_mutex);
        handler = g_forward_handler;
    }
    if (!handler) co_return false;
    auto task = handler(connection, *connection_, context);
    co_await std::move(task);
    co_return true;
}

}  // namespace nuvrel_core::ssh
