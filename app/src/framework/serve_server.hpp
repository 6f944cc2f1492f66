#pragma once
// The serve-mode page transport: HTTP for the embedded files and one WebSocket per page for
// commands and events, on 127.0.0.1 only. It knows nothing about JSON: it hands each text
// message of a page to its handler and sends the texts it is given.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace nuvrel_app_lib {

class AssetTable;

using ConnectionId = std::uint64_t;

class PageConnectionHandler {
public:
    virtual ~PageConnectionHandler() = default;
    // All three run on the server's own thread, in the order things happen on a connection.
    virtual void on_page_open(ConnectionId id, const std::string& label) = 0;
    virtual void on_page_message(ConnectionId id, std::string text) = 0;
    virtual void on_page_close(ConnectionId id) = 0;
};

struct ServeServerOptions {
    std::uint16_t port = 0;  // 0: the system picks one
    std::string secret_hex;  // required on every WebSocket upgrade
    const AssetTable* assets = nullptr;
    // The Content-Security-Policy header for a page, given the served path and the port.
    std::function<std::string(std::string_view page_path, std::uint16_t port)> page_policy;
    // Whether a page may connect under this window label.
    std::function<bool(std::string_view label)> label_known;
    std::size_t max_header_bytes = 8 * 1024;
    std::size_t max_body_bytes = 16 * 1024;
    std::size_t max_message_bytes = 128 * 1024 * 1024;  // one page message
    std::size_t max_queued_bytes = 256 * 1024 * 1024;   // unsent output to one page
    std::chrono::milliseconds http_idle_timeout{30'000};
    std::chrono::milliseconds ws_idle_timeout{60'000};  // pinged at half of it
};

class ServeServer {
public:
    ServeServer(ServeServerOptions options, PageConnectionHandler& handler);
    ~ServeServer();
    ServeServer(const ServeServer&) = delete;
    ServeServer& operator=(const ServeServer&) = delete;

    // Binds 127.0.0.1 and starts the server thread; returns the bound port. Throws
    // std::runtime_error when the port cannot be bound.
    std::uint16_t start();
    void stop();
    std::uint16_t port() const;

    // Thread-safe; texts to a closed connection are dropped.
    void send(ConnectionId id, std::string text);
    void broadcast(std::string text);
    // To every page that connected under this window label.
    void send_to_label(std::string label, std::string text);

    // True on the server's own thread (where the handler runs).
    bool on_server_thread() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Equality of two secrets that takes the same time wherever they differ.
bool secrets_equal(std::string_view a, std::string_view b);

// 32 random bytes from the system's CSPRNG as 64 lower-case hex digits.
std::string new_page_secret();

}  // namespace nuvrel_app_lib
