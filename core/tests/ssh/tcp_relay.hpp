// A TCP relay on 127.0.0.1 that passes bytes to a target port, for gateway and reconnection
// tests: it counts the connections it carried and can cut them, hold their bytes back for a
// while (a link that drops and comes back), or refuse new ones.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace nuvrel_core::ssh::testing {

class TcpRelay {
public:
    explicit TcpRelay(std::uint16_t target) : target_(target) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr = loopback(0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~TcpRelay() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        cut();
        std::vector<std::thread> pumps;
        {
            std::lock_guard lock(mutex_);
            pumps.swap(pumps_);
        }
        for (auto& t : pumps)
            t.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }
    // Bytes passed from the target back to the connecting side, over all connections.
    std::size_t carried_back() const { return carried_back_; }
    // Bytes passed either way, over all connections.
    std::size_t carried() const { return carried_; }
    // New connections are closed at once (the SSH handshake then fails).
    void set_refusing(bool refusing) { refusing_ = refusing; }
    // While held, no byte passes either way; the connections stay open.
    void set_holding(bool holding) { holding_ = holding; }
    // Ends every connection carried now, as a broken network would.
    void cut() {
        std::lock_guard lock(mutex_);
        for (int fd : live_)
            ::shutdown(fd, SHUT_RDWR);
    }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        return addr;
    }

    void accept_loop() {
        while (!stop_) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (stop_) return;
                continue;
            }
            if (refusing_) {
                ::close(client);
                continue;
            }
            int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr = loopback(target_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            ++accepted_;
            std::lock_guard lock(mutex_);
            live_.push_back(client);
            live_.push_back(server);
            pumps_.emplace_back([this, client, server] { pump(client, server); });
        }
    }

    void pump(int a, int b) {
        char buffer[65536];
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        for (;;) {
            if (holding_) {
                if (stop_) break;
                ::poll(nullptr, 0, 20);
                continue;
            }
            if (::poll(fds, 2, 200) < 0) break;
            if (stop_) break;
            bool done = false;
            for (int i = 0; i < 2 && !done; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    done = true;
                    break;
                }
                for (ssize_t off = 0; off < n;) {
                    // A side already gone must end this pair, not the test process (SIGPIPE).
                    ssize_t w = ::send(fds[1 - i].fd, buffer + off, static_cast<size_t>(n - off),
                                       MSG_NOSIGNAL);
                    if (w <= 0) {
                        done = true;
                        break;
                    }
                    off += w;
                    carried_ += static_cast<std::size_t>(w);
                    if (i == 1) carried_back_ += static_cast<std::size_t>(w);
                }
            }
            if (done) break;
        }
        std::lock_guard lock(mutex_);
        std::erase(live_, a);
        std::erase(live_, b);
        ::close(a);
        ::close(b);
    }

    std::uint16_t target_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> refusing_{false};
    std::atomic<bool> holding_{false};
    std::atomic<int> accepted_{0};
    std::atomic<std::size_t> carried_back_{0};
    std::atomic<std::size_t> carried_{0};
    std::mutex mutex_;
    std::vector<int> live_;
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};

}  // namespace nuvrel_core::ssh::testing
