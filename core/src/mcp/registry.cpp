/*
 * Keeps the known MCP servers and drives their life: configured, starting, running, lost or
 * failed. The McpRegistry methods only change or look up maps and never wait; the free coroutines
 * below them take the registry's async lock for these short steps and do the slow work,
 * connecting, closing and calling tools, with the lock released. A start is split in two for that
 * reason: begin_start reserves the id, then finish_start or abandon_start settles it. Since the
 * state may change while the lock is free, the second step checks it again.
 */
#include "mcp/registry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "log/log.hpp"
#include "mcp/builtin/handler.hpp"

namespace nuvrel_core::mcp {

using runtime::Task;

namespace {

constexpr const char* kRegistryLog = "nuvrel_core::mcp::registry";
using Kind = McpRegistryError::Kind;

// Copies what the client reports into a view. The configuration is the one the client holds, so
// after update_server on a running server the view can differ from what configs() returns.
McpServerView view_of(const McpClient& client) {
    McpServerView v;
    v.config = client.config();
    v.status = client.status();
    v.server_info = client.server_info();
    v.capabilities = client.capabilities();
    v.tools = client.tools();
    v.resources = client.resources();
    v.prompts = client.prompts();
    return v;
}

}  // namespace

// Text shown to the user. start_server also stores it through abandon_start, and list_servers then
// shows it as the server's error status.
std::string McpRegistryError::display() const {
    switch (kind) {
        case Kind::Client:
            return "클라이언트 에러: " + client.display();
        case Kind::ServerNotFound:
            return "서버를 찾을 수 없습니다: " + server_id;
        case Kind::AlreadyRegistered:
            return "서버가 이미 등록되어 있습니다: " + server_id;
        case Kind::AlreadyRunning:
            return "서버가 이미 실행 중입니다: " + server_id;
    }
    return {};
}

SharedMcpRegistry make_registry(McpClientOptions options) {
    // in_place builds the registry inside the mutex, so it can be reached only through the lock.
    return std::make_shared<runtime::AsyncMutex<McpRegistry>>(std::in_place, options);
}

// A handler with the same id is replaced. begin_start looks handlers up by id, so the new one
// takes effect at the next start.
void McpRegistry::register_builtin_handler(BuiltinHandlerPtr handler) {
    std::string id = handler->id();
    NUVREL_LOG_INFO(kRegistryLog, "내장 MCP 핸들러 등록", {"handler_id", id});
    handlers_.insert_or_assign(std::move(id), std::move(handler));
}

// Bulk load without the duplicate check of register_server: an id already present is overwritten,
// and if the list repeats an id, the last entry wins.
void McpRegistry::insert_configs(std::vector<McpServerConfig> configs) {
    for (auto& c : configs) {
        // Copied first, because the next line moves the whole configuration, its id included.
        std::string id = c.id;
        configs_.insert_or_assign(std::move(id), std::move(c));
    }
}

// Adds a configuration without starting it. An id already in use is refused and the existing entry
// stays as it was.
RegistryResult<void> McpRegistry::register_server(McpServerConfig config) {
    if (configs_.count(config.id))
        return json::unexpected(McpRegistryError::of(Kind::AlreadyRegistered, config.id));
    NUVREL_LOG_INFO(kRegistryLog, "MCP 서버 등록", log::server_id(config.id),
                    {"name", config.name});
    std::string id = config.id;
    configs_.emplace(std::move(id), std::move(config));
    return {};
}

// Replaces the stored configuration only. A running client is left alone, so the change applies
// from the next start.
RegistryResult<void> McpRegistry::update_server(McpServerConfig config) {
    auto it = configs_.find(config.id);
    if (it == configs_.end())
        return json::unexpected(McpRegistryError::of(Kind::ServerNotFound, config.id));
    it->second = std::move(config);
    return {};
}

std::vector<McpServerConfig> McpRegistry::configs() const {
    std::vector<McpServerConfig> out;
    out.reserve(configs_.size());
    for (const auto& [id, c] : configs_)
        out.push_back(c);
    return out;
}

// Null when unknown. The pointer leads into configs_, where update_server overwrites the entry and
// remove_config erases it, so do not keep it after releasing the lock.
const McpServerConfig* McpRegistry::find_config(std::string_view server_id) const {
    auto it = configs_.find(server_id);
    return it == configs_.end() ? nullptr : &it->second;
}

std::vector<std::string> McpRegistry::collect_auto_start_ids() const {
    std::vector<std::string> out;
    for (const auto& [id, c] : configs_)
        if (c.auto_start) out.push_back(id);
    return out;
}

// One view per configuration. The first match decides the status: a client, then a start in
// progress, then a lost connection, then a failed start. A server with none of these stays
// registered.
std::vector<McpServerView> McpRegistry::list_servers() const {
    std::vector<McpServerView> out;
    out.reserve(configs_.size());
    for (const auto& [id, config] : configs_) {
        if (auto it = clients_.find(id); it != clients_.end()) {
            out.push_back(view_of(*it->second));
            continue;
        }
        out.push_back(McpServerView::registered(config));
        if (starting_.count(id))
            out.back().status.kind = McpServerStatus::Kind::Starting;
        else if (auto lost = lost_.find(id); lost != lost_.end())
            out.back().status = McpServerStatus::error(lost->second.error);
        else if (auto failed = failed_starts_.find(id); failed != failed_starts_.end())
            out.back().status = McpServerStatus::error(failed->second);
    }
    return out;
}

// Covers servers that have a client; one that is starting or lost adds nothing. A name offered by
// two servers appears twice, with different ids.
std::vector<std::pair<std::string, ToolDefinition>> McpRegistry::all_tools() const {
    std::vector<std::pair<std::string, ToolDefinition>> out;
    for (const auto& [id, client] : clients_)
        for (const auto& tool : client->tools())
            out.emplace_back(id, tool);
    return out;
}

std::vector<std::pair<std::string, PromptDefinition>> McpRegistry::all_prompts() const {
    std::vector<std::pair<std::string, PromptDefinition>> out;
    for (const auto& [id, client] : clients_)
        for (const auto& prompt : client->prompts())
            out.emplace_back(id, prompt);
    return out;
}

// None means no running server offers the tool, which differs from false, a known tool not marked
// read-only. If several servers share the name, the first one met decides.
std::optional<bool> McpRegistry::tool_read_only_hint(std::string_view tool_name) const {
    for (const auto& [id, client] : clients_)
        for (const auto& tool : client->tools())
            if (tool.name == tool_name) return tool.read_only();
    return std::nullopt;
}

std::optional<std::string> McpRegistry::find_prompt_server(std::string_view prompt_name) const {
    for (const auto& [id, client] : clients_)
        for (const auto& prompt : client->prompts())
            if (prompt.name == prompt_name) return id;
    return std::nullopt;
}

BuiltinHandlerPtr McpRegistry::builtin_handler(std::string_view handler_id) const {
    auto it = handlers_.find(handler_id);
    return it == handlers_.end() ? nullptr : it->second;
}

// Hands out a shared pointer, so the caller can release the lock and go on using the client even
// if it is taken out of the registry meanwhile.
McpClient::Shared McpRegistry::get_client(std::string_view server_id) const {
    auto it = clients_.find(server_id);
    return it == clients_.end() ? nullptr : it->second;
}

// False while a server is still starting, since its client is entered only by finish_start.
bool McpRegistry::is_running(std::string_view server_id) const {
    return clients_.find(server_id) != clients_.end();
}

const std::pair<const std::string, LostServer>* McpRegistry::lost_owner(
    std::string_view tool_name) const {
    // Must stay a reference: the function returns the entry's address, and a copy would be gone on
    // return. The result is valid only while the entry stays in lost_.
    for (const auto& entry : lost_)
        for (const auto& tool : entry.second.tools)
            if (tool == tool_name) return &entry;
    return nullptr;
}

// First half of a start. The checks come before any change, so a refused start keeps the earlier
// lost or failed status. After a success, the caller must call finish_start or abandon_start;
// otherwise the id stays in starting_ and later starts are refused as already running.
RegistryResult<McpRegistry::StartPlan> McpRegistry::begin_start(const std::string& server_id) {
    if (clients_.count(server_id) || starting_.count(server_id))
        return json::unexpected(McpRegistryError::of(Kind::AlreadyRunning, server_id));
    auto it = configs_.find(server_id);
    if (it == configs_.end())
        return json::unexpected(McpRegistryError::of(Kind::ServerNotFound, server_id));
    // A copy of the configuration and options, so the connection can be made without the lock
    // while the registry changes.
    StartPlan plan{it->second, nullptr, options_};
    if (plan.config.transport.kind == TransportType::Kind::Builtin) {
        const auto& handler_id = plan.config.transport.handler_id;
        auto h = handlers_.find(handler_id);
        if (h == handlers_.end())
            return json::unexpected(McpRegistryError::of_client(
                McpClientError::of(McpClientError::Kind::Initialization,
                                   "내장 핸들러를 찾을 수 없습니다: " + handler_id)));
        plan.handler = h->second;
    }
    starting_.insert(server_id);
    lost_.erase(server_id);
    failed_starts_.erase(server_id);
    return plan;
}

// Second half of a successful start. False means the configuration was removed in the meantime:
// the client was not stored, and the caller has to close it.
bool McpRegistry::finish_start(const std::string& server_id, McpClient::Shared client) {
    starting_.erase(server_id);
    if (!configs_.count(server_id)) return false;
    clients_.insert_or_assign(server_id, std::move(client));
    return true;
}

void McpRegistry::abandon_start(const std::string& server_id, std::string error) {
    starting_.erase(server_id);
    // An error is kept only for a server that still exists; otherwise a later server registered
    // under the same id would show it.
    if (configs_.count(server_id)) failed_starts_.insert_or_assign(server_id, std::move(error));
}

// Removes the client and leaves closing it to the caller. Once it is out, mark_lost no longer
// finds it, so a deliberate stop is not reported as a loss.
McpClient::Shared McpRegistry::take_client(std::string_view server_id) {
    auto it = clients_.find(server_id);
    if (it == clients_.end()) return nullptr;
    auto client = std::move(it->second);
    clients_.erase(it);
    return client;
}

bool McpRegistry::mark_lost(const std::string& server_id, const McpClient::Shared& client,
                            std::string error) {
    auto it = clients_.find(server_id);
    // Compares the client itself, not just the id. If a server was stopped and started again, a
    // late report from the old client must not remove the new one.
    if (it == clients_.end() || it->second != client) return false;
    LostServer lost{client->config().name, std::move(error), {}};
    // The names are saved because the client leaves the registry here; lost_owner uses them to
    // tell which lost server had a tool.
    for (const auto& tool : client->tools())
        lost.tools.push_back(tool.name);
    clients_.erase(it);
    lost_.insert_or_assign(server_id, std::move(lost));
    return true;
}

// Clears the error records before looking for the configuration, so they go even if it is missing.
// clients_ is not touched: unregister_server stops a running server first.
std::optional<McpServerConfig> McpRegistry::remove_config(std::string_view server_id) {
    if (auto lost = lost_.find(server_id); lost != lost_.end()) lost_.erase(lost);
    if (auto failed = failed_starts_.find(server_id); failed != failed_starts_.end())
        failed_starts_.erase(failed);
    auto it = configs_.find(server_id);
    if (it == configs_.end()) return std::nullopt;
    McpServerConfig removed = std::move(it->second);
    configs_.erase(it);
    return removed;
}

namespace {

// A running server whose connection ended by itself: out of the running servers, its process
// reaped, the listener told.
Task<void> lose_server(std::weak_ptr<runtime::AsyncMutex<McpRegistry>> weak_registry,
                       std::string server_id, McpClient::Shared client, std::string error) {
    auto registry = weak_registry.lock();
    if (!registry) co_return;
    LostServerListener listener;
    {
        auto guard = co_await registry->lock();
        // False if the server was stopped or replaced before the lock was obtained; then there is
        // nothing to close or report here.
        if (!guard->mark_lost(server_id, client, error)) co_return;
        // Copied out under the lock and called after its release, so the listener does not run
        // while the registry is held.
        listener = guard->lost_listener();
    }
    NUVREL_LOG_WARN(kRegistryLog, "MCP 서버 연결 끊김", log::server_id(server_id),
                    log::error(error));
    co_await client->close();
    if (listener) listener(server_id, error);
}

void watch_for_loss(const SharedMcpRegistry& registry, const std::string& server_id,
                    const McpClient::Shared& client, runtime::Executor executor) {
    // Both captures are weak. The registry owns the client and the client keeps this callback, so
    // strong ones would form a cycle and neither would be freed.
    client->on_transport_lost([weak_registry = std::weak_ptr(registry), server_id,
                               weak_client = std::weak_ptr(client), executor](std::string error) {
        auto lost = weak_client.lock();
        if (!lost) return;
        // The callback is an ordinary function and cannot wait for the registry lock, so the work
        // moves to a coroutine that holds the client until it is done.
        boost::asio::co_spawn(
            executor, lose_server(weak_registry, server_id, std::move(lost), std::move(error)),
            boost::asio::detached);
    });
}

}  // namespace

Task<RegistryResult<void>> start_server(SharedMcpRegistry registry, std::string server_id) {
    using R = RegistryResult<void>;
    std::optional<McpRegistry::StartPlan> plan;
    {
        auto guard = co_await registry->lock();
        auto begun = guard->begin_start(server_id);
        if (!begun) co_return R(json::unexpected(begun.error()));
        plan = std::move(*begun);
    }
    // Filled in by one of the two branches; both run without the lock, so a slow server does not
    // block the registry.
    std::optional<ClientResult<McpClient::Shared>> attempt;
    if (plan->handler)
        attempt.emplace(
            co_await McpClient::connect_builtin(std::move(plan->config), plan->handler));
    else
        attempt.emplace(co_await McpClient::connect(std::move(plan->config), plan->options));
    auto& connected = *attempt;
    auto guard = co_await registry->lock();
    if (!connected) {
        auto error = McpRegistryError::of_client(connected.error());
        guard->abandon_start(server_id, error.display());
        co_return R(json::unexpected(std::move(error)));
    }
    if (!guard->finish_start(server_id, *connected)) {
        // Unregistered while it started: nothing may keep running for it.
        guard.unlock();
        co_await (*connected)->close();
        co_return R(json::unexpected(McpRegistryError::of(Kind::ServerNotFound, server_id)));
    }
    guard.unlock();
    // Comes after finish_start because mark_lost ignores a client not yet in clients_; a loss
    // reported earlier would be dropped.
    watch_for_loss(registry, server_id, *connected, co_await boost::asio::this_coro::executor);
    co_return R();
}

// Takes the client out under the lock and closes it afterwards. Of two stops at once, one gets the
// client and the other ServerNotFound, as does a stop of a server still starting.
Task<RegistryResult<void>> stop_server(SharedMcpRegistry registry, std::string server_id) {
    using R = RegistryResult<void>;
    McpClient::Shared client;
    {
        auto guard = co_await registry->lock();
        client = guard->take_client(server_id);
    }
    if (!client)
        co_return R(json::unexpected(McpRegistryError::of(Kind::ServerNotFound, server_id)));
    co_await client->close();
    co_return R();
}

Task<RegistryResult<McpServerConfig>> unregister_server(SharedMcpRegistry registry,
                                                        std::string server_id) {
    using R = RegistryResult<McpServerConfig>;
    bool running;
    {
        auto guard = co_await registry->lock();
        // The lock ends with this block because stop_server takes it again itself.
        running = guard->is_running(server_id);
    }
    if (running) {
        auto stopped = co_await stop_server(registry, server_id);
        if (!stopped) co_return R(json::unexpected(stopped.error()));
    }
    auto guard = co_await registry->lock();
    // If a start is under way, removing the configuration makes its finish_start return false, and
    // start_server then closes the new client.
    auto removed = guard->remove_config(server_id);
    if (!removed)
        co_return R(json::unexpected(McpRegistryError::of(Kind::ServerNotFound, server_id)));
    co_return std::move(*removed);
}

Task<RegistryResult<ToolCallResult>> call_tool(SharedMcpRegistry registry, std::string server_id,
                                               std::string tool_name, json::JsonValue arguments) {
    using R = RegistryResult<ToolCallResult>;
    McpClient::Shared client;
    {
        auto guard = co_await registry->lock();
        client = guard->get_client(server_id);
    }
    if (!client)
        co_return R(json::unexpected(McpRegistryError::of(Kind::ServerNotFound, server_id)));
    // Awaited without the lock, so a long call does not hold up other users of the registry. The
    // local shared pointer keeps the client alive if the server is stopped meanwhile.
    auto result = co_await client->call_tool(std::move(tool_name), std::move(arguments));
    if (!result) co_return R(json::unexpected(McpRegistryError::of_client(result.error())));
    co_return std::move(*result);
}

}  // namespace nuvrel_core::mcp
