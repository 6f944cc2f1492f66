// Shared by the OAuth tests: a temporary folder, a raw loopback "browser", file helpers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "oauth/google/redirect.hpp"
#include "runtime/runtime.hpp"
#include "url/decode.hpp"

namespace oauth_test {

// OpenSSL is set up before the shared runtime, so at exit the runtime's threads are
// joined before OpenSSL's own clean-up frees the state those threads still hold.
inline nuvrel_core::runtime::Runtime& rt() {
    static const bool crypto_ready = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
    static nuvrel_core::runtime::Runtime r(2);
    (void)crypto_ready;
    return r;
}

// block_on for results that have no default value.
template <class T>
T run(nuvrel_core::runtime::Task<T> task) {
    auto wrapped =
        [](nuvrel_core::runtime::Task<T> t) -> nuvrel_core::runtime::Task<std::optional<T>> {
        co_return co_await std::move(t);
    };
    return *rt().block_on(wrapped(std::move(task)));
}

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/nuvrel-oauth-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline std::optional<std::string> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Sends `request` to 127.0.0.1:port and returns everything the server wrote before
// closing (bounded to two seconds); none when the connection is refused.
inline std::optional<std::string> raw_exchange(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[8192];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

inline std::string get_request(int port, const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUser-Agent: test\r\n\r\n";
}

// The query members of a URL, percent-decoded.
inline std::map<std::string, std::string> query_of(std::string_view url) {
    std::map<std::string, std::string> out;
    auto q = url.find('?');
    if (q == std::string_view::npos) return out;
    std::string_view rest = url.substr(q + 1);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto piece = rest.substr(0, amp);
        auto eq = piece.find('=');
        out[std::string(piece.substr(0, eq))] =
            nuvrel_core::url::percent_decode(piece.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

}  // namespace oauth_test
