/*
 * Receives the browser's redirect through a small HTTP exchange on a loopback socket. The
 * coroutine moves the listener into a job on a blocking thread, which takes connections one at a
 * time until one names the right host. Its waits share an overall deadline and an abandon flag,
 * both looked at in short polling steps. The first matching request ends the wait with code and
 * state or with a failure; comparing the state is left to the caller.
 */
#include "oauth/google/redirect.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <memory>

#include "mcp/builtin/text.hpp"
#include "model/store.hpp"
#include "posix/unique_fd.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_core::oauth::google {
namespace {

// Caps the request head. At the limit reading stops, and the bytes received so far are parsed as
// they are.
constexpr std::size_t kReadLimit = 4096;
constexpr std::chrono::seconds kReadWindow{5};

using posix::UniqueFd;

using Deadline = std::chrono::steady_clock::time_point;

// Waits for `events` on fd in steps of 100 ms: 1 ready, 0 deadline passed or
// abandoned, -1 error (errno set).
int wait_ready(int fd, short events, Deadline deadline, const std::atomic<bool>& abandoned) {
    while (!abandoned.load()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than one millisecond left counts as passed and does
        // not lead to a run of zero-length polls.
        if (left.count() <= 0) return 0;
        pollfd p{fd, events, 0};
        // The 100 ms cap sets how often the flag is looked at again: with 2500 ms left the poll
        // lasts 100, with 40 left it lasts 40.
        int rc = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100)));
        if (rc > 0) return 1;
        // An interrupted poll goes round again with the remaining time worked out anew, so signals
        // do not stretch the deadline.
        if (rc < 0 && errno != EINTR) return -1;
    }
    return 0;
}

bool head_complete(std::string_view bytes) {
    // Bare line feeds count too, in step with the parser, which treats the carriage return as
    // optional.
    return bytes.find("\r\n\r\n") != std::string_view::npos ||
           bytes.find("\n\n") != std::string_view::npos;
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, a browser that has already closed the connection would raise
        // SIGPIPE, which by default ends the process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;  // a failed answer is ignored
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

using WaitResult = json::Result<std::pair<std::string, std::string>, RedirectFailure>;

WaitResult failure(std::string text) {
    return json::unexpected(RedirectFailure{false, std::move(text)});
}

WaitResult wait_blocking(const LoopbackListener& listener, Deadline deadline,
                         const std::atomic<bool>& abandoned) {
    const std::string own_host = "127.0.0.1:" + std::to_string(listener.port());
    while (true) {
        int ready = wait_ready(listener.fd(), POLLIN, deadline, abandoned);
        // Deadline and abandonment both come back as timed_out.
        if (ready == 0) return json::unexpected(RedirectFailure{true, {}});
        if (ready < 0) return failure("연결 수신 실패: " + model::os_error_text(errno));
        sockaddr_in peer{};
        socklen_t peer_len = sizeof peer;
        UniqueFd conn(::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &peer_len,
                                SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!conn) {
            // The client may vanish between poll and accept. As the listener is non-blocking, that
            // shows up as one of these errors and the wait resumes instead of hanging.
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
            return failure("연결 수신 실패: " + model::os_error_text(errno));
        }
        if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
        // The answer goes out whole at once, not after the browser's delayed ACK.
        const int one = 1;
        (void)::setsockopt(conn.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        // A connection that stays silent must not hold the only listener to the end.
        Deadline read_until = std::min(deadline, std::chrono::steady_clock::now() + kReadWindow);
        std::string bytes;
        bool read_failed = false;
        int read_errno = 0;
        while (bytes.size() < kReadLimit && !head_complete(bytes)) {
            int r = wait_ready(conn.get(), POLLIN, read_until, abandoned);
            if (r == 0) {
                // Tells the end of the whole wait from the end of this connection's read window.
                // With 120 s left, a silent client is given up after 5 s and the loop goes on;
                // with 3 s left, the minimum above is 3 s and the wait ends as timed out.
                if (abandoned.load() || std::chrono::steady_clock::now() >= deadline)
                    return json::unexpected(RedirectFailure{true, {}});
                break;
            }
            char buf[kReadLimit];
            // A failed wait is treated like a failed recv, with errno kept. The length is the room
            // left: after 4000 bytes at most 96 more are taken.
            ssize_t n = r < 0 ? -1 : ::recv(conn.get(), buf, kReadLimit - bytes.size(), 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n < 0) {
                read_failed = true;
                read_errno = errno;
                break;
            }
            if (n == 0) break;
            bytes.append(buf, static_cast<std::size_t>(n));
        }
        RedirectRequest request = parse_redirect_request(bytes);
        // Only the browser, sent here by the redirect URI, names this address as Host.
        if (!request.host || *request.host != own_host) {
            send_all(conn.get(),
                     "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            continue;
        }
        // Tested after the Host check, so a broken read from some other client does not end the
        // sign-in.
        if (read_failed) return failure("요청 읽기 실패: " + model::os_error_text(read_errno));
        send_all(conn.get(), redirect_answer(request.query));
        ::shutdown(conn.get(), SHUT_WR);
        // An error wins over a code in the same query. The browser has been answered by now, so
        // its user sees the page either way.
        if (request.query.error) return failure("OAuth 에러: " + *request.query.error);
        if (request.query.code.empty()) return failure("code 파라미터 누락");
        return std::pair(std::move(request.query.code), std::move(request.query.state));
    }
}

}  // namespace

json::Result<LoopbackListener, std::string> LoopbackListener::bind() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return json::unexpected("TCP 바인딩 실패: " + model::os_error_text(errno));
    // The listener owns the descriptor from here on, so the error returns below close it.
    LoopbackListener listener(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname then reads back which it was.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
        return json::unexpected("TCP 바인딩 실패: " + model::os_error_text(errno));
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return json::unexpected(model::os_error_text(errno));
    listener.port_ = ntohs(addr.sin_port);
    return listener;
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        // Leaving -1 in the source keeps its destructor from closing the descriptor a second time.
        fd_ = std::exchange(o.fd_, -1);
        port_ = o.port_;
    }
    return *this;
}

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
}

runtime::Task<json::Result<std::pair<std::string, std::string>, RedirectFailure>>
wait_for_oauth_redirect(LoopbackListener listener, std::chrono::milliseconds deadline) {
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    // The blocking thread cannot be cancelled from outside. When the coroutine frame is destroyed,
    // this destructor sets the flag and the thread sees it at its next polling step. The flag is
    // shared because the job may outlive the frame.
    struct AbandonOnExit {
        std::shared_ptr<std::atomic<bool>> flag;
        ~AbandonOnExit() { flag->store(true); }
    } on_exit{abandoned};
    // Shared ownership makes the job copyable although the listener itself can only be moved.
    auto shared = std::make_shared<LoopbackListener>(std::move(listener));
    // Fixed before the job is queued, so time spent waiting for a free thread counts against the
    // deadline.
    Deadline until = std::chrono::steady_clock::now() + deadline;
    auto job = [shared, until, abandoned]() mutable {
        auto r = wait_blocking(*shared, until, *abandoned);
        shared.reset();  // the port is free once the wait is over
        return r;
    };
    co_return co_await runtime::spawn_blocking(std::move(job));
}

}  // namespace nuvrel_core::oauth::google
