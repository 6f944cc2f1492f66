#pragma once
// The server's end of a loopback TCP connection this process holds both ends of: the socket
// among this process's descriptors whose local address is the client's peer and whose peer is
// the client. Lets a test read the options a server set on the sockets it accepted.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace nuvrel_test_support {

inline bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The descriptor of the accepted end of `client_fd`'s connection, or nullopt.
inline std::optional<int> accepted_end_of(int client_fd) {
    sockaddr_in client_local{}, client_peer{};
    socklen_t len = sizeof client_local;
    if (::getsockname(client_fd, reinterpret_cast<sockaddr*>(&client_local), &len) != 0)
        return std::nullopt;
    len = sizeof client_peer;
    if (::getpeername(client_fd, reinterpret_cast<sockaddr*>(&client_peer), &len) != 0)
        return std::nullopt;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd == client_fd) continue;
        sockaddr_in local{}, peer{};
        len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
        len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
        if (same_address(local, client_peer) && same_address(peer, client_local)) return fd;
    }
    return std::nullopt;
}

// Whether the accepted end of `client_fd`'s connection sends small writes at once; nullopt when
// that end is not found in this process.
inline std::optional<bool> accepted_end_has_no_delay(int client_fd) {
    auto fd = accepted_end_of(client_fd);
    if (!fd) return std::nullopt;
    int on = 0;
    socklen_t len = sizeof on;
    if (::getsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) != 0) return std::nullopt;
    return on != 0;
}

}  // namespace nuvrel_test_support
