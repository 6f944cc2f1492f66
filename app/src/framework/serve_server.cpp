#include "framework/serve_server.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "framework/asset_table.hpp"
#include "log/log.hpp"
#include "runtime/stranger_connections.hpp"
#include "url/ascii.hpp"
#include "url/request_target.hpp"

namespace nuvrel_app_lib {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nuvrel_core::url::iequals;
using nuvrel_core::url::query_param;
using nuvrel_core::url::split_target;

bool secrets_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string new_page_secret() {
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no secure random source");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    OPENSSL_cleanse(raw, sizeof raw);
    return out;
}

namespace {

// Asio opens sockets without close-on-exec; no child the program starts may hold a page's
// connection or the listening port.
void close_on_exec(int fd) {
    if (fd >= 0) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

constexpr const char* kServeServerLog = "nuvrel_app_lib::framework::serve_server";

// One page's WebSocket. It owns the stream, the frames waiting to be sent and the frame being
// sent; every write's completion holds the connection, so a frame lives until its write is
// done whatever happens to the connection meanwhile.
class PageConnection : public std::enable_shared_from_this<PageConnection> {
public:
    static constexpr std::size_t kMaxJoinedBytes = 256 * 1024;

    struct Frame {
        std::string bytes;
        bool binary = false;
        // The first `joinable` bytes name a stream (a session's output): frames of one stream
        // waiting together go as one message, each after the first without its name.
        std::size_t joinable = 0;
    };

    PageConnection(ConnectionId id, std::string label, websocket::stream<beast::tcp_stream> ws,
                   std::size_t max_queued_bytes)
        : id_(id),
          label_(std::move(label)),
          ws_(std::move(ws)),
          budget_wait_(ws_.get_executor()),
          max_queued_bytes_(max_queued_bytes) {}

    ConnectionId id() const { return id_; }
    const std::string& label() const { return label_; }
    websocket::stream<beast::tcp_stream>& stream() { return ws_; }
    asio::steady_timer& budget_wait() { return budget_wait_; }

    // Server thread only.
    void send(Frame frame) {
        if (closing_) return;
        queued_bytes_ += frame.bytes.size();
        if (queued_bytes_ > max_queued_bytes_) {
            // A page that stops reading is cut off rather than growing memory without bound.
            cut_off();
            return;
        }
        queue_.push_back(std::move(frame));
        if (!writing_) write_next();
    }

    // Sends the close frame once everything queued before it has gone out.
    void close(CloseCode code) {
        if (closing_) return;
        closing_ = true;
        close_code_ = code;
        if (!writing_) write_next();
    }

    void cut_off() {
        closing_ = true;
        queue_.clear();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    void write_next() {
        if (queue_.empty()) {
            writing_ = false;
            if (closing_ && close_code_) send_close();
            return;
        }
        writing_ = true;
        take_next();
        ws_.binary(in_flight_.binary);
        ws_.async_write(asio::buffer(in_flight_.bytes),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->queued_bytes_ -= self->in_flight_queued_;
                            self->in_flight_ = {};
                            if (ec) {
                                self->writing_ = false;
                                self->queue_.clear();
                                return;
                            }
                            self->write_next();
                        });
    }

    // The next frame to write, with the frames of its stream that wait right behind it: what
    // piled up during one write goes in the next, one message and one write for the page.
    void take_next() {
        in_flight_ = std::move(queue_.front());
        queue_.pop_front();
        in_flight_queued_ = in_flight_.bytes.size();
        const std::size_t name = in_flight_.joinable;
        if (name == 0 || name > in_flight_.bytes.size()) return;
        const auto same_stream = [&](const Frame& f) {
            return f.binary && f.joinable == name && f.bytes.size() >= name &&
                   std::string_view(f.bytes).substr(0, name) ==
                       std::string_view(in_flight_.bytes).substr(0, name);
        };
        std::size_t joined = 0;
        std::size_t total = in_flight_.bytes.size();
        // Up to a size the page still takes in one piece and acknowledges soon: one huge
        // message would come back as one late acknowledgement, and the window would wait for it.
        while (joined < queue_.size() && same_stream(queue_[joined]) &&
               total + queue_[joined].bytes.size() - name <= kMaxJoinedBytes)
            total += queue_[joined++].bytes.size() - name;
        if (joined == 0) return;
        in_flight_.bytes.reserve(total);
        for (std::size_t i = 0; i < joined; ++i) {
            in_flight_queued_ += queue_.front().bytes.size();
            in_flight_.bytes.append(queue_.front().bytes, name);
            queue_.pop_front();
        }
    }

    void send_close() {
        auto code = static_cast<std::uint16_t>(*close_code_);
        close_code_.reset();
        writing_ = true;
        ws_.async_close(websocket::close_reason(code),
                        [self = shared_from_this()](auto) { self->writing_ = false; });
    }

    ConnectionId id_;
    std::string label_;
    websocket::stream<beast::tcp_stream> ws_;
    asio::steady_timer budget_wait_;
    std::size_t max_queued_bytes_;
    std::deque<Frame> queue_;
    Frame in_flight_;                   // owned here until its write completes
    std::size_t in_flight_queued_ = 0;  // the bytes of the frames it joined, as queued
    std::size_t queued_bytes_ = 0;
    bool writing_ = false;
    bool closing_ = false;
    std::optional<CloseCode> close_code_;
};

// Bytes of page messages read but not yet parsed, over all pages; server thread only.
class MessageBudget {
public:
    explicit MessageBudget(std::size_t limit) : limit_(limit) {}

    // A message that is alone in hand always fits, however large (it is within the
    // message cap).
    bool fits(std::size_t bytes) const { return in_hand_ == 0 || in_hand_ + bytes <= limit_; }
    void take(std::size_t bytes) { in_hand_ += bytes; }
    void wait(asio::steady_timer& timer) {
        timer.expires_at(asio::steady_timer::time_point::max());
        waiting_.push_back(&timer);
    }
    void give_back(std::size_t bytes) {
        in_hand_ -= bytes;
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto* timer : waiting)
            timer->cancel();
    }

private:
    std::size_t limit_;
    std::size_t in_hand_ = 0;
    std::vector<asio::steady_timer*> waiting_;
};

// A connection counted among the strangers until this ends.
class StrangerTurn {
public:
    StrangerTurn(nuvrel_core::runtime::StrangerConnections& strangers, std::uint64_t id)
        : strangers_(strangers), id_(id) {}
    ~StrangerTurn() { strangers_.release(id_); }
    StrangerTurn(const StrangerTurn&) = delete;
    StrangerTurn& operator=(const StrangerTurn&) = delete;

private:
    nuvrel_core::runtime::StrangerConnections& strangers_;
    std::uint64_t id_;
};

}  // namespace

struct ServeServer::Impl : std::enable_shared_from_this<ServeServer::Impl> {
    ServeServerOptions options;
    PageConnectionHandler& handler;
    std::unique_ptr<asio::io_context> io_owner = std::make_unique<asio::io_context>(1);
    asio::io_context& io = *io_owner;
    std::unique_ptr<tcp::acceptor> acceptor_owner = std::make_unique<tcp::acceptor>(io);
    tcp::acceptor& acceptor = *acceptor_owner;
    std::mutex post_mutex;  // orders posts against stop()
    std::thread thread;
    std::atomic<std::thread::id> thread_id{};
    std::atomic<std::uint16_t> bound_port{0};
    ConnectionId next_id = 1;
    // Server thread only. Dropping a connection from here never frees a frame being sent.
    std::unordered_map<ConnectionId, std::shared_ptr<PageConnection>> pages;
    MessageBudget budget{options.max_messages_in_hand_bytes};
    nuvrel_core::runtime::StrangerConnections strangers{
        {options.strangers_per_listener, options.strangers_per_peer}};
    std::atomic<bool> stopped{false};

    Impl(ServeServerOptions o, PageConnectionHandler& h) : options(std::move(o)), handler(h) {}

    // Runs `f` on the server thread unless the server has stopped.
    template <class F>
    void post(F f) {
        std::lock_guard lock(post_mutex);
        if (stopped) return;
        asio::post(io, std::move(f));
    }

    bool host_ok(std::string_view host) const {
        std::string port = std::to_string(bound_port.load());
        return iequals(host, "127.0.0.1:" + port) || iequals(host, "localhost:" + port);
    }

    bool origin_ok(std::string_view origin) const {
        std::string port = std::to_string(bound_port.load());
        return iequals(origin, "http://127.0.0.1:" + port) ||
               iequals(origin, "http://localhost:" + port);
    }

    // No page of another origin may frame anything served here: a framing page on another
    // loopback port could lay its clicks over the live page, which holds the secret.
    static constexpr std::string_view kNoFraming = "frame-ancestors 'none'";

    template <class Fields>
    static void refuse_framing(Fields& res) {
        res.set("Content-Security-Policy", kNoFraming);
        res.set("X-Frame-Options", "DENY");
    }

    template <class Body>
    static void common_headers(http::response<Body>& res, bool keep_alive) {
        res.set(http::field::server, "nuvrel");
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        refuse_framing(res);
        res.keep_alive(keep_alive);
    }

    static http::response<http::string_body> plain(http::status status, std::string text,
                                                   unsigned version, bool keep_alive) {
        http::response<http::string_body> res{status, version};
        common_headers(res, keep_alive);
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = std::move(text);
        res.prepare_payload();
        return res;
    }

    asio::awaitable<void> accept_loop() {
        auto self = shared_from_this();
        asio::steady_timer pause(io);
        bool failing = false;
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (stopped || ec == asio::error::operation_aborted) co_return;
            if (ec) {
                // Out of descriptors (or memory) leaves the connection in the backlog: accepting
                // again at once would spin. Wait, keep serving the open connections meanwhile.
                if (!failing)
                    NUVREL_LOG_WARN(kServeServerLog, "accepting a connection failed; pausing",
                                    nuvrel_core::log::error(ec.message()));
                failing = true;
                pause.expires_after(options.accept_retry_pause);
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            failing = false;
            close_on_exec(socket.native_handle());
            // A keystroke's echo follows the command's reply at once: never hold it back for
            // the page's delayed ACK.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            asio::co_spawn(io, serve_connection(std::move(socket)), asio::detached);
        }
    }

    template <class Response>
    static asio::awaitable<bool> write_response(beast::tcp_stream& stream, Response& res) {
        auto [ec, n] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        (void)n;
        co_return !ec && res.keep_alive();
    }

    // Reads one request, whole, within the header time: no request a page sends here has a
    // body worth waiting for.
    asio::awaitable<beast::error_code> read_request(
        beast::tcp_stream& stream, beast::flat_buffer& buffer,
        http::request_parser<http::string_body>& parser) {
        stream.expires_after(options.header_timeout);
        auto [ec, n] =
            co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        (void)n;
        // Writing the answer may take longer: a large file to a slow reader.
        stream.expires_after(options.http_idle_timeout);
        co_return ec;
    }

    asio::awaitable<void> serve_connection(tcp::socket socket) {
        auto self = shared_from_this();
        beast::error_code no_peer;
        const std::string peer = socket.remote_endpoint(no_peer).address().to_string();
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        // Until it shows the secret on its upgrade the connection is a stranger's: counted, and
        // closed when too many others came after it. The files served need no secret, so every
        // plain request, its answer and the wait for the next one count.
        std::optional<StrangerTurn> turn;
        turn.emplace(strangers, strangers.admit(peer, [&stream] { stream.close(); }));
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(options.max_header_bytes));
            parser.body_limit(options.max_body_bytes);
            const beast::error_code ec = co_await read_request(stream, buffer, parser);
            if (ec) {
                if (ec == http::error::header_limit || ec == http::error::body_limit) {
                    auto res = plain(http::status::payload_too_large, "too large\n", 11, false);
                    co_await write_response(stream, res);
                }
                break;
            }
            auto& req = parser.get();
            bool keep_alive = req.keep_alive();
            auto target = split_target(req.target());
            if (!target || req.count(http::field::host) != 1) {
                // One Host field and a target we can read, or the request is malformed.
                auto res = plain(http::status::bad_request, "bad request\n", req.version(), false);
                co_await write_response(stream, res);
                break;
            }
            if (!host_ok(req[http::field::host]) ||
                (!target->authority.empty() && !host_ok(target->authority))) {
                auto res = plain(http::status::forbidden, "forbidden\n", req.version(), false);
                co_await write_response(stream, res);
                break;
            }
            std::string_view path = target->path;

            if (websocket::is_upgrade(req)) {
                auto secret = query_param(target->query, "secret");
                std::string label = query_param(target->query, "label").value_or("main");
                bool allowed = path == "/ipc" && secret &&
                               secrets_equal(*secret, options.secret_hex) &&
                               origin_ok(req[http::field::origin]) &&
                               (!options.label_known || options.label_known(label));
                if (!allowed) {
                    auto res = plain(http::status::forbidden, "forbidden\n", req.version(), false);
                    co_await write_response(stream, res);
                    break;
                }
                turn.reset();
                stream.expires_never();
                co_await run_page(std::move(stream), parser.release(), std::move(label));
                co_return;
            }

            if (req.method() != http::verb::get && req.method() != http::verb::head) {
                auto res = plain(http::status::method_not_allowed, "method not allowed\n",
                                 req.version(), keep_alive);
                res.set(http::field::allow, "GET, HEAD");
                if (!co_await write_response(stream, res)) break;
                continue;
            }

            std::optional<ServedAsset> asset;
            if (options.assets && path != "/ipc") asset = options.assets->lookup(path);
            if (!asset) {
                auto res = plain(http::status::not_found, "not found\n", req.version(), keep_alive);
                if (!co_await write_response(stream, res)) break;
                continue;
            }
            if (!co_await write_asset(stream, *asset, req.method() == http::verb::head,
                                      req.version(), keep_alive))
                break;
        }
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    asio::awaitable<bool> write_asset(beast::tcp_stream& stream, const ServedAsset& asset,
                                      bool head_only, unsigned version, bool keep_alive) {
        http::response<http::string_body> res{http::status::ok, version};
        common_headers(res, keep_alive);
        std::string type(asset.content_type);
        if (type.starts_with("text/") || type == "application/json") type += "; charset=utf-8";
        res.set(http::field::content_type, type);
        if (asset.is_page() && options.page_policy) {
            res.set("Content-Security-Policy", options.page_policy(asset.path, bound_port.load()) +
                                                   "; " + std::string(kNoFraming));
        }
        http::serializer<false, http::string_body> sr{res};
        beast::error_code wec;
        if (head_only) {
            res.content_length(asset.bytes->size());
            sr.split(true);
            std::tie(wec, std::ignore) =
                co_await http::async_write_header(stream, sr, asio::as_tuple(asio::use_awaitable));
        } else {
            res.body() = *asset.bytes;
            res.prepare_payload();
            std::tie(wec, std::ignore) =
                co_await http::async_write(stream, sr, asio::as_tuple(asio::use_awaitable));
        }
        co_return !wec && keep_alive;
    }

    asio::awaitable<void> run_page(beast::tcp_stream stream, http::request<http::string_body> req,
                                   std::string label) {
        auto self = shared_from_this();
        websocket::stream<beast::tcp_stream> ws(std::move(stream));
        websocket::stream_base::timeout t{};
        t.handshake_timeout = std::chrono::seconds(30);
        t.idle_timeout = options.ws_idle_timeout;
        t.keep_alive_pings = true;
        ws.set_option(t);
        ws.read_message_max(options.max_message_bytes);
        // Each message in one frame: output of up to 256 KiB in 4 KiB fragments would cost the
        // page a frame and a reassembly for every fragment.
        ws.auto_fragment(false);
        ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
            res.set(http::field::server, "nuvrel");
            refuse_framing(res);
        }));
        auto [ec] = co_await ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        auto page = std::make_shared<PageConnection>(next_id++, std::move(label), std::move(ws),
                                                     options.max_queued_bytes);
        pages[page->id()] = page;
        handler.on_page_open(page->id(), page->label());
        co_await read_messages(*page);
        pages.erase(page->id());
        handler.on_page_close(page->id());
    }

    asio::awaitable<void> read_messages(PageConnection& page) {
        auto& ws = page.stream();
        for (;;) {
            // Read straight into the text handed on: a large message (a file being saved) is
            // held once, not once in a read buffer and again in a copy.
            std::string text;
            auto buffer = asio::dynamic_buffer(text);
            auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            (void)n;
            if (ec) co_return;
            if (!ws.got_text()) {
                page.close(CloseCode::unsupported_data);
                continue;  // until the page answers the close
            }
            const std::size_t size = text.size();
            // Not read on while the message does not fit the budget: the socket pushes back.
            while (!budget.fits(size)) {
                budget.wait(page.budget_wait());
                co_await page.budget_wait().async_wait(asio::as_tuple(asio::use_awaitable));
            }
            MessageHold hold = hold_in_budget(size);
            handler.on_page_message(page.id(), std::move(text), std::move(hold));
        }
    }

    MessageHold hold_in_budget(std::size_t bytes) {
        budget.take(bytes);
        std::weak_ptr<Impl> weak = shared_from_this();
        return MessageHold(nullptr, [weak, bytes](void*) {
            if (auto impl = weak.lock())
                impl->post([impl, bytes] { impl->budget.give_back(bytes); });
        });
    }

    // Server thread only.
    void enqueue(ConnectionId id, PageConnection::Frame frame) {
        auto it = pages.find(id);
        if (it != pages.end()) it->second->send(std::move(frame));
    }
};

ServeServer::ServeServer(ServeServerOptions options, PageConnectionHandler& handler)
    : impl_(std::make_shared<Impl>(std::move(options), handler)) {}

ServeServer::~ServeServer() {
    stop();
}

std::uint16_t ServeServer::start() {
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), impl_->options.port);
    beast::error_code ec;
    int listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) {
        ec = beast::error_code(errno, beast::system_category());
    } else {
        impl_->acceptor.assign(ep.protocol(), listen_fd, ec);
        if (ec) ::close(listen_fd);
    }
    if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(ep, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" +
                                 std::to_string(impl_->options.port) + ": " + ec.message());
    }
    impl_->bound_port = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_] {
        impl->thread_id = std::this_thread::get_id();
        auto guard = asio::make_work_guard(impl->io);
        impl->io.run();
    });
    return impl_->bound_port;
}

void ServeServer::stop() {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->post_mutex);
        if (impl_->stopped.exchange(true)) return;
        if (!impl_->thread.joinable()) return;
        asio::post(impl_->io, [impl = impl_.get()] {
            beast::error_code ec;
            impl->acceptor.close(ec);
            for (auto& [id, page] : impl->pages)
                page->cut_off();
            impl->io.stop();
        });
    }
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
        impl_->thread.detach();
        return;
    }
    impl_->thread.join();
    // Destroying the context frees the suspended connection coroutines and closes their sockets.
    impl_->pages.clear();
    impl_->acceptor_owner.reset();
    impl_->io_owner.reset();
}

std::uint16_t ServeServer::port() const {
    return impl_->bound_port;
}

void ServeServer::send(ConnectionId id, std::string text) {
    impl_->post([impl = impl_, id, text = std::move(text)]() mutable {
        impl->enqueue(id, {std::move(text), false});
    });
}

void ServeServer::send_bytes(ConnectionId id, std::string bytes, std::size_t joinable) {
    impl_->post([impl = impl_, id, bytes = std::move(bytes), joinable]() mutable {
        impl->enqueue(id, {std::move(bytes), true, joinable});
    });
}

void ServeServer::broadcast(std::string text) {
    impl_->post([impl = impl_, text = std::move(text)] {
        for (auto& [id, page] : impl->pages)
            page->send({text, false});
    });
}

void ServeServer::send_to_label(std::string label, std::string text) {
    impl_->post([impl = impl_, label = std::move(label), text = std::move(text)] {
        for (auto& [id, page] : impl->pages) {
            if (page->label() == label) page->send({text, false});
        }
    });
}

void ServeServer::close(ConnectionId id, CloseCode code) {
    impl_->post([impl = impl_, id, code] {
        auto it = impl->pages.find(id);
        if (it != impl->pages.end()) it->second->close(code);
    });
}

bool ServeServer::on_server_thread() const {
    return impl_->thread_id.load() == std::this_thread::get_id();
}

}  // namespace nuvrel_app_lib
