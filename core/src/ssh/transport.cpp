#include "ssh/transport.hpp"

#include <memory>

#include "log/log.hpp"
#include "ssh/command_lane.hpp"

namespace nuvrel_core::ssh {

namespace {

constexpr const char* kActorLog = "nuvrel_core::session::actor";

// A command handed on beside the loop, with its own copy of the context: the loop has moved on.
struct HandedOn {
    session::SessionCommand command;
    session::OwnedContext context;
};

// `task` is the handler's, called in the loop on `held`: what a handler does before its first
// wait (a save taking its file's turn) happens in the order the commands came.
runtime::Task<void> carry_out_beside(std::unique_ptr<HandedOn> held,
                                     std::shared_ptr<SshConnection> connection,
                                     runtime::Task<void> task) {
    co_await std::move(task);
    // Only once the handler's frame, which refers to them, is gone.
    held.reset();
    connection.reset();
}

}  // namespace

SshTransport::SshTransport(std::unique_ptr<SshConnection> connection,
                           std::shared_ptr<const SshSessionWork> work)
    : connection_(std::move(connection)), work_(std::move(work)) {}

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

runtime::Task<std::shared_ptr<CommandLane>> SshTransport::lane(session::Placement placement) {
    const bool transfer = placement == session::Placement::Transfer;
    auto& lane = transfer ? transfers_ : file_work_;
    if (!lane) {
        const std::size_t limit = transfer ? kTransfersAtOnce : kFileWorkAtOnce;
        lane = CommandLane::create(co_await boost::asio::this_coro::executor, limit, kLaneWaiting);
    }
    co_return lane;
}

runtime::Task<void> SshTransport::carry_out(session::SessionCommand& command,
                                            session::ActorContext context) {
    if (session::refused_by<SshAnswers>(command)) co_return;
    // File work is what checks the link (a transfer held up by it); the page hears of the check
    // as the session's status.
    if (!link_reported_) {
        link_reported_ = true;
        connection_->link_watch()->set_report(
            [id = context.session_id, events = context.events](bool checking) mutable {
                events.publish(bus::event::SessionStatus{
                    id, checking ? std::string(kLinkCheckStatus) : std::string("Running")});
            });
    }
    const auto* entry = work_ ? work_->commands.find(command) : nullptr;
    if (!entry) {
        NUVREL_LOG_ERROR(kActorLog, std::string(session::kNotCarriedOut),
                         log::session_id(context.session_id));
        session::refuse(command, session::kNotCarriedOut);
        co_return;
    }
    if (entry->placement == session::Placement::InLoop) {
        auto task = entry->run(command, *connection_, context);
        co_await std::move(task);
        co_return;
    }
    auto lane = co_await this->lane(entry->placement);
    // Only this actor submits to its lanes, so the room seen here is still there below.
    if (!lane->has_room()) {
        session::refuse(command, kLaneFullText);
        co_return;
    }
    session::acknowledge(command);
    auto held =
        std::make_unique<HandedOn>(HandedOn{std::move(command), session::OwnedContext(context)});
    auto task = entry->run(held->command, *connection_, held->context.view());
    lane->submit(carry_out_beside(std::move(held), connection_, std::move(task)));
}

runtime::Task<void> SshTransport::take_forward_connection(session::ForwardConnection& connection,
                                                          session::ActorContext context) {
    // Without a handler the connection is dropped, which closes it.
    if (!work_ || !work_->forward_connections) co_return;
    auto task = work_->forward_connections(connection, *connection_, context);
    co_await std::move(task);
}

}  // namespace nuvrel_core::ssh
