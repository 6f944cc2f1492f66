#pragma once
// The real program in serve mode (`nuvrel --serve --port 0`) with a home of its own, and a page
// connection to it over its WebSocket: calls by name, replies by id, events as they come.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../../../core/tests/support/eventually.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

extern char** environ;

namespace nuvrel_app_lib::testing {

namespace fs = std::filesystem;
using nuvrel_core::json::JsonValue;

// Bytes as the page sends them: an array of numbers.
inline JsonValue byte_array(std::string_view text) {
    auto out = JsonValue::array();
    for (unsigned char c : text)
        out.as_array()->push_back(JsonValue(static_cast<unsigned>(c)));
    return out;
}

struct ServedProgramOptions {
    std::vector<std::string> env{};  // added to the program's environment
    // Another user to run it as (through setpriv, when the test runs as root), who is given its
    // home.
    std::optional<uid_t> user{};
    // A home made and removed by the test, for a program started again where one ran before.
    std::optional<fs::path> home{};
};

// The program's relay listens on 127.0.0.1:9800, one port for every program on the machine: the
// tests that start it take turns through this lock file, since CTest runs test cases as parallel
// processes.
class RelayPortLock {
public:
    static constexpr std::uint16_t kPort = 9800;

    RelayPortLock() {
        fd_ = ::open("/tmp/nuvrel-test-relay-port.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) (void)::flock(fd_, LOCK_EX);
    }
    ~RelayPortLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Whether the port is free, or becomes free within `limit`: a program that takes no part in
    // the lock (an end-to-end test's) may hold it a while.
    static bool port_free(std::chrono::seconds limit = std::chrono::seconds(60)) {
        return nuvrel_test_support::eventually(
            [] {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in addr{};
                addr.sin_family = AF_INET;
                addr.sin_port = htons(kPort);
                addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                const int one = 1;
                ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
                const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
                ::close(fd);
                return bound;
            },
            limit, std::chrono::milliseconds(100));
    }
    RelayPortLock(const RelayPortLock&) = delete;
    RelayPortLock& operator=(const RelayPortLock&) = delete;

private:
    int fd_ = -1;
};

// Lets a test read the program's memory maps and descriptors in /proc, which the program
// keeps from other processes of its user unless this is set.
inline const std::string kInspectable = "NUVREL_ALLOW_CORE_DUMPS=1";

class ServedProgram {
public:
    explicit ServedProgram(const ServedProgramOptions& options = {}) {
        if (options.home) {
            home_ = *options.home;
            keep_home_ = true;
        } else {
            char tmpl[] = "/tmp/nuvrel-served-XXXXXX";
            home_ = ::mkdtemp(tmpl);
        }
        std::string program = std::string(NUVREL_BINARY_DIR "/app/nuvrel");
        std::vector<std::string> argv_text = {program, "--serve", "--port", "0"};
        if (options.user && ::geteuid() == 0) {
            if (::chown(home_.c_str(), *options.user, static_cast<gid_t>(-1)) != 0) return;
            const std::string id = std::to_string(*options.user);
            argv_text.insert(argv_text.begin(), {"/usr/bin/setpriv", "--reuid=" + id,
                                                 "--regid=" + id, "--clear-groups", "--"});
        }
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            if (entry.starts_with("HOME=") || entry.starts_with("XDG_")) continue;
            env_text.emplace_back(entry);
        }
        env_text.push_back("HOME=" + home_.string());
        env_text.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
        env_text.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
        env_text.push_back("XDG_CACHE_HOME=" + (home_ / "cache").string());
        env_text.insert(env_text.end(), options.env.begin(), options.env.end());
        std::vector<char*> env;
        for (auto& e : env_text)
            env.push_back(e.data());
        env.push_back(nullptr);

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Only what the program opens itself: nothing of the test's own.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        std::vector<char*> argv;
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        stdout_fd_ = out[0];
        read_serving_line();
    }
    ~ServedProgram() {
        ws_.reset();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_fd_ >= 0) ::close(stdout_fd_);
        std::error_code ec;
        if (!keep_home_) fs::remove_all(home_, ec);
    }

    pid_t pid() const { return pid_; }
    const fs::path& home() const { return home_; }
    bool serving() const { return port_ != 0; }
    // Where a page connection of a test's own reaches the program.
    std::uint16_t port() const { return port_; }
    const std::string& secret() const { return secret_; }

    // Opens the page connection of window `label`.
    bool connect(const std::string& label = "main") {
        namespace beast = boost::beast;
        using tcp = boost::asio::ip::tcp;
        ws_.emplace(io_);
        beast::error_code ec;
        beast::get_lowest_layer(*ws_).connect(
            tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_), ec);
        if (ec) return false;
        // As browsers do: a page's small messages go out at once.
        beast::get_lowest_layer(*ws_).socket().set_option(tcp::no_delay(true), ec);
        const std::string host = "127.0.0.1:" + std::to_string(port_);
        ws_->set_option(
            beast::websocket::stream_base::decorator([host](beast::websocket::request_type& req) {
                req.set(beast::http::field::origin, "http://" + host);
            }));
        ws_->handshake(host, "/ipc?secret=" + secret_ + "&label=" + label, ec);
        return !ec;
    }

    // Sends a call without waiting for its reply; its id.
    std::int64_t send(const std::string& command, JsonValue args) {
        std::int64_t id = next_id_++;
        auto message = JsonValue::object(
            {{"id", JsonValue(id)}, {"cmd", JsonValue(command)}, {"args", std::move(args)}});
        ws_->text(true);
        ws_->write(boost::asio::buffer(nuvrel_core::json::to_string(message)));
        return id;
    }

    // The reply to call `id` ({"ok":...} or {"error":...}); events read meanwhile are kept.
    std::optional<JsonValue> reply(std::int64_t id,
                                   std::chrono::seconds limit = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto message = next_message(deadline);
            if (!message) return std::nullopt;
            const JsonValue* got = message->get("id");
            if (got && got->as_i64() && *got->as_i64() == id) return message;
            if (message->get("event")) events_.push_back(std::move(*message));
        }
        return std::nullopt;
    }

    std::optional<JsonValue> call(const std::string& command, JsonValue args) {
        return reply(send(command, std::move(args)));
    }

    // Shows the session as a page's view does: its recent output first, then what follows,
    // each piece reported as taken once read.
    void watch(const std::string& session_id) { report_output("watch", session_id, true); }
    // The page's last view of the session goes.
    void unwatch(const std::string& session_id) { report_output("unwatch", session_id, false); }

    // Output of `session_id` read so far (events already kept and those still arriving), until
    // `needle` shows or the time is up.
    std::string output_until(const std::string& session_id, const std::string& needle,
                             std::chrono::seconds limit = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (auto& e : events_)
                take_output(e, session_id);
            events_.clear();
            if (output_[session_id].find(needle) != std::string::npos) break;
            if (std::chrono::steady_clock::now() >= deadline) break;
            auto message = next_message(deadline);
            if (!message) break;
            if (message->get("event")) events_.push_back(std::move(*message));
        }
        return output_[session_id];
    }

    // One piece of a session's output as it came: the recent output a watch asked for, or live.
    struct Piece {
        std::string text;
        bool replay = false;
    };
    // The next piece of the session's output, or none by the deadline; other events read
    // meanwhile are kept.
    std::optional<Piece> next_output(const std::string& session_id,
                                     std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            auto message = next_message(deadline);
            if (!message) return std::nullopt;
            if (!message->get("event")) continue;
            const std::size_t before = output_[session_id].size();
            take_output(*message, session_id);
            if (output_[session_id].size() > before) {
                const JsonValue* replay = (*message)["payload"].get("replay");
                return Piece{output_[session_id].substr(before), replay != nullptr};
            }
            events_.push_back(std::move(*message));
        }
    }

private:
    void read_serving_line() {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{stdout_fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
            if (n <= 0) return;
            text.append(buf, static_cast<std::size_t>(n));
            const std::string marker = "nuvrel: serving http://127.0.0.1:";
            auto at = text.find(marker);
            auto end = at == std::string::npos ? at : text.find('\n', at);
            if (end == std::string::npos) continue;
            std::string url = text.substr(at + marker.size(), end - at - marker.size());
            port_ = static_cast<std::uint16_t>(std::stoi(url));
            auto secret_at = url.find("#nuvrel-secret=");
            if (secret_at != std::string::npos) secret_ = url.substr(secret_at + 15);
            return;
        }
    }

    std::optional<JsonValue> next_message(std::chrono::steady_clock::time_point deadline) {
        namespace beast = boost::beast;
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
        beast::get_lowest_layer(*ws_).expires_after(left);
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws_->read(buffer, ec);
        if (ec) return std::nullopt;
        if (ws_->got_binary()) {
            std::string frame = beast::buffers_to_string(buffer.data());
            auto event = output_event(frame);
            if (event && frame[0] == 1) report_consumed(*event);
            return event;
        }
        auto parsed = nuvrel_core::json::parse(beast::buffers_to_string(buffer.data()));
        if (!parsed) return std::nullopt;
        return std::move(*parsed);
    }

    // A binary output frame [kind][length of the session id][session id][bytes], live output
    // (1) or the recent output of a watch (2), as the event the JSON form would have been.
    static std::optional<JsonValue> output_event(const std::string& frame) {
        if (frame.size() < 2 || (frame[0] != 1 && frame[0] != 2)) return std::nullopt;
        const std::size_t id_end = 2 + static_cast<unsigned char>(frame[1]);
        if (frame.size() < id_end) return std::nullopt;
        nuvrel_core::json::JsonArray data;
        for (std::size_t i = id_end; i < frame.size(); ++i)
            data.emplace_back(static_cast<std::uint64_t>(static_cast<unsigned char>(frame[i])));
        auto payload = JsonValue::object({{"session_id", JsonValue(frame.substr(2, id_end - 2))},
                                          {"data", JsonValue(std::move(data))}});
        if (frame[0] == 2) payload.as_object()->insert_or_assign("replay", JsonValue(true));
        return JsonValue::object(
            {{"event", JsonValue("session:output")}, {"payload", std::move(payload)}});
    }

    void report_output(const char* kind, const std::string& session_id, bool replay) {
        auto message =
            JsonValue::object({{"output", JsonValue(kind)}, {"session_id", JsonValue(session_id)}});
        if (replay) message.as_object()->insert_or_assign("replay", JsonValue(true));
        ws_->text(true);
        ws_->write(boost::asio::buffer(nuvrel_core::json::to_string(message)));
    }

    void report_consumed(const JsonValue& event) {
        const JsonValue& payload = *event.get("payload");
        auto message = JsonValue::object(
            {{"output", JsonValue("consumed")},
             {"session_id", payload["session_id"]},
             {"bytes", JsonValue(static_cast<std::uint64_t>(payload["data"].as_array()->size()))}});
        ws_->text(true);
        ws_->write(boost::asio::buffer(nuvrel_core::json::to_string(message)));
    }

    void take_output(const JsonValue& event, const std::string& session_id) {
        const JsonValue* name = event.get("event");
        if (!name || !name->as_string() || *name->as_string() != "session:output") return;
        const JsonValue& payload = *event.get("payload");
        const JsonValue* sid = payload.get("session_id");
        if (!sid || !sid->as_string() || *sid->as_string() != session_id) return;
        for (const auto& b : *payload.get("data")->as_array())
            output_[session_id].push_back(static_cast<char>(*b.as_u64()));
    }

    fs::path home_;
    bool keep_home_ = false;
    pid_t pid_ = 0;
    int stdout_fd_ = -1;
    std::uint16_t port_ = 0;
    std::string secret_;
    boost::asio::io_context io_;
    std::optional<boost::beast::websocket::stream<boost::beast::tcp_stream>> ws_;
    std::int64_t next_id_ = 1;
    std::vector<JsonValue> events_;
    std::map<std::string, std::string> output_;
};

}  // namespace nuvrel_app_lib::testing
