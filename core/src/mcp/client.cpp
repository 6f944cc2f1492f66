/*
 * Speaks JSON-RPC with an MCP server over a child process, HTTP or a transport handed in.
 * connect() builds the transport inside an adapter that turns its errors into McpClientError, and
 * connect_with() runs the handshake, fetches the lists and only then marks the client as running.
 * The handshake has to come first, because it stores the capabilities that decide which lists are
 * asked for. Later calls take a fresh request id and pass through request_result() to the adapter.
 * The HTTP adapter also remembers the handshake, so it can replay it when the session is gone.
 */
#include "mcp/client.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "json/schema.hpp"
#include "json/writer.hpp"
#include "log/log.hpp"
#include "mcp/transport/http.hpp"
#include "runtime/async_mutex.hpp"

namespace nuvrel_core::mcp {

using runtime::Task;

namespace {

constexpr const char* kClientLog = "nuvrel_core::mcp::client";

using Kind = McpClientError::Kind;

McpClientError unexpected_response(std::string text) {
    return McpClientError::of(Kind::UnexpectedResponse, std::move(text));
}

// Owns the child process transport and translates its results and errors. Unlike the HTTP adapter
// it does not override set_protocol_version and never repeats a request.
class StdioAdapter final : public McpTransport {
public:
    explicit StdioAdapter(std::unique_ptr<transport::StdioTransport> t) : t_(std::move(t)) {}

    Task<ClientResult<JsonRpcResponse>> send_request(JsonRpcRequest request) override {
        auto r = co_await t_->send_request(std::move(request));
        if (!r) co_return ClientResult<JsonRpcResponse>(json::unexpected(wrap(r.error())));
        co_return std::move(*r);
    }
    Task<ClientResult<void>> send_notification(JsonRpcNotification notification) override {
        auto r = co_await t_->send_notification(std::move(notification));
        if (!r) co_return ClientResult<void>(json::unexpected(wrap(r.error())));
        co_return ClientResult<void>();
    }
    Task<void> close() override { co_await t_->close(); }
    // The transport's own callback carries no reason, so the text of a closed connection is made
    // here. The lambda holds the callback and not the adapter.
    void on_lost(std::function<void(std::string)> callback) override {
        t_->on_broken([callback = std::move(callback)] {
            callback(wrap(transport::StdioTransportError::connection_closed()).display());
        });
    }

private:
    static McpClientError wrap(const transport::StdioTransportError& e) {
        return McpClientError::of(Kind::Stdio, e.display());
    }
    std::unique_ptr<transport::StdioTransport> t_;
};

// A Streamable HTTP server forgets its sessions when it restarts; a message of the old session
// then gets 404 (the SDK's servers) or 400 naming the session.
bool is_unknown_session(const transport::HttpTransportError& e) {
    if (e.kind != transport::HttpTransportError::Kind::Status) return false;
    if (e.status == 404) return true;
    // A 400 can also mean a malformed call, so it counts only when the body mentions "session" in
    // any letter case. A 404 counts whatever its body says.
    if (e.status != 400) return false;
    std::string body = e.text;
    // tolower is undefined for negative values, so the bytes are passed as unsigned char.
    std::transform(body.begin(), body.end(), body.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return body.find("session") != std::string::npos;
}

// The HTTP transport, which starts a new session when the server no longer knows its own (the
// server restarted) and then sends the call again; when that fails too, the server is lost.
class HttpAdapter final : public McpTransport {
public:
    explicit HttpAdapter(std::unique_ptr<transport::HttpTransport> t) : t_(std::move(t)) {}

    Task<ClientResult<JsonRpcResponse>> send_request(JsonRpcRequest request) override {
        using R = ClientResult<JsonRpcResponse>;
        // An initialize that fails goes straight back to the caller: it is the very request a
        // renewal would send, so renewing for it makes no sense.
        const bool handshake = request.method == "initialize";
        if (handshake) {
            std::lock_guard lock(mutex_);
            // A copy is kept before sending, so that renew_session() can replay exactly what the
            // client first offered.
            initialize_ = request;
        }
        // Must be read before sending. renew_session() compares it with the current session to
        // tell whether another call has renewed in the meantime; read afterwards, it could already
        // be the new one.
        const auto session = t_->session_id();
        // The request is not moved away, as it may have to be sent a second time.
        auto sent = co_await t_->send_request(request);
        // Without a session at the time of sending there is nothing to renew, and the error is
        // returned as it is.
        if (!sent && session && !handshake && is_unknown_session(sent.error())) {
            auto renewed = co_await renew_session(*session);
            if (!renewed) {
                report_lost(renewed.error().display());
                co_return R(json::unexpected(renewed.error()));
            }
            sent = co_await t_->send_request(request);
            // There is one retry only. A session that is unknown again right after renewal means
            // the server is lost; a different error just goes to this caller.
            if (!sent && is_unknown_session(sent.error()))
                report_lost(wrap(sent.error()).display());
        }
        if (!sent) co_return R(json::unexpected(wrap(sent.error())));
        co_return std::move(*sent);
    }
    // Sent once, without renewal: an unknown session comes back as an ordinary error, and the next
    // request is what starts a new session.
    Task<ClientResult<void>> send_notification(JsonRpcNotification notification) override {
        auto r = co_await t_->send_notification(notification);
        if (!r) co_return ClientResult<void>(json::unexpected(wrap(r.error())));
        co_return ClientResult<void>();
    }
    Task<void> close() override {
        {
            // The block ends the lock before the co_await. A std::mutex held across a suspension
            // could be released on another thread and would block whoever else wants it.
            std::lock_guard lock(mutex_);
            lost_ = nullptr;  // a stopped server is not lost
        }
        co_await t_->close();
    }
    void set_protocol_version(const std::string& version) override {
        t_->set_protocol_version(version);
    }
    void on_lost(std::function<void(std::string)> callback) override {
        std::lock_guard lock(mutex_);
        lost_ = std::move(callback);
    }

private:
    static McpClientError wrap(const transport::HttpTransportError& e) {
        return McpClientError::of(Kind::Http, e.display());
    }

    // The handshake again, without the stale session. Calls that found the same session gone
    // wait for the first one's new session instead of making one each.
    Task<ClientResult<void>> renew_session(const std::string& stale) {
        using R = ClientResult<void>;
        // Held until this function returns, across its awaits. This is an asynchronous lock, so
        // waiting calls suspend instead of blocking a thread.
        auto renewing = co_await renewing_.lock();
        // Suppose two calls both fail with session "s1". The first renews to "s2"; the second then
        // gets the lock, sees that "s2" differs from its stale "s1", and goes on to resend.
        if (t_->session_id() != stale) co_return R();
        std::optional<JsonRpcRequest> initialize;
        {
            std::lock_guard lock(mutex_);
            initialize = initialize_;
        }
        // Empty only when no initialize ever passed through this adapter, so there is nothing to
        // replay.
        if (!initialize)
            co_return R(json::unexpected(McpClientError::of(
                Kind::Initialization, "initialize 요청 없이 세션을 다시 시작할 수 없습니다")));
        NUVREL_LOG_INFO(kClientLog, "MCP 서버가 세션을 잊어 새 세션 시작");
        // Has to come before the replay, or initialize would go out under the session the server
        // has just rejected.
        t_->forget_session();
        // Goes to the transport directly, bypassing this class's send_request() with its own
        // recording and retry. Only an error in the answer matters here; the capabilities
        // McpClient stored at the first handshake stay in force.
        auto response = co_await t_->send_request(*initialize);
        if (!response) co_return R(json::unexpected(wrap(response.error())));
        if (response->error)
            co_return R(json::unexpected(McpClientError::of(
                Kind::Initialization, fmt::format("code={}, message={}", response->error->code,
                                                  response->error->message))));
        // The protocol wants this notification before normal requests, so the caller's resend
        // waits for it.
        auto initialized =
            co_await t_->send_notification(JsonRpcNotification::make("notifications/initialized"));
        if (!initialized) co_return R(json::unexpected(wrap(initialized.error())));
        co_return R();
    }

    // Once: the registry takes the server out of the running ones.
    void report_lost(std::string reason) {
        // The callback is taken out under the lock and called outside it. The exchange lets just
        // one of several failing calls report, and calling it unlocked allows the callback to use
        // close() or on_lost(), which take the same mutex.
        std::function<void(std::string)> lost;
        {
            std::lock_guard lock(mutex_);
            lost = std::exchange(lost_, nullptr);
        }
        // Null when no callback was set, when it has already been called, or after close().
        if (lost) lost(std::move(reason));
    }

    std::unique_ptr<transport::HttpTransport> t_;
    // Lets one renewal run at a time.
    runtime::AsyncMutex<> renewing_;
    // Guards `initialize_` and `lost_`, and is never held across a co_await.
    std::mutex mutex_;
    // The latest handshake request sent, empty before the first.
    std::optional<JsonRpcRequest> initialize_;
    std::function<void(std::string)> lost_;
};

// The version here is only an offer; the one in the server's answer is what initialize() passes to
// the transport.
json::JsonValue initialize_params() {
    InitializeParams params{kProtocolVersion,
                            ClientCapabilities{RootsCapability{true}, std::nullopt},
                            ClientInfo{kClientName, kClientVersion}};
    return json::to_value(params);
}

}  // namespace

std::string McpClientError::display() const {
    // There is no default case, so compilers that check enum switches can point out a kind added
    // later. Only the Server kind shows `code`.
    switch (kind) {
        case Kind::Stdio:
            return "트랜스포트 에러 (stdio): " + text;
        case Kind::Http:
            return "트랜스포트 에러 (http): " + text;
        case Kind::Builtin:
            return "트랜스포트 에러 (builtin): " + text;
        case Kind::Initialization:
            return "초기화 실패: " + text;
        case Kind::Server:
            return fmt::format("서버 에러 (code={}): {}", code, text);
        case Kind::UnexpectedResponse:
            return "예상치 못한 응답: " + text;
        case Kind::Serialization:
            return "직렬화 에러: " + text;
    }
    return {};
}

std::unique_ptr<McpTransport> adapt_stdio(std::unique_ptr<transport::StdioTransport> stdio) {
    return std::make_unique<StdioAdapter>(std::move(stdio));
}

McpClient::McpClient(McpServerConfig config, std::unique_ptr<McpTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

// Chooses and opens the transport, then leaves the protocol to connect_with(). The arguments are
// taken by value because a coroutine may outlive the caller's objects.
Task<ClientResult<McpClient::Shared>> McpClient::connect(McpServerConfig config,
                                                         McpClientOptions options) {
    using R = ClientResult<Shared>;
    NUVREL_LOG_INFO(kClientLog, "MCP 서버 연결 시작", log::server_id(config.id),
                    {"name", config.name});
    std::unique_ptr<McpTransport> transport;
    switch (config.transport.kind) {
        case TransportType::Kind::Stdio: {
            // Checked before spawning, since `command` is dereferenced below.
            if (!config.command)
                co_return R(json::unexpected(McpClientError::of(
                    Kind::Initialization, "stdio 트랜스포트에 command가 필요합니다")));
            // The child's transport is given the executor this coroutine itself runs on.
            const auto executor = co_await boost::asio::this_coro::executor;
            auto stdio = transport::StdioTransport::spawn(executor, *config.command, config.args,
                                                          config.env, options.stdio);
            if (!stdio)
                co_return R(
                    json::unexpected(McpClientError::of(Kind::Stdio, stdio.error().display())));
            transport = adapt_stdio(std::move(*stdio));
            break;
        }
        case TransportType::Kind::Http: {
            auto http =
                transport::HttpTransport::create(config.transport.url, options.http_timeout);
            if (!http)
                co_return R(
                    json::unexpected(McpClientError::of(Kind::Http, http.error().display())));
            transport = std::make_unique<HttpAdapter>(std::move(*http));
            break;
        }
        // The configuration only names a handler, which cannot be turned into a transport from
        // here, so this kind is refused.
        case TransportType::Kind::Builtin:
            co_return R(json::unexpected(McpClientError::of(
                Kind::Initialization, "내장 트랜스포트 '" + config.transport.handler_id +
                                          "'는 connect_builtin()을 사용하세요")));
    }
    // `config` is moved only here, after the switch has read its last field.
    co_return co_await connect_with(std::move(config), std::move(transport), true);
}

// The client is handed out only when the handshake and every requested list have succeeded; one
// failed list fails the whole connection. With `list_all` false, resources and prompts are not
// asked for even if the server offers them.
Task<ClientResult<McpClient::Shared>> McpClient::connect_with(
    McpServerConfig config, std::unique_ptr<McpTransport> transport, bool list_all) {
    using R = ClientResult<Shared>;
    auto client = std::make_shared<McpClient>(std::move(config), std::move(transport));
    if (auto r = co_await client->initialize(); !r) co_return R(json::unexpected(r.error()));
    if (auto r = co_await client->list_tools(); !r) co_return R(json::unexpected(r.error()));
    // `capabilities_` can be dereferenced without a test, because a successful initialize() has
    // set it. list_tools() checks its own capability, whereas resources and prompts are checked
    // here.
    if (list_all && client->capabilities_->resources) {
        if (auto r = co_await client->list_resources(); !r)
            co_return R(json::unexpected(r.error()));
    }
    if (list_all && client->capabilities_->prompts) {
        if (auto r = co_await client->list_prompts(); !r) co_return R(json::unexpected(r.error()));
    }
    // Set last, so the running state is not visible while the lists are still being filled.
    client->status_.store(McpServerStatus::Kind::Running);
    if (list_all) {
        NUVREL_LOG_INFO(kClientLog, "MCP 서버 연결 완료", log::server_id(client->config_.id),
                        {"tools_count", client->tools_.size()},
                        {"resources_count", client->resources_.size()},
                        {"prompts_count", client->prompts_.size()});
    } else {
        NUVREL_LOG_INFO(kClientLog, "내장 MCP 서버 연결 완료", log::server_id(client->config_.id),
                        {"tools_count", client->tools_.size()});
    }
    co_return client;
}

Task<ClientResult<JsonRpcResponse>> McpClient::send_request(JsonRpcRequest request) {
    co_return co_await transport_->send_request(std::move(request));
}

Task<ClientResult<void>> McpClient::send_notification(JsonRpcNotification notification) {
    co_return co_await transport_->send_notification(std::move(notification));
}

// Keeps the server's numeric code in a Server error. The handshake does not use this function, as
// its failures are reported as Initialization.
ClientResult<void> McpClient::check_response_error(const JsonRpcResponse& response) {
    if (response.error)
        return json::unexpected(
            McpClientError::server(response.error->code, response.error->message));
    return {};
}

// Runs the handshake: request, check of the answer, storing what it says, then the notification
// that ends it. Nothing is stored unless the answer parses.
Task<ClientResult<void>> McpClient::initialize() {
    using R = ClientResult<void>;
    const int64_t id = take_request_id();
    auto request = JsonRpcRequest::make(id, "initialize", initialize_params());
    auto response = co_await send_request(std::move(request));
    if (!response) co_return R(json::unexpected(response.error()));
    if (response->error) {
        co_return R(json::unexpected(McpClientError::of(
            Kind::Initialization,
            fmt::format("code={}, message={}", response->error->code, response->error->message))));
    }
    // An answer may carry neither error nor result; dereferencing the result below would then be
    // undefined.
    if (!response->result)
        co_return R(json::unexpected(unexpected_response("initialize 응답에 result가 없습니다")));
    auto result = json::from_value<InitializeResult>(*response->result);
    if (!result) co_return R(json::unexpected(unexpected_response(result.error().display())));
    NUVREL_LOG_INFO(kClientLog, "MCP 서버 초기화 완료", {"server_name", result->server_info.name},
                    {"server_version", result->server_info.version},
                    {"protocol_version", result->protocol_version});
    // Moved out only after the log above has read the name and version.
    server_info_ = std::move(result->server_info);
    capabilities_ = result->capabilities;
    // Comes before the notification, so the transport knows the agreed version when the first
    // message after the handshake goes out.
    transport_->set_protocol_version(result->protocol_version);
    auto initialized = JsonRpcNotification::make("notifications/initialized");
    co_return co_await send_notification(std::move(initialized));
}

// One paging loop for the three list types; `items` says which member of the page holds the
// entries. They are gathered aside and replace `target` only at the end, so a failure on page
// three leaves the earlier list untouched.
template <class Page, class Item>
Task<ClientResult<void>> McpClient::list_pages(const char* method, std::vector<Item> Page::*items,
                                               std::vector<Item>& target) {
    using R = ClientResult<void>;
    std::vector<Item> gathered;
    std::optional<std::string> cursor;
    // A server that hands out a cursor it gave before would keep us paging forever.
    std::set<std::string> seen;
    for (;;) {
        std::optional<json::JsonValue> params;
        // The first request has no params at all; the later ones carry the cursor of the page
        // before.
        if (cursor) params = json::JsonValue::object({{"cursor", *cursor}});
        auto request = JsonRpcRequest::make(take_request_id(), method, std::move(params));
        auto response = co_await send_request(std::move(request));
        if (!response) co_return R(json::unexpected(response.error()));
        if (auto e = check_response_error(*response); !e) co_return R(json::unexpected(e.error()));
        // A missing result is parsed as a default JsonValue, which leaves it to the page type
        // whether that is an error.
        auto page =
            json::from_value<Page>(response->result ? *response->result : json::JsonValue());
        if (!page) co_return R(json::unexpected(unexpected_response(page.error().display())));
        auto& list = (*page).*items;
        gathered.insert(gathered.end(), std::make_move_iterator(list.begin()),
                        std::make_move_iterator(list.end()));
        // insert() copies the cursor and reports false for a repeat. If the pages answer "a", "b"
        // and "a" again, paging stops after the third and keeps all three without an error.
        if (!page->next_cursor || !seen.insert(*page->next_cursor).second) break;
        cursor = std::move(page->next_cursor);
    }
    target = std::move(gathered);
    co_return R();
}

Task<ClientResult<void>> McpClient::list_tools() {
    // A server that does not offer tools is not asked, and this counts as success with `tools_`
    // left as it was.
    if (!capabilities_ || !capabilities_->tools) co_return ClientResult<void>();
    co_return co_await list_pages("tools/list", &ToolsListResult::tools, tools_);
}

// Does not test the capability itself; connect_with() does so before calling.
Task<ClientResult<void>> McpClient::list_resources() {
    co_return co_await list_pages("resources/list", &ResourcesListResult::resources, resources_);
}

Task<ClientResult<void>> McpClient::list_prompts() {
    co_return co_await list_pages("prompts/list", &PromptsListResult::prompts, prompts_);
}

// Sends one request and unpacks its answer as T. A transport failure passes through unchanged, an
// error in the answer becomes a Server error, and a missing or ill-formed result becomes
// UnexpectedResponse. `missing_result_text` is read after a suspension, so it must outlive the
// call, as the literals passed below do.
template <class T>
Task<ClientResult<T>> McpClient::request_result(std::string method, json::JsonValue params,
                                                const char* missing_result_text) {
    using R = ClientResult<T>;
    const int64_t id = take_request_id();
    auto request = JsonRpcRequest::make(id, std::move(method), std::move(params));
    auto response = co_await send_request(std::move(request));
    if (!response) co_return R(json::unexpected(response.error()));
    if (auto e = check_response_error(*response); !e) co_return R(json::unexpected(e.error()));
    if (!response->result) co_return R(json::unexpected(unexpected_response(missing_result_text)));
    auto result = json::from_value<T>(*response->result);
    if (!result) co_return R(json::unexpected(unexpected_response(result.error().display())));
    co_return std::move(*result);
}

// Success here means the server answered. A tool that fails in its own work normally says so
// inside the ToolCallResult, so callers must look there too.
Task<ClientResult<ToolCallResult>> McpClient::call_tool(std::string name,
                                                        json::JsonValue arguments) {
    auto params = json::JsonValue::object(
        {{"arguments", std::move(arguments)}, {"name", json::JsonValue(std::move(name))}});
    co_return co_await request_result<ToolCallResult>("tools/call", std::move(params),
                                                      "tools/call 응답에 result가 없습니다");
}

Task<ClientResult<PromptGetResult>> McpClient::get_prompt(
    std::string name, std::map<std::string, std::string> arguments) {
    PromptGetParams params{std::move(name), std::move(arguments)};
    auto value = json::to_value(params);
    co_return co_await request_result<PromptGetResult>("prompts/get", std::move(value),
                                                       "prompts/get 응답에 result가 없습니다");
}

Task<ClientResult<ResourceReadResult>> McpClient::read_resource(std::string uri) {
    ResourceReadParams params{std::move(uri)};
    auto value = json::to_value(params);
    co_return co_await request_result<ResourceReadResult>(
        "resources/read", std::move(value), "resources/read 응답에 result가 없습니다");
}

// How often the callback can come depends on the adapter: the HTTP one drops it after the first
// report, the stdio one forwards each break it is told of.
void McpClient::on_transport_lost(std::function<void(std::string)> callback) {
    transport_->on_lost(std::move(callback));
}

Task<void> McpClient::close() {
    NUVREL_LOG_INFO(kClientLog, "MCP 서버 연결 종료", log::server_id(config_.id));
    // Set before the await, so that others already see the client as stopped while the transport
    // is still closing.
    status_.store(McpServerStatus::Kind::Stopped);
    co_await transport_->close();
}

}  // namespace nuvrel_core::mcp
