#pragma once
// McpRegistry: the configured MCP servers, the clients of those that run, and the
// in-process built-in handlers that built-in configurations name.
//
//   SharedMcpRegistry registry = make_registry();
//   { auto r = co_await registry->lock(); r->register_server(config); }
//   auto started = co_await start_server(registry, "everything");   // lock not held meanwhile
//   auto result = co_await call_tool(registry, "everything", "echo", args);
//
// The member functions run under the registry's mutex and never wait. The free
// functions below take the mutex only for their look-ups and bookkeeping: a server
// start, a stop and a tool call wait for their transport with the mutex free, so one
// hung server does not stall every other MCP command. Maps are ordered by id.
//
// A running server whose connection ends by itself (a stdio server that exited, an HTTP server
// that no longer knows its session and refuses a new one) leaves the running servers: it shows
// the error until it is started again, the lost-server listener hears of it, and a call of one
// of its tools is told that its server stopped. A start that fails shows its reason the same way.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "json/result.hpp"
#include "json/value.hpp"
#include "mcp/client.hpp"
#include "mcp/protocol/server_config.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::mcp {

namespace builtin {
class BuiltinHandler;
}

struct McpRegistryError {
    enum class Kind { Client, ServerNotFound, AlreadyRegistered, AlreadyRunning };
    Kind kind = Kind::ServerNotFound;
    std::string server_id;  // all but Client
    McpClientError client;  // Client

    static McpRegistryError of(Kind kind, std::string id) { return {kind, std::move(id), {}}; }
    static McpRegistryError of_client(McpClientError e) { return {Kind::Client, {}, std::move(e)}; }
    std::string display() const;
    bool operator==(const McpRegistryError&) const = default;
};

template <class T>
using RegistryResult = json::Result<T, McpRegistryError>;

using BuiltinHandlerPtr = std::shared_ptr<const builtin::BuiltinHandler>;

// What is kept of a running server that was lost, until it starts again.
struct LostServer {
    std::string name;                // its configured name
    std::string error;               // why it was lost
    std::vector<std::string> tools;  // the tool names it offered
    bool operator==(const LostServer&) const = default;
};

// Told (server id, error text) when a running server is lost; called with no lock held.
using LostServerListener = std::function<void(const std::string&, const std::string&)>;

class McpRegistry {
public:
    explicit McpRegistry(McpClientOptions options = {}) : options_(options) {}

    // A handler with an id already stored replaces it.
    void register_builtin_handler(BuiltinHandlerPtr handler);
    // Start-up: a later configuration with the same id replaces an earlier one.
    void insert_configs(std::vector<McpServerConfig> configs);
    RegistryResult<void> register_server(McpServerConfig config);
    // A running client keeps the configuration it was started with.
    RegistryResult<void> update_server(McpServerConfig config);

    std::vector<McpServerConfig> configs() const;
    // The stored configuration under the id; null when there is none.
    const McpServerConfig* find_config(std::string_view server_id) const;
    std::vector<std::string> collect_auto_start_ids() const;
    // One view per configuration; a server being started shows "starting".
    std::vector<McpServerView> list_servers() const;
    std::vector<std::pair<std::string, ToolDefinition>> all_tools() const;
    std::vector<std::pair<std::string, PromptDefinition>> all_prompts() const;
    std::optional<bool> tool_read_only_hint(std::string_view tool_name) const;
    std::optional<std::string> find_prompt_server(std::string_view prompt_name) const;
    McpClient::Shared get_client(std::string_view server_id) const;
    // The in-process handler registered under the id; null when there is none.
    BuiltinHandlerPtr builtin_handler(std::string_view handler_id) const;
    bool is_running(std::string_view server_id) const;
    // The lost server that offered the tool (first by id), with its id; null when none did.
    const std::pair<const std::string, LostServer>* lost_owner(std::string_view tool_name) const;

    // Steps of the operations below, under the lock.
    struct StartPlan {
        McpServerConfig config;
        BuiltinHandlerPtr handler;  // for a built-in configuration
        McpClientOptions options;
    };
    RegistryResult<StartPlan> begin_start(const std::string& server_id);
    // False when the configuration went away meanwhile (the client is then not kept).
    bool finish_start(const std::string& server_id, McpClient::Shared client);
    // The start failed: the server shows `error` until it is started again.
    void abandon_start(const std::string& server_id, std::string error);
    McpClient::Shared take_client(std::string_view server_id);
    std::optional<McpServerConfig> remove_config(std::string_view server_id);
    // Takes out `client` when it still runs as `server_id`, leaving the error in its place.
    bool mark_lost(const std::string& server_id, const McpClient::Shared& client,
                   std::string error);
    void set_lost_listener(LostServerListener listener) { lost_listener_ = std::move(listener); }
    const LostServerListener& lost_listener() const { return lost_listener_; }

private:
    McpClientOptions options_;
    std::map<std::string, McpServerConfig, std::less<>> configs_;
    std::map<std::string, McpClient::Shared, std::less<>> clients_;
    std::map<std::string, BuiltinHandlerPtr, std::less<>> handlers_;
    std::set<std::string, std::less<>> starting_;
    std::map<std::string, LostServer, std::less<>> lost_;
    std::map<std::string, std::string, std::less<>> failed_starts_;  // why the last start failed
    LostServerListener lost_listener_;
};

using SharedMcpRegistry = std::shared_ptr<runtime::AsyncMutex<McpRegistry>>;

SharedMcpRegistry make_registry(McpClientOptions options = {});

// Connects the configured server (handshake and listings) and keeps its client.
runtime::Task<RegistryResult<void>> start_server(SharedMcpRegistry registry, std::string server_id);
// Takes the client out, then closes it (a stdio child gets its grace period).
runtime::Task<RegistryResult<void>> stop_server(SharedMcpRegistry registry, std::string server_id);
// Stops a running server first; gives back the removed configuration.
runtime::Task<RegistryResult<McpServerConfig>> unregister_server(SharedMcpRegistry registry,
                                                                 std::string server_id);
runtime::Task<RegistryResult<ToolCallResult>> call_tool(SharedMcpRegistry registry,
                                                        std::string server_id,
                                                        std::string tool_name,
                                                        json::JsonValue arguments);

}  // namespace nuvrel_core::mcp
