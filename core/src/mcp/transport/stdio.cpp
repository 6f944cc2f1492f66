// A request's line goes to the child's input from the caller's own thread, and its response
// wakes the caller on its own executor: on a busy machine every hand-over between threads
// waits for the scheduler, so the path of a call holds none it can do without. What the pipe
// cannot take at once waits in a bounded outbox that the transport's strand drains when the
// child reads again. The strand also runs the stdout reader (which matches responses to their
// callers), the stderr reader (which logs) and the deadline timer. The pending table is shared
// between callers and the strand under its own mutex, the outbox under another; neither is
// held while the other is taken.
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
#include "mcp/transport/overlong_line.hpp"
#include "mcp/transport/server_messages.hpp"
#include "mcp/transport/text_lines.hpp"
#include "posix/errno_text.hpp"
#include "runtime/detail/wait_list.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time.hpp"

namespace nuvrel_core::mcp::transport {

namespace asio = boost::asio;
using runtime::Task;

namespace {

constexpr const char* kStdioLog = "nuvrel_core::mcp::transport::stdio";
constexpr const char* kStderrTarget = "mcp_server_stderr";

// The response, or why there is none (the request's time ran out, the response was too large).
using Reply = json::Result<JsonRpcResponse, StdioTransportError>;
using Responder = runtime::OneShot<Reply>::Sender;
using TimePoint = std::chrono::steady_clock::time_point;
using Deadlines = std::multimap<TimePoint, JsonRpcId>;

struct Pending {
    Responder responder;
    Deadlines::iterator deadline;
};

std::string os_error_text(int err) {
    return posix::errno_text(err);
}

// How a line offered to the outbox fared.
enum class Offer { Taken, Full, Closed };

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
        case Kind::TooLarge:
            return fmt::format("응답이 너무 큽니다: 최대 {} MiB", kStdioMaxLineBytes >> 20);
    }
    return {};
}

struct StdioTransport::Impl : std::enable_shared_from_this<StdioTransport::Impl> {
    Impl(const runtime::Executor& executor, StdioOptions opts)
        : loop(std::move(opts.loop)),
          strand(asio::make_strand(loop ? loop->executor() : executor)),
          in(strand),
          out(strand),
          err(strand),
          deadline_timer(strand),
          options(opts) {}

    // First: what runs on the loop goes before the loop does.
    std::shared_ptr<runtime::LoopThread> loop;
    asio::strand<runtime::Executor> strand;
    asio::posix::stream_descriptor in, out, err;  // strand only
    asio::steady_timer deadline_timer;            // strand only
    StdioOptions options;
    std::unique_ptr<ChildProcess> child;  // owner's side only (close, destructor)
    int pidfd = -1;                       // owner's side only

    // The child's input, written by callers and the strand alike, in whole lines. Closed only
    // with `input_open` cleared under the lock, so no writer meets a descriptor number that
    // has been reused.
    std::mutex outbox_mutex;
    int in_fd = -1;
    bool input_open = true;
    bool accepting = true;           // false once close() began: nothing new is taken
    std::deque<std::string> outbox;  // lines the pipe did not take yet, oldest first
    std::size_t front_written = 0;   // bytes of the oldest already written
    bool draining = false;           // the strand waits for the pipe to take more
    runtime::detail::WaitList room;  // callers waiting for a place in the outbox

    // Requests waiting for their responses, and when each one's time runs out. The timer is
    // armed exactly while `timer_armed`, at or before the earliest deadline.
    std::mutex pending_mutex;
    std::unordered_map<JsonRpcId, Pending> pending;
    Deadlines deadlines;
    bool timer_armed = false;
    bool loop_ended = false;

    std::mutex broken_mutex;
    bool closing = false;          // under broken_mutex
    std::function<void()> broken;  // under broken_mutex

    KeptNotifications notifications;

    // Writes what the pipe takes now, oldest line first. Under outbox_mutex. False when the
    // child no longer takes its input.
    bool write_outbox() {
        while (!outbox.empty()) {
            const std::string& line = outbox.front();
            long n = write_without_sigpipe(in_fd, line.data() + front_written,
                                           line.size() - front_written);
            if (n > 0) {
                front_written += static_cast<std::size_t>(n);
                if (front_written == line.size()) {
                    outbox.pop_front();
                    front_written = 0;
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            const int e = n == 0 ? EIO : errno;
            NUVREL_LOG_ERROR(kStdioLog, "MCP 서버 stdin 쓰기 실패", log::error(os_error_text(e)));
            return false;
        }
        return true;
    }

    // Puts `line` (with its line feed) after every line offered before it, writing it at once
    // when nothing waits; the line is moved from only when taken. From any thread.
    Offer offer(std::string& line) {
        bool start_drain = false;
        bool failed = false;
        {
            std::lock_guard lock(outbox_mutex);
            if (!input_open || !accepting) return Offer::Closed;
            if (outbox.size() >= kStdioQueueCapacity) return Offer::Full;
            outbox.push_back(std::move(line));
            if (!draining) {
                failed = !write_outbox();
                if (!failed && !outbox.empty()) draining = start_drain = true;
            }
        }
        if (failed) {
            asio::post(strand, [self = shared_from_this()] { self->end_loop(); });
        } else if (start_drain) {
            asio::post(strand, [self = shared_from_this()] { self->drain(); });
        }
        return Offer::Taken;
    }

    // Strand only: the pipe took what it could; go on once it takes more.
    void drain() {
        std::deque<std::shared_ptr<runtime::detail::WaitNode>> woken;
        bool failed = false;
        bool more = false;
        bool finished_input = false;
        {
            std::lock_guard lock(outbox_mutex);
            if (!input_open) return;
            failed = !write_outbox();
            more = !failed && !outbox.empty();
            draining = more;
            // Each one offers again, and waits again if others took the places first.
            if (outbox.size() < kStdioQueueCapacity) woken = room.take_all();
            finished_input = !failed && !more && !accepting;
        }
        for (auto& waiter : woken)
            waiter->resume({});
        if (failed || finished_input) {
            end_loop();
            return;
        }
        if (!more) return;
        in.async_wait(asio::posix::stream_descriptor::wait_write,
                      [self = shared_from_this()](boost::system::error_code ec) {
                          if (ec) {
                              self->end_loop();
                              return;
                          }
                          self->drain();
                      });
    }

    // Waits for room in the outbox, then offers `line`; false when the input is closed.
    Task<bool> send_line(std::string line) {
        for (;;) {
            const Offer offered = offer(line);
            if (offered != Offer::Full) co_return offered == Offer::Taken;
            auto self = shared_from_this();
            co_await runtime::detail::park(self, outbox_mutex, room, nullptr, [&] {
                return !input_open || !accepting || outbox.size() < kStdioQueueCapacity;
            });
        }
    }

    // Any thread: the request will wait for its response until the deadline. False when the
    // connection has ended.
    bool await_response(const JsonRpcId& id, Responder responder) {
        bool arm = false;
        {
            std::lock_guard lock(pending_mutex);
            if (loop_ended) return false;
            const auto deadline = std::chrono::steady_clock::now() + options.request_timeout;
            auto slot = deadlines.emplace(deadline, id);
            // A second request with the same id replaces the first (whose caller then sees
            // the connection closed).
            if (auto old = pending.find(id); old != pending.end()) {
                deadlines.erase(old->second.deadline);
                pending.erase(old);
            }
            pending.emplace(id, Pending{std::move(responder), slot});
            arm = !timer_armed;
            timer_armed = true;
        }
        if (arm) asio::post(strand, [self = shared_from_this()] { self->arm_deadline(); });
        return true;
    }

    // Any thread: the request was never sent.
    void forget(const JsonRpcId& id) {
        std::lock_guard lock(pending_mutex);
        if (auto it = pending.find(id); it != pending.end()) {
            deadlines.erase(it->second.deadline);
            pending.erase(it);
        }
    }

    // Strand only: every waiting caller gets ConnectionClosed, the child sees end of input.
    void end_loop() {
        std::deque<std::shared_ptr<runtime::detail::WaitNode>> woken;
        {
            std::lock_guard lock(outbox_mutex);
            input_open = false;
            outbox.clear();
            front_written = 0;
            woken = room.take_all();
        }
        for (auto& waiter : woken)
            waiter->resume({});
        std::unordered_map<JsonRpcId, Pending> dropped;
        {
            std::lock_guard lock(pending_mutex);
            if (loop_ended) return;
            loop_ended = true;
            dropped = std::move(pending);
            pending.clear();
            deadlines.clear();
        }
        dropped.clear();  // the callers see the connection closed
        NUVREL_LOG_DEBUG(kStdioLog, "stdio I/O 루프 종료");
        deadline_timer.cancel();
        boost::system::error_code ignored;
        in.close(ignored);
        std::function<void()> tell;
        {
            std::lock_guard lock(broken_mutex);
            if (!closing) tell = std::move(broken);
        }
        if (tell) tell();
    }

    // Strand only.
    void answer(const ServerRequest& request) {
        // A flood of requests that fills the outbox is dropped.
        std::string line = json::write(answer_server_request(request)) + "\n";
        (void)offer(line);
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

    // Strand only: a line too long to read. Its request, when the line shows which it answers,
    // fails alone; the reader goes on with the next line.
    void skip_overlong(const OverlongLine& line) {
        auto id = line.response_id();
        NUVREL_LOG_WARN(kStdioLog, "MCP 서버가 보낸 줄이 너무 길어 건너뜀", {"bytes", line.size()},
                        {"id", id ? json::write(*id) : std::string("-")});
        if (!id) return;
        Responder responder;
        {
            std::lock_guard lock(pending_mutex);
            auto it = pending.find(*id);
            if (it == pending.end()) return;
            responder = std::move(it->second.responder);
            deadlines.erase(it->second.deadline);
            pending.erase(it);
        }
        responder.send(Reply(json::unexpected(StdioTransportError::too_large())));
    }

    // The caller resumes on its own executor, straight from here.
    void deliver(JsonRpcResponse resp) {
        Responder responder;
        {
            std::lock_guard lock(pending_mutex);
            auto it = pending.find(resp.id);
            if (it == pending.end()) {
                NUVREL_LOG_DEBUG(kStdioLog, "매칭되지 않는 응답 수신",
                                 {"id", json::write(resp.id)});
                return;
            }
            responder = std::move(it->second.responder);
            deadlines.erase(it->second.deadline);
            pending.erase(it);
        }
        responder.send(Reply(std::move(resp)));  // a caller that gave up drops it silently
    }

    // Strand only: the timer goes off at the earliest deadline, or stops when none waits.
    void arm_deadline() {
        TimePoint next;
        {
            std::lock_guard lock(pending_mutex);
            if (deadlines.empty()) {
                timer_armed = false;
                return;
            }
            next = deadlines.begin()->first;
        }
        deadline_timer.expires_at(next);
        deadline_timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (ec) return;
            self->expire(std::chrono::steady_clock::now());
            self->arm_deadline();
        });
    }

    // Strand only: the requests whose time ran out get none.
    void expire(TimePoint now) {
        std::vector<Responder> late;
        {
            std::lock_guard lock(pending_mutex);
            while (!deadlines.empty() && deadlines.begin()->first <= now) {
                auto it = pending.find(deadlines.begin()->second);
                deadlines.erase(deadlines.begin());
                if (it == pending.end()) continue;
                late.push_back(std::move(it->second.responder));
                pending.erase(it);
            }
        }
        for (auto& responder : late)
            responder.send(Reply(json::unexpected(StdioTransportError::timeout())));
    }
};

namespace {

using ImplPtr = std::shared_ptr<StdioTransport::Impl>;

// Splits what arrives into lines; `on_line` gets each one trimmed and non-empty, `on_overlong`
// each line over kStdioMaxLineBytes, which is skipped without being kept. Returns false on a
// read error (invalid UTF-8), true at end of file.
template <class OnLine, class OnOverlong>
Task<bool> read_lines(asio::posix::stream_descriptor& fd, bool strict, OnLine on_line,
                      OnOverlong on_overlong) {
    std::string buffer;
    std::optional<OverlongLine> overlong;  // the line being skipped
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
            if (overlong)
                on_overlong(*overlong);
            else if (!buffer.empty() && !take(buffer))
                co_return false;
            if (ec == asio::error::eof) co_return true;
            if (strict)
                NUVREL_LOG_ERROR(kStdioLog, "MCP 서버 stdout 읽기 실패", log::error(ec.message()));
            co_return false;
        }
        std::string_view data(chunk, n);
        if (overlong) {
            const std::size_t nl = data.find('\n');
            overlong->add(data.substr(0, nl));
            if (nl == std::string_view::npos) continue;
            on_overlong(*overlong);
            overlong.reset();
            data.remove_prefix(nl + 1);
        }
        std::size_t scan = buffer.size();
        buffer.append(data);
        std::size_t start = 0;
        for (std::size_t nl; (nl = buffer.find('\n', scan)) != std::string::npos; scan = nl + 1) {
            if (!take(std::string_view(buffer).substr(start, nl - start))) co_return false;
            start = nl + 1;
        }
        buffer.erase(0, start);
        if (buffer.size() > kStdioMaxLineBytes) {
            overlong.emplace();
            overlong->add(buffer);
            std::string().swap(buffer);  // gives the line's memory back
        }
    }
}

Task<void> run_stdout_reader(ImplPtr self) {
    const bool clean = co_await read_lines(
        self->out, true, [&](std::string_view line) { self->handle_line(line); },
        [&](const OverlongLine& line) { self->skip_overlong(line); });
    if (clean) NUVREL_LOG_DEBUG(kStdioLog, "MCP 서버 stdout EOF");
    self->end_loop();
}

// Reads to the end whatever the bytes are: a server blocked on a full stderr pipe
// would stop answering.
Task<void> run_stderr_reader(ImplPtr self) {
    (void)co_await read_lines(
        self->err, false, [](std::string_view line) { NUVREL_LOG_DEBUG(kStderrTarget, line); },
        [](const OverlongLine&) {});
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
    impl->in_fd = fds.stdin_fd;
    impl->out.assign(fds.stdout_fd);
    impl->err.assign(fds.stderr_fd);
    impl->pidfd = fds.pidfd;

    asio::co_spawn(impl->strand, run_stdout_reader(impl), report_task_error);
    asio::co_spawn(impl->strand, run_stderr_reader(impl), report_task_error);

    std::unique_ptr<StdioTransport> transport(new StdioTransport());
    transport->impl_ = std::move(impl);
    return transport;
}

StdioTransport::~StdioTransport() {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->broken_mutex);
        impl_->closing = true;
        impl_->broken = nullptr;
    }
    {
        std::lock_guard lock(impl_->outbox_mutex);
        impl_->accepting = false;
    }
    if (impl_->child) {
        impl_->child->kill();
        impl_->child->wait();
    }
    if (impl_->pidfd >= 0) ::close(impl_->pidfd);
}

void StdioTransport::on_broken(std::function<void()> callback) {
    {
        std::lock_guard lock(impl_->broken_mutex);
        if (impl_->closing) return;
        impl_->broken = std::move(callback);
    }
    // It may have ended before anyone listened.
    asio::post(impl_->strand, [impl = impl_] {
        {
            std::lock_guard lock(impl->pending_mutex);
            if (!impl->loop_ended) return;
        }
        std::function<void()> tell;
        {
            std::lock_guard lock(impl->broken_mutex);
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

std::size_t StdioTransport::queued_lines() const {
    std::lock_guard lock(impl_->outbox_mutex);
    return impl_->outbox.size();
}

Task<json::Result<JsonRpcResponse, StdioTransportError>> StdioTransport::send_request(
    JsonRpcRequest request) {
    using R = json::Result<JsonRpcResponse, StdioTransportError>;
    auto [responder, reply] = runtime::OneShot<Reply>::create();
    // Waiting is registered before the line can reach the child, so no response comes before
    // it; the deadline counts from here whatever happens to the outbox.
    if (!impl_->await_response(request.id, std::move(responder)))
        co_return R(json::unexpected(StdioTransportError::connection_closed()));
    if (!co_await impl_->send_line(json::write(request) + "\n")) {
        impl_->forget(request.id);
        co_return R(json::unexpected(StdioTransportError::connection_closed()));
    }
    auto answer = co_await reply.receive();
    if (!answer) co_return R(json::unexpected(StdioTransportError::connection_closed()));
    co_return std::move(*answer);
}

Task<json::Result<void, StdioTransportError>> StdioTransport::send_notification(
    JsonRpcNotification notification) {
    using R = json::Result<void, StdioTransportError>;
    if (!co_await impl_->send_line(json::write(notification) + "\n"))
        co_return R(json::unexpected(StdioTransportError::connection_closed()));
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
        std::lock_guard lock(impl_->broken_mutex);
        impl_->closing = true;
        impl_->broken = nullptr;
    }
    // Nothing new is taken; the input ends once what the outbox holds is out.
    {
        std::lock_guard lock(impl_->outbox_mutex);
        impl_->accepting = false;
    }
    asio::post(impl_->strand, [impl = impl_] {
        bool idle;
        {
            std::lock_guard lock(impl->outbox_mutex);
            idle = !impl->draining;
        }
        if (idle) impl->end_loop();
    });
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
