#include "ssh/transport.hpp"

#include <map>
#include <mutex>

#include "ssh/command_lane.hpp"

namespace nuvrel_core::ssh {

namespace {

struct InstalledHandler {
    SshCommandHandler handler;
    Placement placement = Placement::InLoop;
};

std::mutex g_handlers_mutex;
std::map<std::size_t, InstalledHandler> g_command_handlers;
ForwardConnectionHandler g_forward_handler;

std::optional<InstalledHandler> command_handler(std::size_t tag) {
    std::lock_guard lock(g_handlers_mutex);
    auto it = g_command_handlers.find(tag);
    if (it == g_command_handlers.end() || !it->second.handler) return std::nullopt;
    return it->second;
}

// The command and the context are copies of the frame's own: the loop has moved on.
runtime::Task<void> carry_out_beside(SshCommandHandler handler, session::SessionCommand command,
                                     std::shared_ptr<SshConnection> connection,
                                     std::string session_id, bus::EventBus events) {
    session::ForwardConnectionSender no_forwards;
    session::ActorContext context{session_id, events, no_forwards};
    auto task = handler(command, *connection, context);
    co_await std::move(task);
}

// A command its lane has no room for is answered as a failure, the way its work would be.
void refuse(session::SessionCommand& command, session::ActorContext context) {
    const std::string text(kLaneFullText);
    std::visit(
        [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (requires { c.reply; }) {
                c.reply.send(json::unexpected(text));
            } else if constexpr (std::is_same_v<C, session::command::DownloadFile>) {
                context.events.publish(
                    bus::event::DownloadFailed{c.transfer_id, context.session_id, text});
            } else if constexpr (requires { c.transfer_id; }) {
                context.events.publish(
                    bus::event::TransferFailed{c.transfer_id, context.session_id, text});
            }
        },
        command);
}

}  // namespace

void install_ssh_command_handler(std::size_t tag, SshCommandHandler handler, Placement placement) {
    std::lock_guard lock(g_handlers_mutex);
    g_command_handlers[tag] = InstalledHandler{std::move(handler), placement};
}

void install_forward_connection_handler(ForwardConnectionHandler handler) {
    std::lock_guard lock(g_handlers_mutex);
    g_forward_handler = std::move(handler);
}

SshTransport::SshTransport(std::unique_ptr<SshConnection> connection)
    : connection_(std::move(connection)) {}

SshTransport::~SshTransport() {
    // Work beside the loop may still hold the connection; it must not keep it open.
    connection_->disconnect();
}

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

runtime::Task<std::shared_ptr<CommandLane>> SshTransport::lane(Placement placement) {
    auto& lane = placement == Placement::Transfer ? transfers_ : file_work_;
    if (!lane) {
        const std::size_t limit =
            placement == Placement::Transfer ? kTransfersAtOnce : kFileWorkAtOnce;
        lane = CommandLane::create(co_await boost::asio::this_coro::executor, limit, kLaneWaiting);
    }
    co_return lane;
}

runtime::Task<bool> SshTransport::run_ssh_command(session::SessionCommand& command,
                                                  session::ActorContext context) {
    auto installed = command_handler(command.index());
    if (!installed) co_return false;
    if (installed->placement == Placement::InLoop) {
        auto task = installed->handler(command, *connection_, context);
        co_await std::move(task);
        co_return true;
    }
    auto lane = co_await this->lane(installed->placement);
    // Only this actor submits to its lanes, so the room seen here is still there below.
    if (!lane->has_room()) {
        refuse(command, context);
        co_return true;
    }
    lane->submit(carry_out_beside(std::move(installed->handler), std::move(command), connection_,
                                  context.session_id, context.events));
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
