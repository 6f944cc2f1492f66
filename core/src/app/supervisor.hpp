#pragma once
// AppSupervisor: the one core state object. Built once at start-up, kept behind
// one asynchronous mutex (AppState), and the only way commands reach records,
// sessions, forwards and transfers.
//
//   AppState state = AppState::create();            // reads the stores
//   {
//     auto guard = co_await state.supervisor->lock();
//     auto handle = guard->get_session(id);          // copy what you need ...
//     bus::EventBus bus = guard->event_bus;
//   }                                                // ... release ...
//   co_await handle->send(cmd);                      // ... then await
//
// Never await a full channel, a network reply or a child process while holding
// the supervisor lock. None of the operations below waits; the persist
// operations write their file synchronously, log a failure as a warning and
// return its text. A save or delete whose write fails returns that text and
// leaves the map as it was before, so that the lists show what is on disk.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/agent_requests.hpp"
#include "app/relay_handle.hpp"
#include "app/session_watch.hpp"
#include "app/session_work.hpp"
#include "app/transfer_record.hpp"
#include "audit/logger.hpp"
#include "bus/event_bus.hpp"
#include "json/result.hpp"
#include "mcp/protocol/server_config_store.hpp"
#include "mcp/registry.hpp"
#include "model/session.hpp"
#include "model/stores.hpp"
#include "oauth/manager.hpp"
#include "policy/engine.hpp"
#include "portforward/detector.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/loop_thread.hpp"
#include "session/handle.hpp"
#include "session/transfer_cancel.hpp"

namespace nuvrel_core::app {

using model::GatewayProfile;
using model::LocalProfile;
using model::PortForward;
using model::SessionInfo;
using model::SessionProfile;
using model::SessionState;
using portforward::PortDetector;
using session::SessionHandle;

using SharedPolicyEngine = std::shared_ptr<runtime::AsyncMutex<policy::PolicyEngine>>;
using SharedAgentRequests = std::shared_ptr<runtime::AsyncMutex<AgentRequestTable>>;
using SharedAuditLog = std::shared_ptr<runtime::AsyncMutex<audit::AuditLogger>>;

inline constexpr std::string_view kAuditLogFile = "audit.log";
inline constexpr std::size_t kAuditLogCapacity = 10000;

// Id-keyed maps: exact byte equality, lookups by string_view without a copy.
struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const noexcept {
        return std::hash<std::string_view>{}(id);
    }
};
template <class V>
using IdMap = std::unordered_map<std::string, V, IdHash, std::equal_to<>>;

class AppSupervisor {
public:
    // Start-up: the configuration directory (config_dir() of app/paths.hpp) and
    // the four stores. A store that cannot be read leaves its map empty.
    static AppSupervisor create();
    // The same with another configuration directory.
    static AppSupervisor create_in(std::filesystem::path config_dir);

    AppSupervisor(AppSupervisor&&) = default;
    AppSupervisor& operator=(AppSupervisor&&) = default;

    // --- state ---------------------------------------------------------------
    std::filesystem::path config_dir;

    IdMap<SessionProfile> profiles;
    IdMap<LocalProfile> local_profiles;
    IdMap<GatewayProfile> gateways;

    IdMap<SessionInfo> session_infos;
    IdMap<SessionHandle> sessions;
    IdMap<PortDetector> port_detectors;
    IdMap<PortForward> forwards;
    IdMap<TransferRecord> transfers;

    // Capacity 256, no subscriber until a forwarder or pump subscribes.
    bus::EventBus event_bus;
    // What the sessions made from now on hand on (file work, transfers, forwards).
    SessionWork session_work = SessionWork::create();

    // Each behind its own mutex: copy the handle under the supervisor lock, release
    // it, then lock the object alone.
    // Gone after everything below: the loop's last steps (the stdio servers' readers letting go
    // on it) come before whatever follows the supervisor.
    runtime::LoopEndWait mcp_loop_end;
    // The thread where the relay serves agents and the stdio MCP servers' output is read: an
    // agent's call to a stdio server then goes and comes back without a hand-over between
    // threads.
    std::shared_ptr<runtime::LoopThread> mcp_loop;
    // The MCP servers: stored configurations, the built-in handlers and their default
    // configurations.
    mcp::SharedMcpRegistry mcp_registry;
    // No rules, no grants, default ask.
    SharedPolicyEngine policy_engine;
    SharedAgentRequests agent_requests;
    // "audit.log" in the configuration directory, newest 10000 entries in memory.
    SharedAuditLog audit_log;

    // The OAuth providers and token files; immutable, shared without a lock.
    oauth::SharedOAuthManager oauth;

    // Not running, on kDefaultRelayPort.
    RelayHandle relay;
    // Per session, the remote ports of the reverse forwards that remote-access set-up opened to
    // the relay, so that the teardown cancels those whatever port the server chose.
    IdMap<std::vector<std::uint16_t>> remote_access_ports;

    // --- saved records ---------------------------------------------------------
    json::Result<void, std::string> save_profile(SessionProfile profile);
    json::Result<void, std::string> delete_profile(std::string_view id);
    // Newest last_connected first; records without one last.
    std::vector<SessionProfile> list_profiles() const;

    json::Result<void, std::string> save_local_profile(LocalProfile profile);
    json::Result<void, std::string> delete_local_profile(std::string_view id);
    std::vector<LocalProfile> list_local_profiles() const;

    json::Result<void, std::string> save_gateway(GatewayProfile gateway);
    json::Result<void, std::string> delete_gateway(std::string_view id);
    // By name, byte order ("B" before "a").
    std::vector<GatewayProfile> list_gateways() const;
    std::optional<GatewayProfile> gateway(std::string_view id) const;

    // Start-up: a later record with the same id replaces an earlier one.
    void insert_loaded_profiles(std::vector<SessionProfile> records);
    void insert_loaded_local_profiles(std::vector<LocalProfile> records);
    void insert_loaded_gateways(std::vector<GatewayProfile> records);

    json::Result<void, std::string> persist_profiles() const;
    json::Result<void, std::string> persist_local_profiles() const;
    json::Result<void, std::string> persist_gateways() const;
    // Writes the MCP server configurations the caller copied out of the registry.
    json::Result<void, std::string> save_mcp_servers(
        std::span<const mcp::McpServerConfig> configs) const;
    // The same for a configuration directory copied out earlier, so that the caller can
    // write under the registry's lock alone (writes then follow the registry's changes).
    static json::Result<void, std::string> save_mcp_servers_in(
        const std::filesystem::path& config_dir, std::span<const mcp::McpServerConfig> configs);

    // --- live sessions ---------------------------------------------------------
    // A copy of the session's command sender.
    std::optional<SessionHandle> get_session(std::string_view id) const;
    // Replacing a handle drops the old one (its actor's commands end when
    // nothing else holds a copy).
    void insert_session(std::string id, SessionHandle handle);
    void remove_session(std::string_view id);

    std::optional<SessionInfo> session_info(std::string_view id) const;
    void insert_session_info(SessionInfo info);
    // How the session's transport answers a command C: its refusal's text, or nothing when it
    // carries it out or there is no such session.
    template <class C>
    std::optional<std::string_view> refusal(std::string_view id) const {
        auto info = session_info(id);
        return info ? SessionWork::refusal<C>(info->kind) : std::nullopt;
    }
    // Nothing is created for an id without a record.
    void set_session_status(std::string_view id, SessionState status);
    std::optional<SessionInfo> remove_session_info(std::string_view id);
    // Map order, unsorted.
    std::vector<SessionInfo> list_sessions() const;

    // The session's detector, made empty on first use; use it under the lock.
    PortDetector& port_detector(std::string_view session_id);

    // What the session's forwarder or pump watches to learn that the session was
    // removed (made on first use; remove_session marks and drops it).
    std::shared_ptr<SessionWatch> session_watch(std::string_view session_id);

    // --- forwards --------------------------------------------------------------
    void insert_forward(PortForward forward);
    // Status Closed (an Error text is dropped); an unknown id changes nothing.
    void close_forward(std::string_view id);
    // Closes every forward of the session, whatever its status; their ids.
    std::vector<std::string> close_session_forwards(std::string_view session_id);
    std::vector<PortForward> forwards_of_session(std::string_view session_id) const;
    std::vector<PortForward> all_forwards() const;

    // --- transfers -------------------------------------------------------------
    void insert_transfer(TransferRecord record);
    void cancel_transfer_record(std::string_view transfer_id);
    // The stop request of an upload or download, for stop_transfer; held weakly, so it is
    // forgotten once the transfer has ended.
    void watch_transfer(std::string transfer_id, const session::SharedTransferCancel& cancel);
    // Asks the transfer to stop before its next piece; false when none runs under the id.
    bool stop_transfer(std::string_view transfer_id);

private:
    explicit AppSupervisor(std::filesystem::path dir);

    IdMap<std::shared_ptr<SessionWatch>> session_watches_;
    IdMap<std::weak_ptr<session::TransferCancel>> transfer_cancels_;
};

// A new relay token: 43 characters from the 62 ASCII letters and digits.
std::string generate_relay_token();

using SharedSupervisor = std::shared_ptr<runtime::AsyncMutex<AppSupervisor>>;

// The state the desktop framework manages: the supervisor behind its mutex.
struct AppState {
    SharedSupervisor supervisor;

    static AppState create();
    static AppState from(AppSupervisor supervisor);
};

}  // namespace nuvrel_core::app
