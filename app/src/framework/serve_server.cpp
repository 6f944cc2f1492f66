#include "framework/serve_server.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "framework/asset_table.hpp"

namespace nuvrel_app_lib {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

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

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out += static_cast<char>(h * 16 + l);
                i += 2;
                continue;
            }
        }
        out += s[i] == '+' ? ' ' : s[i];
    }
    return out;
}

// Value of one query parameter (first occurrence), or nullopt.
std::optional<std::string> query_param(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        std::string_view k = pair.substr(0, eq);
        if (k == key)
            return percent_decode(eq == std::string_view::npos ? std::string_view{}
                                                               : pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

}  // namespace

struct ServeServer::Impl : std::enable_shared_from_this<ServeServer::Impl> {
    struct Page {
        std::shared_ptr<websocket::stream<beast::tcp_stream>> ws;
        std::string label;
        std::deque<std::string> queue;
        std::size_t queued_bytes = 0;
        bool writing = false;
    };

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
    std::unordered_map<ConnectionId, Page> pages;  // touched on the server thread only
    std::atomic<bool> stopped{false};

    Impl(ServeServerOptions o, PageConnectionHandler& h) : options(std::move(o)), handler(h) {}

    bool host_ok(std::string_view host) const {
        std::string port = std::to_string(bound_port.load());
        return iequals(host, "127.0.0.1:" + port) || iequals(host, "localhost:" + port);
    }

    bool origin_ok(std::string_view origin) const {
        std::string port = std::to_string(bound_port.load());
        return iequals(origin, "http://127.0.0.1:" + port) ||
               iequals(origin, "http://localhost:" + port);
    }

    template <class Body>
    static void common_headers(http::response<Body>& res, bool keep_alive) {
        res.set(http::field::server, "nuvrel");
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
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
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) {
                if (stopped || ec == asio::error::operation_aborted) co_return;
                continue;
            }
            asio::co_spawn(io, serve_connection(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve_connection(tcp::socket socket) {
        auto self = shared_from_this();
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(options.max_header_bytes));
            parser.body_limit(options.max_body_bytes);
            stream.expires_after(options.http_idle_timeout);
            auto [ec, n] = co_await http::async_read(stream, buffer, parser,
                                                     asio::as_tuple(asio::use_awaitable));
            (void)n;
            if (ec) {
                if (ec == http::error::header_limit || ec == http::error::body_limit) {
                    auto res = plain(http::status::payload_too_large, "too large\n", 11, false);
                    co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
                }
                break;
            }
            auto& req = parser.get();
            bool keep_alive = req.keep_alive();
            if (!host_ok(req[http::field::host])) {
                auto res = plain(http::status::forbidden, "forbidden\n", req.version(), false);
                co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
                break;
            }
            std::string_view target = req.target();
            auto qmark = target.find('?');
            std::string_view path = target.substr(0, qmark);
            std::string_view query =
                qmark == std::string_view::npos ? std::string_view{} : target.substr(qmark + 1);

            if (websocket::is_upgrade(req)) {
                auto secret = query_param(query, "secret");
                std::string label = query_param(query, "label").value_or("main");
                bool allowed = path == "/ipc" && secret &&
                               secrets_equal(*secret, options.secret_hex) &&
                               origin_ok(req[http::field::origin]) &&
                               (!options.label_known || options.label_known(label));
                if (!allowed) {
                    auto res = plain(http::status::forbidden, "forbidden\n", req.version(), false);
                    co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
                    break;
                }
                stream.expires_never();
                co_await run_page(std::move(stream), parser.release(), std::move(label));
                co_return;
            }

            if (req.method() != http::verb::get && req.method() != http::verb::head) {
                auto res = plain(http::status::method_not_allowed, "method not allowed\n",
                                 req.version(), keep_alive);
                res.set(http::field::allow, "GET, HEAD");
                auto [wec, wn] =
                    co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
                (void)wn;
                if (wec || !keep_alive) break;
                continue;
            }

            std::optional<ServedAsset> asset;
            if (options.assets && path != "/ipc") asset = options.assets->lookup(path);
            if (!asset) {
                auto res = plain(http::status::not_found, "not found\n", req.version(), keep_alive);
                auto [wec, wn] =
                    co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
                (void)wn;
                if (wec || !keep_alive) break;
                continue;
            }
            http::response<http::string_body> res{http::status::ok, req.version()};
            common_headers(res, keep_alive);
            std::string type(asset->content_type);
            if (type.starts_with("text/") || type == "application/json") type += "; charset=utf-8";
            res.set(http::field::content_type, type);
            if (asset->is_page() && options.page_policy) {
                res.set("Content-Security-Policy",
                        options.page_policy(asset->path, bound_port.load()));
            }
            if (req.method() == http::verb::head) {
                res.content_length(asset->bytes->size());
            } else {
                res.body() = *asset->bytes;
                res.prepare_payload();
            }
            http::serializer<false, http::string_body> sr{res};
            if (req.method() == http::verb::head) sr.split(true);
            beast::error_code wec;
            if (req.method() == http::verb::head) {
                std::tie(wec, std::ignore) = co_await http::async_write_header(
                    stream, sr, asio::as_tuple(asio::use_awaitable));
            } else {
                std::tie(wec, std::ignore) =
                    co_await http::async_write(stream, sr, asio::as_tuple(asio::use_awaitable));
            }
            if (wec || !keep_alive) break;
        }
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    asio::awaitable<void> run_page(beast::tcp_stream stream, http::request<http::string_body> req,
                                   std::string label) {
        auto self = shared_from_this();
        auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(stream));
        websocket::stream_base::timeout t{};
        t.handshake_timeout = std::chrono::seconds(30);
        t.idle_timeout = options.ws_idle_timeout;
        t.keep_alive_pings = true;
        ws->set_option(t);
        ws->read_message_max(options.max_message_bytes);
        ws->set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "nuvrel"); }));
        auto [ec] = co_await ws->async_accept(req, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        ws->text(true);
        ConnectionId id = next_id++;
        pages[id].ws = ws;
        pages[id].label = label;
        handler.on_page_open(id, label);
        beast::flat_buffer buffer;
        for (;;) {
            auto [rec, n] = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
            (void)n;
            if (rec) break;
            if (ws->got_text())
                handler.on_page_message(id, beast::buffers_to_string(buffer.data()));
            buffer.consume(buffer.size());
        }
        pages.erase(id);
        handler.on_page_close(id);
    }

    // Server thread only.
    void enqueue(ConnectionId id, std::string text) {
        auto it = pages.find(id);
        if (it == pages.end()) return;
        Page& page = it->second;
        page.queued_bytes += text.size();
        if (page.queued_bytes > options.max_queued_bytes) {
            // A page that stops reading is cut off rather than growing memory without bound.
            beast::get_lowest_layer(*page.ws).close();
            return;
        }
        page.queue.push_back(std::move(text));
        if (!page.writing) write_next(id);
    }

    void write_next(ConnectionId id) {
        auto it = pages.find(id);
        if (it == pages.end()) return;
        Page& page = it->second;
        if (page.queue.empty()) {
            page.writing = false;
            return;
        }
        page.writing = true;
        auto ws = page.ws;
        ws->async_write(asio::buffer(page.queue.front()),
                        [self = shared_from_this(), id, ws](beast::error_code ec, std::size_t) {
                            auto it = self->pages.find(id);
                            if (it == self->pages.end()) return;
                            it->second.queued_bytes -= it->second.queue.front().size();
                            it->second.queue.pop_front();
                            if (ec) {
                                it->second.writing = false;
                                return;
                            }
                            self->write_next(id);
                        });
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
    impl_->acceptor.open(ep.protocol(), ec);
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
                beast::get_lowest_layer(*page.ws).close();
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
    std::lock_guard lock(impl_->post_mutex);
    if (impl_->stopped) return;
    asio::post(impl_->io, [impl = impl_, id, text = std::move(text)]() mutable {
        impl->enqueue(id, std::move(text));
    });
}

void ServeServer::broadcast(std::string text) {
    std::lock_guard lock(impl_->post_mutex);
    if (impl_->stopped) return;
    asio::post(impl_->io, [impl = impl_, text = std::move(text)] {
        std::vector<ConnectionId> ids;
        for (auto& [id, page] : impl->pages)
            ids.push_back(id);
        for (auto id : ids)
            impl->enqueue(id, text);
    });
}

void ServeServer::send_to_label(std::string label, std::string text) {
    std::lock_guard lock(impl_->post_mutex);
    if (impl_->stopped) return;
    asio::post(impl_->io, [impl = impl_, label = std::move(label), text = std::move(text)] {
        std::vector<ConnectionId> ids;
        for (auto& [id, page] : impl->pages) {
            if (page.label == label) ids.push_back(id);
        }
        for (auto id : ids)
            impl->enqueue(id, text);
    });
}

bool ServeServer::on_server_thread() const {
    return impl_->thread_id.load() == std::this_thread::get_id();
}

}  // namespace nuvrel_app_lib
