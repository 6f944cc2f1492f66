#include "session/local_transport.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include <fcntl.h>
#include <unistd.h>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_core::session {

namespace asio = boost::asio;

namespace {

constexpr const char* kTransportLog = "nuvrel_core::session::actor";

// Work beside the loop: its own copy of the command and of the context.
struct HandedOn {
    SessionCommand command;
    OwnedContext context;
};

// `task` is the handler's, called in the loop on `held`: what a handler does before its first
// wait (a save taking its file's turn) happens in the order the commands came.
runtime::Task<void> run_beside(std::unique_ptr<HandedOn> held, runtime::Task<void> task) {
    co_await std::move(task);
    // Only once the handler's frame, which refers to it, is gone.
    held.reset();
}

}  // namespace

// Waits for room in the terminal's input and pokes the actor; one wait at a time.
struct LocalTransport::WritableWait {
    WritableWait(const runtime::Executor& executor, int fd) : descriptor(executor, fd) {}
    asio::posix::stream_descriptor descriptor;
    std::shared_ptr<std::atomic<bool>> armed = std::make_shared<std::atomic<bool>>(false);
};

LocalTransport::LocalTransport(LocalPty pty, std::shared_ptr<const LocalSessionWork> work)
    : pty_(std::move(pty)), work_(std::move(work)) {}

LocalTransport::~LocalTransport() = default;

void LocalTransport::watch(std::shared_ptr<runtime::Notify> notify) {
    pty_.output.watch(std::move(notify));
}

bool LocalTransport::event_ready() {
    return pty_.output.size() > 0 || pty_.output.is_closed();
}

runtime::Task<TransportEvent> LocalTransport::next_event() {
    if (auto chunk = co_await pty_.output.receive())
        co_return transport_event::Data{std::move(*chunk)};
    // Output ends when the last holder of the terminal closes it, which for a shell that exits
    // comes a moment before the kernel lets it be reaped: wait briefly for the exit code instead
    // of reporting a running shell as exit 0.
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    auto pause = std::chrono::microseconds(200);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        auto status = pty_.child.try_wait();
        if (auto* exited = std::get_if<PtyChild::Exited>(&status)) {
            co_return transport_event::Exited{exited->code};
        }
        if (auto* failed = std::get_if<PtyChild::Failed>(&status)) {
            co_return transport_event::Error{failed->message};
        }
        if (std::chrono::steady_clock::now() >= deadline) co_return transport_event::Exited{0};
        timer.expires_after(pause);
        co_await timer.async_wait(asio::use_awaitable);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(50));
    }
}

runtime::Task<TransportResult> LocalTransport::write(Bytes data) {
    std::span<const std::uint8_t> rest(data);
    std::optional<asio::posix::stream_descriptor> waiter;
    while (!rest.empty()) {
        auto r = pty_.writer.write_some(rest);
        if (auto* error = std::get_if<std::string>(&r)) co_return json::unexpected(*error);
        std::size_t n = std::get<std::size_t>(r);
        rest = rest.subspan(n);
        if (rest.empty()) break;
        if (n == 0) {
            // The shell is not reading: wait for room without holding the thread.
            if (!waiter) {
                int fd = ::fcntl(pty_.writer.fd(), F_DUPFD_CLOEXEC, 0);
                if (fd < 0) co_return json::unexpected(std::string("dup failed"));
                waiter.emplace(co_await asio::this_coro::executor, fd);
            }
            co_await waiter->async_wait(asio::posix::stream_descriptor::wait_write,
                                        asio::use_awaitable);
        }
    }
    co_return TransportResult{};
}

runtime::Task<json::Result<std::size_t, std::string>> LocalTransport::write_some(
    std::span<const std::uint8_t> data, std::shared_ptr<runtime::Notify> wake) {
    auto r = pty_.writer.write_some(data);
    if (auto* error = std::get_if<std::string>(&r)) co_return json::unexpected(*error);
    std::size_t n = std::get<std::size_t>(r);
    if (n > 0 || data.empty()) co_return n;
    if (!writable_) {
        int fd = ::fcntl(pty_.writer.fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) co_return json::unexpected(std::string("dup failed"));
        auto executor = co_await asio::this_coro::executor;
        writable_ = std::make_unique<WritableWait>(executor, fd);
    }
    if (!writable_->armed->exchange(true)) {
        writable_->descriptor.async_wait(
            asio::posix::stream_descriptor::wait_write,
            [armed = writable_->armed, wake = std::move(wake)](const boost::system::error_code&) {
                *armed = false;
                wake->notify_one();
            });
    }
    co_return std::size_t{0};
}

runtime::Task<TransportResult> LocalTransport::resize(std::uint32_t cols, std::uint32_t rows) {
    // The terminal size is 16 bits wide.
    auto c = static_cast<std::uint16_t>(std::min<std::uint32_t>(cols, 65535));
    auto r = static_cast<std::uint16_t>(std::min<std::uint32_t>(rows, 65535));
    if (auto error = pty_.master.resize(c, r))
        co_return json::unexpected("PTY resize 실패: " + *error);
    co_return TransportResult{};
}

runtime::Task<void> LocalTransport::close() {
    (void)kill_local_shell(pty_);
    co_return;
}

runtime::Task<void> LocalTransport::carry_out(SessionCommand& command, ActorContext context) {
    if (refused_by<LocalAnswers>(command)) co_return;
    const auto* entry = work_ ? work_->commands.find(command) : nullptr;
    if (!entry) {
        NUVREL_LOG_ERROR(kTransportLog, std::string(kNotCarriedOut),
                         log::session_id(context.session_id));
        refuse(command, kNotCarriedOut);
        co_return;
    }
    if (entry->placement == Placement::InLoop) {
        auto task = entry->run(command, context);
        co_await std::move(task);
        co_return;
    }
    // This computer's files are read on the blocking pool: the loop goes on meanwhile.
    auto held = std::make_unique<HandedOn>(HandedOn{std::move(command), OwnedContext(context)});
    auto task = entry->run(held->command, held->context.view());
    runtime::spawn(co_await asio::this_coro::executor,
                   run_beside(std::move(held), std::move(task)));
}

runtime::Task<void> LocalTransport::take_forward_connection(ForwardConnection& connection,
                                                            ActorContext context) {
    // Forwards of a local session have no SSH channel to carry them: dropped, the connection
    // closes.
    NUVREL_LOG_ERROR(kTransportLog, "로컬 세션에 전달된 포워드 연결을 닫습니다",
                     log::session_id(context.session_id), log::forward_id(connection.forward_id));
    co_return;
}

}  // namespace nuvrel_core::session
