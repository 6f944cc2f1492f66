// A relay on 127.0.0.1 (a port the system picks) in front of a registry with one built-in
// server, plus a blocking HTTP client for raw requests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/agent_requests.hpp"
#include "app/relay_handle.hpp"
#include "app/supervisor.hpp"
#include "audit/logger.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "mcp/builtin/handler.hpp"
#include "mcp/builtin/server_info.hpp"
#include "mcp/registry.hpp"
#include "mcp/transport/builtin.hpp"
#include "policy/engine.hpp"
#include "relay/relay_server.hpp"
#include "runtime/runtime.hpp"

namespace relay_test {

namespace core = nuvrel_core;
namespace mcp = nuvrel_core::mcp;
namespace json = nuvrel_core::json;
using json::JsonValue;

// "look" is read-only, "write" is not, "break" fails; each answers its "text" argument.
class DeskHandler final : public mcp::builtin::BuiltinHandler {
public:
    explicit DeskHandler(std::string id = "desk") : id_(std::move(id)) {}
    std::string id() const override { return id_; }
    mcp::InitializeResult server_info() const override {
        return mcp::builtin::builtin_server_info("Desk", "desk tools");
    }
    std::vector<mcp::ToolDefinition> list_tools() const override {
        // The schema asks only for an object and names no properties, so "text" is optional as far
        // as the schema goes.
        auto tool = [](std::string name, bool read_only, std::optional<std::string> description) {
            mcp::ToolDefinition t;
            t.name = std::move(name);
            t.description = std::move(description);
            t.input_schema = JsonValue::object({{"type", "object"}});
            // For the other tools annotations stay unset, which differs from a read-only hint of
            // false: the relay gets no statement at all about them.
            if (read_only) {
                t.annotations = mcp::ToolAnnotations{};
                t.annotations->read_only_hint = true;
            }
            return t;
        };
        return {tool("look", true, "looks"), tool("write", false, std::nullopt),
                tool("break", false, "fails")};
    }

protected:
    core::runtime::Task<mcp::builtin::ToolOutcome> run_tool(
        std::string name, mcp::builtin::ToolArguments arguments) const override {
        // A failure is returned as a BuiltinError through the same ToolOutcome as a result, not
        // thrown. This comes before the arguments are looked at, so "break" fails whatever it is
        // given.
        if (name == "break") co_return mcp::builtin::BuiltinError::api_failed("down");
        if (name != "look" && name != "write")
            co_return mcp::builtin::BuiltinError::unknown_tool(name);
        // A missing "text" is no error: "look" then answers "look:" with nothing after the colon.
        auto it = arguments.find("text");
        mcp::ToolCallResult r;
        r.content.push_back(mcp::ContentItem::make_text(
            name + ":" + (it != arguments.end() ? json::to_string(it->second) : "")));
        co_return r;
    }

private:
    std::string id_;
};

struct HttpReply {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
    // A body that is not JSON gives a default JsonValue, so a test sees missing members and not a
    // parse error.
    JsonValue json() const {
        auto v = json::parse(body);
        return v ? *v : JsonValue();
    }
    // The text of the result's first content item.
    std::string first_text() const {
        // The parsed tree needs a name of its own, because content and item point into it. The
        // text is copied into a string before the tree goes away.
        JsonValue parsed = json();
        const JsonValue& content = parsed["result"]["content"];
        const JsonValue* item = content.get(std::size_t{0});
        return item ? std::string((*item)["text"].string_or_empty()) : std::string();
    }
    // Finds a whole header line, exact in case and spacing, by looking for it between two line
    // ends. The status line has no line end before it and so does not match.
    bool has_header(std::string_view line) const {
        return head.find(std::string("\r\n") + std::string(line) + "\r\n") != std::string::npos;
    }
};

// Sends `raw` on a new connection and reads until the server closes it.
inline HttpReply send_raw(std::uint16_t port, const std::string& raw) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    boost::asio::write(socket, boost::asio::buffer(raw));
    std::string data;
    boost::system::error_code ec;
    // The server closing the connection shows up as an error in ec, which is the normal end here;
    // the overload without ec would throw. There is no time limit, so a request that leaves the
    // connection open blocks the test.
    boost::asio::read(socket, boost::asio::dynamic_buffer(data), ec);
    HttpReply reply;
    auto split = data.find("\r\n\r\n");
    // A reply without the blank line after its headers comes back with status 0 and empty texts.
    if (split == std::string::npos) return reply;
    // Keeps the line end of the last header, without which has_header could not find that header.
    // The body starts after all four characters of the separator.
    reply.head = data.substr(0, split + 2);
    reply.body = data.substr(split + 4);
    // "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 200 OK" the three characters from offset 9
    // are "200".
    if (data.size() > 12) reply.status = std::stoi(data.substr(9, 3));
    return reply;
}

// An aggregate that post() fills by position, so the order of the fields matters: method, target,
// headers, body.
struct RequestSpec {
    std::string method = "POST";
    std::string target = "/mcp";
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
};

// Writes the headers as given and adds no Host, so a test can leave out or alter what
// base_headers() would supply. "Connection: close" is added because send_raw reads until the
// server closes.
inline std::string render(const RequestSpec& spec) {
    std::string out = spec.method + " " + spec.target + " HTTP/1.1\r\n";
    for (const auto& h : spec.headers)
        out += h + "\r\n";
    out += "Connection: close\r\n";
    // A POST states its length even when the body is empty, as "Content-Length: 0"; a GET without
    // a body gets no such header.
    if (spec.method == "POST" || !spec.body.empty())
        out += "Content-Length: " + std::to_string(spec.body.size()) + "\r\n";
    out += "\r\n" + spec.body;
    return out;
}

// Gives each test its own directory, supervisor and running relay. SetUp copies the shared handles
// out of the supervisor, registers the desk server and only then starts the relay, which is built
// from those handles.
class RelayFixture : public ::testing::Test {
protected:
    static constexpr const char* kToken = "tok-Abc123";
    static constexpr const char* kSession = "session-1";

    void SetUp() override {
        // The process id keeps test processes running side by side apart. An old directory of the
        // same name is removed first, so each test begins without leftovers.
        dir_ = std::filesystem::temp_directory_path() /
               ("nuvrel-relay-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        supervisor_ =
            core::app::AppState::from(core::app::AppSupervisor::create_in(dir_)).supervisor;
        // Must run before start(), since services() passes these members on. Copying them under
        // one lock lets later helpers use them without locking the supervisor.
        rt_.block_on([&]() -> core::runtime::Task<void> {
            auto guard = co_await supervisor_->lock();
            loop_ = guard->mcp_loop;
            registry_ = guard->mcp_registry;
            bus_ = guard->event_bus;
            policy_ = guard->policy_engine;
            requests_ = guard->agent_requests;
            audit_ = guard->audit_log;
        }());
        rt_.block_on(register_desk());
        start();
    }

    // Also usable after stop(), for instance with other options. It returns void because
    // ASSERT_TRUE needs that.
    void start(core::relay::RelayOptions options = fast_options()) {
        auto port = rt_.block_on(
            [&]() -> core::runtime::Task<
                      std::optional<json::Result<std::uint16_t, core::relay::RelayError>>> {
                auto guard = co_await supervisor_->lock();
                // Port 0 lets the system choose a free one. It is set again on each start, so a
                // restarted relay may listen elsewhere, and port_ is updated below.
                guard->relay.port = 0;
                co_return core::relay::start_relay(guard->relay, services(), options);
            }());
        // The first dereference opens the optional and gives the Result; the second, in **port,
        // gives the port number.
        ASSERT_TRUE(*port) << port->error().display();
        port_ = **port;
        // Repeated on a restart; insert_or_assign in add_token makes that harmless.
        add_token(kToken, kSession);
    }

    // TearDown calls this too, so after a test that stopped the relay itself, stop_relay runs a
    // second time.
    void stop() {
        rt_.block_on([&]() -> core::runtime::Task<void> {
            auto guard = co_await supervisor_->lock();
            core::relay::stop_relay(guard->relay);
        }());
    }

    // The reference outlives the lock, which is released when the coroutine ends. It points into
    // the supervisor and is valid as long as that lives.
    core::app::RelayHandle& handle() {
        // Read from the test thread only while no command runs.
        return *rt_.block_on([&]() -> core::runtime::Task<core::app::RelayHandle*> {
            auto guard = co_await supervisor_->lock();
            co_return &guard->relay;
        }());
    }

    void TearDown() override {
        stop();
        std::filesystem::remove_all(dir_);
    }

    // Static because it serves as the default argument of start(), where a non-static member could
    // not be called.
    static core::relay::RelayOptions fast_options() {
        core::relay::RelayOptions o;
        o.approval_timeout = std::chrono::seconds(10);
        return o;
    }

    core::relay::RelayServices services() {
        return {loop_, registry_, bus_, policy_, requests_, audit_};
    }

    core::runtime::Task<void> register_desk() {
        auto r = co_await registry_->lock();
        // The handler's id "desk" is what the builtin transport below names, so handler and
        // configuration have to agree on it.
        r->register_builtin_handler(std::make_shared<DeskHandler>());
        mcp::McpServerConfig config;
        config.id = "desk-builtin";
        config.name = "Desk";
        config.transport = mcp::TransportType::builtin("desk");
        EXPECT_TRUE(r->register_server(config));
        // Releases the registry before start_server, which receives the same registry; the guard
        // would otherwise live to the end of the coroutine.
        r.unlock();
        auto started = co_await mcp::start_server(registry_, "desk-builtin");
        EXPECT_TRUE(started);
    }

    void add_token(std::string token, std::string session) {
        // Takes the table's shared pointer first and then locks only the table, so the supervisor
        // is not held meanwhile. Adding a token again replaces its session.
        auto tokens = handle().tokens;
        rt_.block_on([&]() -> core::runtime::Task<void> {
            auto table = co_await tokens->lock();
            table->insert_or_assign(token, core::app::RelayTokenInfo{session, "0", false});
        }());
    }

    // Built on each call because the Host line contains port_, which changes with a restart.
    std::vector<std::string> base_headers() const {
        return {"Host: 127.0.0.1:" + std::to_string(port_),
                std::string("X-Nuvrel-Token: ") + kToken, "Content-Type: application/json"};
    }

    HttpReply post(const std::string& body) {
        return send_raw(port_, render({"POST", "/mcp", base_headers(), body}));
    }

    // One JSON-RPC call; the parsed reply body.
    JsonValue call(const std::string& method, const std::string& params_json = "") {
        // Both strings are pasted in without escaping, so params_json must be finished JSON.
        // call("ping") sends {"jsonrpc":"2.0","id":1,"method":"ping"}, with no params member at
        // all.
        std::string body = R"({"jsonrpc":"2.0","id":1,"method":")" + method + "\"";
        if (!params_json.empty()) body += ",\"params\":" + params_json;
        body += "}";
        return post(body).json();
    }

    // Copies the entries while the log is locked, so the result does not change when later calls
    // add to the log.
    std::vector<core::model::AuditEntry> audit_entries() {
        return rt_.block_on([&]() -> core::runtime::Task<std::vector<core::model::AuditEntry>> {
            auto audit = co_await audit_->lock();
            co_return std::vector<core::model::AuditEntry>(audit->entries().begin(),
                                                           audit->entries().end());
        }());
    }

    // Declared first and therefore destroyed last, so the runtime still exists while the handles
    // below are released.
    core::runtime::Runtime rt_{2};
    std::filesystem::path dir_;
    core::app::SharedSupervisor supervisor_;
    std::shared_ptr<core::runtime::LoopThread> loop_;
    mcp::SharedMcpRegistry registry_;
    core::bus::EventBus bus_;
    core::app::SharedPolicyEngine policy_;
    core::app::SharedAgentRequests requests_;
    core::app::SharedAuditLog audit_;
    // Holds 0 until start() succeeds and stores the port the relay got.
    std::uint16_t port_ = 0;
};

}  // namespace relay_test
