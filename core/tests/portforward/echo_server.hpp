// A loopback TCP echo server for forwarding tests: every connection gets its bytes back; when
// the client half-closes, the rest is echoed and the server closes its side too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nuvrel_core::portforward::testing {

// Port and address go in network byte order. Port 0 is meant for bind, where the kernel then picks
// a free port.
inline sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A connected socket to the loopback address of `family`, or -1 with errno set.
inline int connect_loopback(std::uint16_t port, int family = AF_INET) {
    // Large and aligned enough for either address family; length tells connect how much of it is
    // used.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
        addr->sin6_family = AF_INET6;
        addr->sin6_port = htons(port);
        addr->sin6_addr = in6addr_loopback;
        length = sizeof *addr;
    } else {
        *reinterpret_cast<sockaddr_in*>(&storage) = loopback(port);
        length = sizeof(sockaddr_in);
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        // close may overwrite errno, and callers need the reason from connect, for example to tell
        // ECONNREFUSED from other failures.
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    timeval tv{20, 0};  // a stuck relay fails the test instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into a false
// result instead of a SIGPIPE that would end the process. After false, some bytes may already have
// gone out.
inline bool send_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Everything until end of stream (or an error / the receive time-out).
inline std::vector<std::uint8_t> read_to_end(int fd, bool* clean_end = nullptr) {
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // True only for an orderly end of stream; a reset or a time-out gives false. The bytes
            // read until then are returned in both cases.
            if (clean_end) *clean_end = n == 0;
            return out;
        }
        out.insert(out.end(), buffer, buffer + n);
    }
}

// One thread accepts and each connection gets a worker of its own. Finished workers stay in
// workers_ until the destructor joins them.
class EchoServer {
public:
    // The socket is listening before the constructor returns, so a client may connect to port() at
    // once.
    EchoServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 128);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~EchoServer() {
        // The order matters. stop_ is set first for the idle workers, then shutdown wakes the
        // blocked accept4. Once the acceptor is joined, no worker can be added, so the swapped
        // list is complete.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& t : workers)
            t.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    void accept_loop() {
        while (!stop_) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            ++accepted_;
            std::lock_guard lock(mutex_);
            // fd is captured by value because the loop variable is gone before the worker ends.
            // The worker closes it.
            workers_.emplace_back([this, fd] { echo(fd); });
        }
    }
    void echo(int fd) {
        std::uint8_t buffer[32768];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // Wakes an idle worker every 200 ms to look at stop_, so the destructor need not wait
            // for clients that stay connected.
            if (::poll(&p, 1, 200) == 0) {
                if (stop_) break;
                continue;
            }
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Zero means that the client has half-closed. All bytes read earlier have been sent by
            // then, so closing now cuts nothing off.
            if (n <= 0) break;
            if (!send_all(fd, buffer, static_cast<std::size_t>(n))) break;
        }
        ::close(fd);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
};

}  // namespace nuvrel_core::portforward::testing
