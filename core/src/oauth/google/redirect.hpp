// The browser's return from Google's authorization page: a listener on 127.0.0.1 that
// answers one request from the browser, with a deadline, and hands back code and state.
//
//   auto listener = LoopbackListener::bind();                 // 127.0.0.1, a free port
//   auto r = co_await wait_for_oauth_redirect(std::move(*listener), 120s);
//   if (!r) r.error().timed_out ? ... : r.error().text;       // "OAuth 에러: access_denied"
//
// A request whose Host is not this listener's own address (another page's
// DNS-rebinding or a local port probe) is answered 400 and does not count; the wait
// goes on until the real redirect or the deadline.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/result.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::oauth::google {

struct RedirectQuery {
    std::string code{};
    std::string state{};
    std::optional<std::string> error{};
};

struct RedirectRequest {
    std::string target;
    std::optional<std::string> host;  // the Host header's value, when present
    RedirectQuery query;
};

// Parses the bytes of one request head: request line, target, query members
// ("code", "state", "error", exact names; later ones win; percent-decoded, "+" kept,
// invalid UTF-8 decoded values become empty). Never fails.
RedirectRequest parse_redirect_request(std::string_view bytes);
std::string html_escape(std::string_view text);
// The whole HTTP answer: 400 with the failure page when an error is present, else 200
// with the success page.
std::string redirect_answer(const RedirectQuery& query);

// A listening socket on 127.0.0.1 (close-on-exec), closed by its destructor.
class LoopbackListener {
public:
    // "TCP 바인딩 실패: {}" with the system's text.
    static json::Result<LoopbackListener, std::string> bind();
    LoopbackListener(LoopbackListener&& o) noexcept
        : fd_(std::exchange(o.fd_, -1)), port_(o.port_) {}
    LoopbackListener& operator=(LoopbackListener&& o) noexcept;
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener();

    int port() const { return port_; }
    int fd() const { return fd_; }

private:
    LoopbackListener(int fd, int port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    int port_ = 0;
};

struct RedirectFailure {
    bool timed_out = false;
    std::string
        text;  // "연결 수신 실패: {}", "요청 읽기 실패: {}", "OAuth 에러: {}", "code 파라미터 누락"
};

// (code, state). The listener is closed when the wait ends, whatever the outcome; an
// abandoned wait stops within a tenth of a second.
runtime::Task<json::Result<std::pair<std::string, std::string>, RedirectFailure>>
wait_for_oauth_redirect(LoopbackListener listener, std::chrono::milliseconds deadline);

}  // namespace nuvrel_core::oauth::google
