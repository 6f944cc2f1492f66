#pragma once
// The serve-mode page transport: HTTP for the embedded files and one WebSocket per page for
// commands and events, on 127.0.0.1 only. It knows nothing about JSON: it hands each text
// message of a page to its handler and sends the texts and byte frames it is given. Every
// response forbids framing (`frame-ancestors 'none'`, `X-Frame-Options: DENY`).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace nuvrel_app_lib {

class AssetTable;

using ConnectionId = std::uint64_t;

// Held while a page message is being taken apart. The bytes it stands for count against the
// server's budget of messages in hand until the last copy is dropped (on any thread).
using MessageHold = std::shared_ptr<void>;

class PageConnectionHandler {
public:
    virtual ~PageConnectionHandler() = default;
    // All three run on the server's own thread, in the order things happen on a connection.
    virtual void on_page_open(ConnectionId id, const std::string& label) = 0;
    // `hold` keeps the message's bytes in the budget; the handler drops it once the text has
    // been parsed, wherever that happens.
    virtual void on_page_message(ConnectionId id, std::string text, MessageHold hold) = 0;
    virtual void on_page_close(ConnectionId id) = 0;
};

// WebSocket close codes the server and its handler use.
enum class CloseCode : std::uint16_t {
    unsupported_data = 1003,  // a byte frame where only text is taken
    invalid_payload = 1007,   // a text that is not a message of the protocol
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
    // One page message. The largest command a page sends is a file save of the editor's
    // 10 MiB read limit, written as a JSON array of byte values: at most four characters per
    // byte (40 MiB) plus the envelope.
    std::size_t max_message_bytes = 48 * 1024 * 1024;
    // Page messages read but not yet taken apart, over all pages. A page whose message does
    // not fit waits (its socket is not read meanwhile) until earlier ones are parsed; one
    // message larger than the budget on its own still passes when nothing else is in hand.
    std::size_t max_messages_in_hand_bytes = 64 * 1024 * 1024;
    std::size_t max_queued_bytes = 256 * 1024 * 1024;  // unsent frames to one page
    std::chrono::milliseconds http_idle_timeout{30'000};
    // Until its WebSocket upgrade shows the secret a connection is a stranger's: each request
    // must arrive whole within a few seconds, and such connections are bounded (the oldest is
    // closed to let a new one in), over the listener and per peer address.
    std::chrono::milliseconds header_timeout{5'000};
    std::size_t strangers_per_listener = 128;
    std::size_t strangers_per_peer = 64;
    std::chrono::milliseconds ws_idle_timeout{60'000};  // pinged at half of it
    // Pause before accepting again after accept failed (out of descriptors, for one).
    std::chrono::milliseconds accept_retry_pause{100};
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

    // Thread-safe; frames to a closed connection are dropped.
    void send(ConnectionId id, std::string text);
    // One binary frame. When its first `joinable` bytes name a stream, frames of that stream
    // still waiting together are sent as one: the first whole, the others after that name.
    void send_bytes(ConnectionId id, std::string bytes, std::size_t joinable = 0);
    void broadcast(std::string text);
    // To every page that connected under this window label.
    void send_to_label(std::string label, std::string text);
    // Closes one page's WebSocket with `code` after the frames already queued to it.
    void close(ConnectionId id, CloseCode code);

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
