// Three tasks per child, all on one strand: the writer takes queued messages (and our
// answers to the server's own requests) to the child's input, as many as wait in one write;
// the stdout reader matches responses to the callers waiting for them; the stderr reader
// logs. The pending table and its deadlines live on the strand; callers meet them only
// through the bounded request queue and their one-shot reply slots.
#include "mcp/transport/stdio.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/schema.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "mcp/transport/child_process.hpp"
#include "mcp/transport/server_messages.hpp"
#include "mcp/transport/text_lines.hpp"
#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"

namespace nuvrel_core::mcp::transport {

namespace asio = boost::asio;
using runtime::Task;

namespace {

constexpr const char* kStdioLog = "nuvrel_core::mcp::transport::stdio";
constexpr const char* kStderrTarget = "mcp_server_stderr";

// The response, or none when the request's time ran out.
using Reply = std::optional<JsonRpcResponse>;
using Responder = runtime::OneShot<Reply>::Sender;
using TimePoint = std::chrono::steady_clock::time_point;

struct Pending {
    Responder responder;
    TimePoint deadline;
};

struct Outgoing {
    std::string line;
};

using RequestChannel = runtime::Channel<Outgoing>;

std::string os_error_text(int err) {
    char buf[256];
    return fmt::format("{} (os error {})", ::strerror_r(err, buf, sizeof buf), err);
}

}  // namespace

std::string StdioTransportError::display() const {
    switch (kind) {
        case Kind::SpawnFailed:
            return "프로세스 시작 실패: " + text;
        case Kind::Serialization:
            return "직렬화 실패: " + text;
        case Kind::ConnectionClosed:
            return "연결이 닫혔습니다";
        case Kind::Timeout:
            return "응답 대기 타임아웃";
    }
    return {};
}

struct StdioTransport::Impl : std::enable_shared_from_this<StdioTransport::Impl> {
    Impl(const runtime::Executor& executor, StdioOptions opts)
        : strand(asio::make_strand(executor)),
          in(strand),
          out(strand),
          err(strand),
          deadline_timer(strand),
          options(opts),
          wake(std::make_shared<runtime::Notify>()) {}

    asio::strand<runtime::Executor> strand;
    asio::posix::stream_descriptor in, out, err;
    // Strand only: one timer for the earliest deadline of the requests waiting. Cheaper than
    // a timer race per request, which costs every call a few hops between threads.
    asio::steady_timer deadline_timer;
    std::multimap<TimePoint, JsonRpcId> deadlines;
    StdioOptions options;
    std::unique_ptr<ChildProcess> child;  // owner's side only (close, destructor)
    int pidfd = -1;                       // owner's side only

    std::mutex sender_mutex;
    std::optional<RequestChannel::Sender> sender;
    bool closing = false;          // under sender_mutex
    std::function<void()> broken;  // under sender_mutex

    // Strand only.
    std::shared_ptr<runtime::Notify> wake;  // the writer's wake-up
    std::unordered_map<JsonRpcId, Pending> pending;
    std::deque<std::string> replies;  // our answers to the server's requests
    bool loop_ended = false;

    KeptNotifications notifications;

    std::optional<RequestChannel::Sender> sender_copy() {
        std::lock_guard lock(sender_mutex);
        return sender;
    }

    // Strand only: every waiting caller gets ConnectionClosed, the child sees end of input.
    void end_loop() {
        if (loop_ended) return;
        loop_ended = true;
        NUVREL_LOG_DEBUG(kStdioLog, "stdio I/O 루프 종료");
        pending.clear();
        deadlines.clear();
        deadline_timer.cancel();
        replies.clear();
        boost::system::error_code ignored;
        in.close(ignored);
        wake->notify_one();
        std::function<void()> tell;
        {
            std::lock_guard lock(sender_mutex);
            if (!closing) tell = std::move(broken);
        }
        if (tell) tell();
    }

    // Strand only.
    void answer(const ServerRequest& request) {
        if (replies.size() >= kStdioQueueCapacity) return;  // a flood of requests: drop
        replies.push_back(json::write(answer_server_request(request)));
        wake->notify_one();
    }

    // Strand only: one trimmed, non-empty line from the server.
    void handle_line(std::string_view line) {
        auto value = json::parse(line);
        ServerMessage message = value ? classify_server_message(*value) : UnknownMessage{};
        if (auto* response = std::get_if<JsonRpcResponse>(&message)) {
            deliver(std::move(*response));
        } else if (auto* request = std::get_if<ServerRequest>(&message)) {
            answer(*request);
        } else if (auto* note = std::get_if<JsonRpcNotification>(&message)) {
            NUVREL_LOG_INFO(kStdioLog, "MCP 서버 알림 수신", {"method", note->method});
            notifications.keep(std::move(*note));
        } else {
            // The line itself may echo tool arguments: only its size is logged.
            NUVREL_LOG_DEBUG(kStdioLog, "MCP 서버로부터 알 수 없는 메시지 수신",
                             {"bytes", line.size()});
        }
    }

    void deliver(JsonRpcResponse resp) {
        auto it = pending.find(resp.id);
        if (it == pending.end()) {
            NUVREL_LOG_DEBUG(kStdioLog, "매칭되지 않는 응답 수신", {"id", json::write(resp.id)});
            return;
        }
        Responder responder = std::move(it->second.responder);
        pending.erase(it);
        responder.send(Reply(std::move(resp)));  // a caller that gave up drops it silently
    }

    // Strand only. A second request with the same id replaces the first (whose caller then
    // sees the connection closed).
    void await_response(const JsonRpcId& id, Responder responder, TimePoint deadline) {
        if (loop_ended) return;  // the caller sees the connection closed
        pending.insert_or_assign(id, Pending{std::move(responder), deadline});
        const bool earliest = deadlines.empty() || deadline < deadlines.begin()->first;
        deadlines.emplace(deadline, id);
        if (earliest) arm_deadline();
    }

    void arm_deadline();

    // Strand only: the requests whose time ran out get none.
    void expire(TimePoint now) {
        while (!deadlines.empty() && deadlines.begin()->first <= now) {
            auto [deadline, id] = *deadlines.begin();
            deadlines.erase(deadlines.begin());
            auto it = pending.find(id);
            if (it == pending.end() || it->second.deadline != deadline) continue;
            Responder responder = std::move(it->second.responder);
            pending.erase(it);
            responder.send(Reply());
        }
    }

    // Strand only. Writes all of `line` (whole lines with their line feeds); false when the
    // child no longer takes its input.
    Task<bool> write_all(const std::string& line) {
        std::size_t off = 0;
        while (off < line.size()) {
            if (!in.is_open()) co_return false;
            long n =
                write_without_sigpipe(in.native_handle(), line.data() + off, line.size() - off);
            if (n > 0) {
                off += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                auto [ec] = co_await in.async_wait(asio::posix::stream_descriptor::wait_write,
                                                   asio::as_tuple(asio::use_awaitable));
                if (ec) co_return false;
                continue;
            }
            const int e = n == 0 ? EIO : errno;
            NUVREL_LOG_ERROR(kStdioLog, "MCP 서버 stdin 쓰기 실패", log::error(os_error_text(e)));
            co_return false;
        }
        co_return true;
    }
};

void StdioTransport::Impl::arm_deadline() {
    if (deadlines.empty()) return;
    deadline_timer.expires_at(deadlines.begin()->first);
    deadline_timer.async_wait([this, keep = weak_from_this()](boost::system::error_code ec) {
        auto self = keep.lock();
        if (ec || !self || loop_ended) return;
        expire(std::chrono::steady_clock::now());
        arm_deadline();
    });
}

namespace {

using ImplPtr = std::shared_ptr<StdioTransport::Impl>;

// What waits to be written goes out in one write, up to this many bytes: a busy server then
// reads many requests at a time.
constexpr std::size_t kWriteBatchBytes = 64 * 1024;

Task<void> run_writer(ImplPtr self, RequestChannel::Receiver rx) {
    rx.watch(self->wake);
    std::string batch;
    for (;;) {
        if (self->loop_ended) break;
        batch.clear();
        while (batch.size() < kWriteBatchBytes) {
            if (!self->replies.empty()) {
                batch += self->replies.front();
                self->replies.pop_front();
            } else if (auto message = rx.try_receive()) {
                batch += message->line;
            } else {
                break;
            }
            batch.push_back('\n');
        }
        if (!batch.empty()) {
            if (!co_await self->write_all(batch)) break;
            continue;
        }
        if (rx.is_closed()) {
            NUVREL_LOG_DEBUG(kStdioLog, "요청 채널 닫힘, I/O 루프 종료");
            break;
        }
        co_await self->wake->notified();
    }
    rx = RequestChannel::Receiver();  // later sends fail at once
    self->end_loop();
}

// Splits what arrives into lines; `on_line` gets each one trimmed and non-empty. Returns
// false on a read error (invalid UTF-8, an over-long line), true at end of file.
template <class OnLine>
Task<bool> read_lines(asio::posix::stream_descriptor& fd, bool strict, OnLine on_line) {
    std::string buffer;
    char chunk[65536];
    auto take = [&](std::string_view raw) -> bool {
        if (strict && !json::is_valid_utf8(raw)) {
            NUVREL_LOG_ERROR(kStdioLog, "MCP 서버 stdout 읽기 실패",
                             log::error("stream did not contain valid UTF-8"));
            return false;
        }
        std::string lossy;
        if (!strict) {
            lossy = utf8_lossy(raw);
            raw = lossy;
        }
        auto line = trim_unicode_space(raw);
        if (!line.empty()) on_line(line);
        return true;
    };
    for (;;) {
        auto [ec, n] =
            co_await fd.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (!buffer.empty() && !take(buffer)) co_return false;
            if (ec == asio::error::eof) co_return true;
            if (strict)
                NUVREL_LOG_ERROR(kStdioLog, "MCP 서버 stdout 읽기 실패", log::error(ec.message()));
            co_return false;
        }
        std::size_t scan = buffer.size();
        buffer.append(chunk, n);
        std::size_t start = 0;
        for (std::size_t nl; (nl = buffer.find('\n', scan)) != std::string::npos; scan = nl + 1) {
            if (!take(std::string_view(buffer).substr(start, nl - start))) co_return false;
            start = nl + 1;
        }
        buffer.erase(0, start);
        if (buffer.size() > kStdioMaxLineBytes) {
            if (strict) {
                NUVREL_LOG_ERROR(kStdioLog, "MCP 서버 stdout 읽기 실패",
                                 log::error("line longer than 16 MiB"));
                co_return false;
            }
            buffer.clear();  // stderr: drop the over-long line, keep draining
        }
    }
}

Task<void> run_stdout_reader(ImplPtr self) {
    const bool clean = co_await read_lines(self->out, true, [&](std::string_view line) {
        if (!self->loop_ended) self->handle_line(line);
    });
    if (clean) NUVREL_LOG_DEBUG(kStdioLog, "MCP 서버 stdout EOF");
    if (!self->loop_ended) NUVREL_LOG_DEBUG(kStdioLog, "stdout 채널 닫힘, I/O 루프 종료");
    self->end_loop();
}

// Reads to the end whatever the bytes are: a server blocked on a full stderr pipe
// would stop answering.
Task<void> run_stderr_reader(ImplPtr self) {
    (void)co_await read_lines(self->err, false,
                              [](std::string_view line) { NUVREL_LOG_DEBUG(kStderrTarget, line); });
}

void report_task_error(std::exception_ptr error) {
    if (error) runtime::detail::report_task_failure(error);
}

}  // namespace

StdioTransport::SpawnResult StdioTransport::spawn(const runtime::Executor& executor,
                                                  const std::string& command,
                                                  const std::vector<std::string>& args,
                                                  const std::map<std::string, std::string>& env,
                                                  StdioOptions options) {
    // Arguments and environment values may carry secrets: only their count is logged.
    NUVREL_LOG_INFO(kStdioLog, "MCP 서버 프로세스 시작", {"command", command},
                    {"args_count", args.size()});
    ChildSpec spec;
    spec.program = command;
    spec.args = args;
    for (const auto& [name, value] : env)
        spec.env.emplace_back(name, value);

    auto impl = std::make_shared<Impl>(executor, options);
    try {
        impl->child = std::make_unique<ChildProcess>(spec);
    } catch (const std::system_error& e) {
        return json::unexpected(
            StdioTransportError::spawn_failed(command + ": " + os_error_text(e.code().value())));
    }
    ChildDescriptors fds = impl->child->take_descriptors();
    impl->in.assign(fds.stdin_fd);
    impl->out.assign(fds.stdout_fd);
    impl->err.assign(fds.stderr_fd);
    impl->pidfd = fds.pidfd;

    auto [tx, rx] = RequestChannel::create(kStdioQueueCapacity);
    impl->sender.emplace(std::move(tx));
    asio::co_spawn(impl->strand, run_writer(impl, std::move(rx)), report_task_error);
    asio::co_spawn(impl->strand, run_stdout_reader(impl), report_task_error);
    asio::co_spawn(impl->strand, run_stderr_reader(impl), report_task_error);

    std::unique_ptr<StdioTransport> transport(new StdioTransport());
    transport->impl_ = std::move(impl);
    return transport;
}

StdioTransport::~StdioTransport() {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->sender_mutex);
        impl_->closing = true;
        impl_->broken = nullptr;
        impl_->sender.reset();
    }
    if (impl_->child) {
        impl_->child->kill();
        impl_->child->wait();
    }
    if (impl_->pidfd >= 0) ::close(impl_->pidfd);
}

void StdioTransport::on_broken(std::function<void()> callback) {
    {
        std::lock_guard lock(impl_->sender_mutex);
        if (impl_->closing) return;
        impl_->broken = std::move(callback);
    }
    // It may have ended before anyone listened.
    asio::post(impl_->strand, [impl = impl_] {
        if (!impl->loop_ended) return;
        std::function<void()> tell;
        {
            std::lock_guard lock(impl->sender_mutex);
            if (!impl->closing) tell = std::move(impl->broken);
        }
        if (tell) tell();
    });
}

pid_t StdioTransport::pid() const {
    return impl_->child ? impl_->child->pid() : -1;
}

std::size_t StdioTransport::pending_notifications() const {
    return impl_->notifications.size();
}

Task<json::Result<JsonRpcResponse, StdioTransportError>> StdioTransport::send_request(
    JsonRpcRequest request) {
    using R = json::Result<JsonRpcResponse, StdioTransportError>;
    auto sender = impl_->sender_copy();
    if (!sender) co_return R(json::unexpected(StdioTransportError::connection_closed()));
    auto [responder, reply] = runtime::OneShot<Reply>::create();
    Outgoing message;
    message.line = json::write(request);
    // Waiting is registered on the strand before the line can reach the child (the strand runs
    // its jobs in order), so no response comes before it; the strand answers none by the
    // deadline, which counts from the hand-over whatever happens to the queue.
    const auto deadline = std::chrono::steady_clock::now() + impl_->options.request_timeout;
    asio::post(impl_->strand,
               [impl = impl_, id = request.id, responder = std::move(responder),
                deadline]() mutable { impl->await_response(id, std::move(responder), deadline); });
    const bool queued = co_await sender->send(std::move(message));
    sender.reset();
    if (!queued) co_return R(json::unexpected(StdioTransportError::connection_closed()));
    auto answer = co_await reply.receive();
    if (!answer) co_return R(json::unexpected(StdioTransportError::connection_closed()));
    if (!*answer) co_return R(json::unexpected(StdioTransportError::timeout()));
    co_return std::move(**answer);
}

Task<json::Result<void, StdioTransportError>> StdioTransport::send_notification(
    JsonRpcNotification notification) {
    using R = json::Result<void, StdioTransportError>;
    auto sender = impl_->sender_copy();
    if (!sender) co_return R(json::unexpected(StdioTransportError::connection_closed()));
    Outgoing message;
    message.line = json::write(notification);
    const bool queued = co_await sender->send(std::move(message));
    if (!queued) co_return R(json::unexpected(StdioTransportError::connection_closed()));
    co_return R();
}

namespace {

// Waits for the child's exit through its pidfd; polls when there is none.
Task<void> wait_for_exit(const runtime::Executor& executor, int pidfd, ChildProcess& child) {
    if (pidfd >= 0) {
        asio::posix::stream_descriptor watch(executor, ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0));
        co_await watch.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
        co_return;
    }
    while (!child.exited())
        co_await runtime::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

Task<void> StdioTransport::close() {
    NUVREL_LOG_INFO(kStdioLog, "MCP 서버 프로세스 종료 요청");
    {
        std::lock_guard lock(impl_->sender_mutex);
        impl_->closing = true;
        impl_->broken = nullptr;
        impl_->sender.reset();  // the writer ends once queued messages are out
    }
    auto& child = *impl_->child;
    const auto executor = co_await asio::this_coro::executor;
    const bool exited = co_await runtime::with_timeout(wait_for_exit(executor, impl_->pidfd, child),
                                                       impl_->options.close_grace) &&
                        child.exited();
    if (exited) {
        NUVREL_LOG_INFO(kStdioLog, "MCP 서버 프로세스 정상 종료", {"exit_code", child.exit_code()});
        co_return;
    }
    NUVREL_LOG_WARN(kStdioLog, "MCP 서버가 5초 내에 종료되지 않아 강제 종료");
    child.kill();
    child.wait();
}

}  // namespace nuvrel_core::mcp::transport
