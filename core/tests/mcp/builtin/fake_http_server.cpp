/*
 * One thread polls the listening socket and gives each accepted connection its own thread, which
 * reads requests in turn, records them, asks the script for a reply and writes it back. The mutex
 * guards the script, the recorded requests and the list of connection threads. Waits are cut into
 * short slices that look at the stop flag, so the destructor can join the threads soon after
 * setting it. The script runs on a connection thread, so what it captures must live as long as
 * requests can arrive.
 */
#include "fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace builtin_test {
namespace {

using Clock = std::chrono::steady_clock;

// Reads until `pred` holds on the buffer, the peer closes, or the deadline passes.
template <class Pred>
bool read_until(int fd, std::string& buf, Pred pred, Clock::time_point deadline,
                const std::atomic<bool>& stopping) {
    // The buffer is tested before any read, so bytes that came in with an earlier read, such as a
    // body sent along with its head, are used without waiting for more.
    while (!pred(buf)) {
        if (stopping || Clock::now() > deadline) return false;
        pollfd p{fd, POLLIN, 0};
        // Waiting at most 50 ms at a time lets the loop notice the stop flag and the deadline
        // while the peer is silent.
        if (::poll(&p, 1, 50) <= 0) continue;
        char chunk[16384];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

void send_all(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has
        // gone, such as a client that timed out, into an error return instead of a SIGPIPE that
        // would end the test process.
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // The lengths are compared first because a string_view need not end in a null byte, so the
    // comparison must be bounded.
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && strncasecmp(k.c_str(), name.data(), k.size()) == 0) return v;
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_lines() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), "host") != 0) out.push_back(k + ": " + v);
    return out;
}

FakeReply FakeReply::json(int status, std::string body) {
    return text(status, "application/json", std::move(body));
}

FakeReply FakeReply::text(int status, std::string content_type, std::string body) {
    FakeReply r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Status";
    // An empty content type sends no Content-Type header at all, rather than one with an empty
    // value.
    if (!content_type.empty()) r.headers.emplace_back("Content-Type", std::move(content_type));
    r.body = std::move(body);
    return r;
}

FakeReply FakeReply::redirect(std::string location, int status) {
    FakeReply r;
    r.status = status;
    r.reason = "Found";
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

FakeHttpServer::FakeHttpServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
    // The port was left at zero for bind, so the kernel picked a free one, and getsockname is how
    // it becomes known.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    script_ = [](const RecordedRequest&) { return FakeReply::json(200, "{}"); };
    // Started last, so that the port and the default script are in place before a request can be
    // served.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
    // The order matters: the acceptor is joined first because it alone adds to connections_, and
    // the listening socket is closed once no thread polls it.
    stopping_ = true;
    acceptor_.join();
    for (auto& t : connections_)
        t.join();
    ::close(listen_fd_);
}

void FakeHttpServer::on_request(std::function<FakeReply(const RecordedRequest&)> script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

std::string FakeHttpServer::base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeHttpServer::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void FakeHttpServer::accept_loop() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

void FakeHttpServer::serve(int fd) {
    std::string buf;
    // The deadline covers the whole connection, not each request on it.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        auto has_head = [](const std::string& b) {
            return b.find("\r\n\r\n") != std::string::npos;
        };
        if (!read_until(fd, buf, has_head, deadline, stopping_)) return;
        RecordedRequest req;
        std::size_t end = buf.find("\r\n\r\n");
        // Keeps the CR LF of the last header line, so that the loop below finds one at the end of
        // each line. For "GET / HTTP/1.1", CR LF, "A: b" and a blank line, end is 20: the head
        // keeps 22 characters and 24 leave the buffer.
        req.head = buf.substr(0, end + 2);
        buf.erase(0, end + 4);
        std::size_t line_end = req.head.find("\r\n");
        std::string line = req.head.substr(0, line_end);
        auto sp1 = line.find(' '), sp2 = line.rfind(' ');
        req.method = line.substr(0, sp1);
        req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t pos = line_end + 2;
        while (pos < req.head.size()) {
            std::size_t e = req.head.find("\r\n", pos);
            std::string h = req.head.substr(pos, e - pos);
            pos = e + 2;
            auto colon = h.find(':');
            std::string value = h.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            req.headers.emplace_back(h.substr(0, colon), value);
        }
        // Without a Content-Length the body is taken as empty, and the next read starts at the
        // following request.
        std::size_t length = 0;
        if (auto cl = req.header("Content-Length")) length = std::strtoul(cl->c_str(), nullptr, 10);
        if (!read_until(
                fd, buf, [&](const std::string& b) { return b.size() >= length; }, deadline,
                stopping_))
            return;
        req.body = buf.substr(0, length);
        buf.erase(0, length);

        // The request is recorded before the reply goes out, so a client that has its answer can
        // count on requests() holding it. The script is copied and then run without the lock, so
        // it may call this server's own methods without a deadlock.
        std::function<FakeReply(const RecordedRequest&)> script;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(req);
            script = script_;
        }
        FakeReply reply = script(req);
        // Sleeps in 20 ms steps so that a long delay does not hold up the destructor.
        for (auto waited = std::chrono::milliseconds(0); waited < reply.delay && !stopping_;
             waited += std::chrono::milliseconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
        for (const auto& [k, v] : reply.headers)
            out += k + ": " + v + "\r\n";
        if (reply.omit_length)
            out += "Connection: close\r\n";
        else
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        out += "\r\n" + reply.body;
        send_all(fd, out);
        // Returning lets the caller close the socket, which is what marks the end of a body sent
        // without a length.
        if (reply.omit_length) return;
    }
}

}  // namespace builtin_test
