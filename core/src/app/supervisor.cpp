/*
 * Keeps the core's records in maps keyed by id and copies them out to callers. Saved records come
 * from their stores in create_in; a save or delete changes the map first, because the persist
 * methods write what the map then holds, and undoes the change when the write fails. Session,
 * forward and transfer entries live in memory only and have no write step. Nothing in these
 * methods locks: AppState::from puts the finished supervisor behind the mutex, and callers hold
 * that while they use it.
 */
#include "app/supervisor.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/builtin_servers.hpp"
#include "log/log.hpp"
#include "model/paths.hpp"
#include "runtime/ids.hpp"

namespace nuvrel_core::app {
namespace {

constexpr const char* kSupervisorLog = "nuvrel_core::app::supervisor";
// How long a supervisor that goes waits for its MCP loop's last steps.
constexpr std::chrono::seconds kLoopEndLimit{2};

// Copies the records in the map's own order, which unordered_map leaves unspecified and a rehash
// may change. Callers that promise an order sort the copy afterwards.
template <class R>
std::vector<R> values_of(const IdMap<R>& map) {
    std::vector<R> out;
    out.reserve(map.size());
    for (const auto& [id, record] : map)
        out.push_back(record);
    return out;
}

template <class R>
void insert_in_order(IdMap<R>& map, std::vector<R> records) {
    for (auto& record : records) {
        // Copied, not moved out of the record: the stored record must keep its own id, since
        // values_of later hands over the records without their keys.
        std::string id = record.id;
        map.insert_or_assign(std::move(id), std::move(record));
    }
}

std::uint64_t last_connected_or_zero(const std::optional<std::uint64_t>& t) {
    return t.value_or(0);
}

// Records with last_connected 50, none and 90 come out as 90, 50, none. The sort is stable, but it
// starts from map order, so records with equal times have no fixed order among themselves.
template <class R>
std::vector<R> newest_first(const IdMap<R>& map) {
    std::vector<R> out = values_of(map);
    std::stable_sort(out.begin(), out.end(), [](const R& a, const R& b) {
        return last_connected_or_zero(a.last_connected) > last_connected_or_zero(b.last_connected);
    });
    return out;
}

// A store's write: a failure is logged as a warning and returned with the same text.
json::Result<void, std::string> write_outcome(json::Result<void, model::StoreError> saved,
                                              std::string_view records) {
    if (saved) return {};
    std::string text = fmt::format("{} 디스크 저장 실패: {}", records, saved.error().display());
    // Logged before the text is moved into the result; after the move it could be empty.
    NUVREL_LOG_WARN(kSupervisorLog, text);
    return json::unexpected(std::move(text));
}

// Puts `record` in `map` and writes the store; after a failed write the map holds what it held
// before, so that what the lists show is what is on disk.
template <class R, class Persist>
json::Result<void, std::string> save_record(IdMap<R>& map, R record, const Persist& persist) {
    // The id is needed again after the record has been moved into the map, to find the entry if
    // the write fails.
    std::string id = record.id;
    std::optional<R> previous;
    // Moving the old record out leaves a hollow entry in the map, which the next line overwrites
    // before persist can read it.
    if (auto it = map.find(id); it != map.end()) previous = std::move(it->second);
    map.insert_or_assign(id, std::move(record));
    // persist takes no record: it reads the map that was just changed, so the insertion has to
    // come first.
    auto written = persist();
    if (!written) {
        // Two ways back: an id that was there gets its old record again, while a new id is erased,
        // so that no empty record stays behind.
        if (previous)
            map.insert_or_assign(std::move(id), std::move(*previous));
        else
            map.erase(id);
    }
    return written;
}

// Takes the record out of `map` (an absent id is no error) and writes the store; after a failed
// write the record is back.
template <class R, class Persist>
json::Result<void, std::string> delete_record(IdMap<R>& map, std::string_view id,
                                              const Persist& persist) {
    // Stays empty for an unknown id, which later tells the rollback that there is nothing to put
    // back.
    std::optional<R> removed;
    if (auto it = map.find(id); it != map.end()) {
        removed = std::move(it->second);
        map.erase(it);
    }
    // The write runs even when the id was unknown, so such a delete can still return a disk error.
    auto written = persist();
    // id is read again here, after the erase, so callers must not pass a view of the map entry's
    // own key or of the record's id.
    if (!written && removed) map.insert_or_assign(std::string(id), std::move(*removed));
    return written;
}

}  // namespace

AppSupervisor::AppSupervisor(std::filesystem::path dir) : config_dir(std::move(dir)) {}

AppSupervisor AppSupervisor::create() {
    return create_in(model::config_dir());
}

AppSupervisor AppSupervisor::create_in(std::filesystem::path dir) {
    AppSupervisor supervisor(std::move(dir));
    const auto& config = supervisor.config_dir;

    // Each store is loaded on its own: a failure is logged and start-up goes on with the next one.
    // Only the session profiles log at warning level; the others log at debug level, as a new
    // installation has no such files yet.
    if (auto loaded = model::load_profiles(config)) {
        NUVREL_LOG_INFO(kSupervisorLog, fmt::format("프로필 {}개 로드 완료", loaded->size()));
        supervisor.insert_loaded_profiles(std::move(*loaded));
    } else {
        NUVREL_LOG_WARN(kSupervisorLog,
                        fmt::format("프로필 로드 실패: {}", loaded.error().display()));
    }

    if (auto loaded = model::load_local_profiles(config)) {
        NUVREL_LOG_INFO(kSupervisorLog, fmt::format("로컬 프로필 {}개 로드 완료", loaded->size()));
        supervisor.insert_loaded_local_profiles(std::move(*loaded));
    } else {
        NUVREL_LOG_DEBUG(kSupervisorLog, fmt::format("로컬 프로필 로드 실패 (신규 설치): {}",
                                                     loaded.error().display()));
    }

    if (auto loaded = model::load_gateways(config)) {
        NUVREL_LOG_INFO(kSupervisorLog, fmt::format("게이트웨이 {}개 로드 완료", loaded->size()));
        supervisor.insert_loaded_gateways(std::move(*loaded));
    } else {
        NUVREL_LOG_DEBUG(kSupervisorLog, fmt::format("게이트웨이 로드 실패 (신규 설치): {}",
                                                     loaded.error().display()));
    }

    // The loop comes first because both the end wait and the stdio options below take it. The
    // options share ownership, so the registry's copy refers to the same thread as the supervisor.
    supervisor.mcp_loop = std::make_shared<runtime::LoopThread>("nuvrel-mcp");
    supervisor.mcp_loop_end = runtime::LoopEndWait(*supervisor.mcp_loop, kLoopEndLimit);
    mcp::McpClientOptions mcp_options;
    mcp_options.stdio.loop = supervisor.mcp_loop;
    // The registry is filled while it is still a local object, with stored configurations first
    // and built-in servers second. It needs no lock until it is moved behind its mutex below.
    mcp::McpRegistry registry(mcp_options);
    if (auto loaded = mcp::load_mcp_servers(config)) {
        NUVREL_LOG_INFO(kSupervisorLog,
                        fmt::format("MCP 서버 설정 {}개 로드 완료", loaded->size()));
        registry.insert_configs(std::move(*loaded));
    } else {
        NUVREL_LOG_DEBUG(kSupervisorLog, fmt::format("MCP 서버 설정 로드 실패 (신규 설치): {}",
                                                     loaded.error().display()));
    }
    // The browser is handed in by each connect (the desktop layer owns it).
    oauth::OAuthSettings oauth_settings;
    oauth_settings.config_dir = config;
    // Must exist before the built-in servers are registered, as they are given this manager.
    supervisor.oauth = oauth::OAuthManager::create(std::move(oauth_settings));
    register_builtin_servers(registry, supervisor.oauth);
    supervisor.mcp_registry =
        std::make_shared<runtime::AsyncMutex<mcp::McpRegistry>>(std::move(registry));

    supervisor.policy_engine = std::make_shared<runtime::AsyncMutex<policy::PolicyEngine>>();
    supervisor.agent_requests = std::make_shared<runtime::AsyncMutex<AgentRequestTable>>();
    supervisor.audit_log = std::make_shared<runtime::AsyncMutex<audit::AuditLogger>>(
        audit::AuditLogger::open(config / kAuditLogFile, kAuditLogCapacity));

    return supervisor;
}

// --- saved records -------------------------------------------------------------

json::Result<void, std::string> AppSupervisor::save_profile(SessionProfile profile) {
    // The lambda captures this, but save_record calls it before returning and does not keep it, so
    // the supervisor can still be moved between calls. Map and persist method must belong
    // together: persist_profiles writes the very map passed here.
    return save_record(profiles, std::move(profile), [this] { return persist_profiles(); });
}

json::Result<void, std::string> AppSupervisor::delete_profile(std::string_view id) {
    return delete_record(profiles, id, [this] { return persist_profiles(); });
}

std::vector<SessionProfile> AppSupervisor::list_profiles() const {
    return newest_first(profiles);
}

json::Result<void, std::string> AppSupervisor::save_local_profile(LocalProfile profile) {
    return save_record(local_profiles, std::move(profile),
                       [this] { return persist_local_profiles(); });
}

json::Result<void, std::string> AppSupervisor::delete_local_profile(std::string_view id) {
    return delete_record(local_profiles, id, [this] { return persist_local_profiles(); });
}

std::vector<LocalProfile> AppSupervisor::list_local_profiles() const {
    return newest_first(local_profiles);
}

json::Result<void, std::string> AppSupervisor::save_gateway(GatewayProfile gateway) {
    return save_record(gateways, std::move(gateway), [this] { return persist_gateways(); });
}

json::Result<void, std::string> AppSupervisor::delete_gateway(std::string_view id) {
    return delete_record(gateways, id, [this] { return persist_gateways(); });
}

std::vector<GatewayProfile> AppSupervisor::list_gateways() const {
    std::vector<GatewayProfile> out = values_of(gateways);
    // std::string compares its bytes as unsigned char: "B" < "a", "a" < "ab".
    std::stable_sort(out.begin(), out.end(), [](const GatewayProfile& a, const GatewayProfile& b) {
        return a.name < b.name;
    });
    return out;
}

// Returns a copy, so the result stays usable after the lock is released or the record is replaced.
std::optional<GatewayProfile> AppSupervisor::gateway(std::string_view id) const {
    auto it = gateways.find(id);
    if (it == gateways.end()) return std::nullopt;
    return it->second;
}

void AppSupervisor::insert_loaded_profiles(std::vector<SessionProfile> records) {
    insert_in_order(profiles, std::move(records));
}

void AppSupervisor::insert_loaded_local_profiles(std::vector<LocalProfile> records) {
    insert_in_order(local_profiles, std::move(records));
}

void AppSupervisor::insert_loaded_gateways(std::vector<GatewayProfile> records) {
    insert_in_order(gateways, std::move(records));
}

json::Result<void, std::string> AppSupervisor::persist_profiles() const {
    // Hands over the whole map on each call, not just the changed record, so the cost of a save
    // grows with the number of records.
    return write_outcome(model::save_profiles(config_dir, values_of(profiles)), "프로필");
}

json::Result<void, std::string> AppSupervisor::persist_local_profiles() const {
    return write_outcome(model::save_local_profiles(config_dir, values_of(local_profiles)),
                         "로컬 프로필");
}

json::Result<void, std::string> AppSupervisor::persist_gateways() const {
    return write_outcome(model::save_gateways(config_dir, values_of(gateways)), "게이트웨이");
}

// The supervisor has no map of these configurations, so there is no rollback here: after a failed
// write the caller has the error text and must deal with its own copy.
json::Result<void, std::string> AppSupervisor::save_mcp_servers(
    std::span<const mcp::McpServerConfig> configs) const {
    return save_mcp_servers_in(config_dir, configs);
}

json::Result<void, std::string> AppSupervisor::save_mcp_servers_in(
    const std::filesystem::path& config_dir, std::span<const mcp::McpServerConfig> configs) {
    return write_outcome(mcp::save_mcp_server_configs(config_dir, configs), "MCP 서버 설정");
}

// --- live sessions ---------------------------------------------------------------

std::optional<SessionHandle> AppSupervisor::get_session(std::string_view id) const {
    auto it = sessions.find(id);
    if (it == sessions.end()) return std::nullopt;
    return it->second;
}

// Replacing a handle does not mark the session's watch; whoever holds that watch goes on without
// learning of the change.
void AppSupervisor::insert_session(std::string id, SessionHandle handle) {
    sessions.insert_or_assign(std::move(id), std::move(handle));
}

// Takes out the handle and the watch only. The info record, the port detector and the forwards
// under this session stay, and an id without a handle returns early, leaving even its watch in
// place.
void AppSupervisor::remove_session(std::string_view id) {
    auto it = sessions.find(id);
    if (it == sessions.end()) return;
    // Asked before the erase, which destroys the map's handle and makes the iterator invalid.
    const bool actor_gone = it->second.is_closed();
    sessions.erase(it);
    if (auto watch = session_watches_.find(id); watch != session_watches_.end()) {
        // Marked before it is dropped from the map: holders share the object and still see the
        // mark. A later session_watch call for the same id then makes a fresh, unmarked one.
        watch->second->mark_removed(actor_gone);
        session_watches_.erase(watch);
    }
}

std::optional<SessionInfo> AppSupervisor::session_info(std::string_view id) const {
    auto it = session_infos.find(id);
    if (it == session_infos.end()) return std::nullopt;
    return it->second;
}

void AppSupervisor::insert_session_info(SessionInfo info) {
    std::string id = info.id;
    session_infos.insert_or_assign(std::move(id), std::move(info));
}

void AppSupervisor::set_session_status(std::string_view id, SessionState status) {
    if (auto it = session_infos.find(id); it != session_infos.end())
        it->second.status = std::move(status);
}

std::optional<SessionInfo> AppSupervisor::remove_session_info(std::string_view id) {
    auto it = session_infos.find(id);
    if (it == session_infos.end()) return std::nullopt;
    // Moved out first, since the erase destroys the entry.
    SessionInfo info = std::move(it->second);
    session_infos.erase(it);
    return info;
}

std::vector<SessionInfo> AppSupervisor::list_sessions() const {
    return values_of(session_infos);
}

PortDetector& AppSupervisor::port_detector(std::string_view session_id) {
    // The lookup works on the view; a string for the key is built only on a miss.
    auto it = port_detectors.find(session_id);
    if (it == port_detectors.end())
        it = port_detectors.emplace(std::string(session_id), PortDetector{}).first;
    // unordered_map keeps its elements in place when it grows, so the reference outlives later
    // insertions, but not the removal of this entry.
    return it->second;
}

std::shared_ptr<SessionWatch> AppSupervisor::session_watch(std::string_view session_id) {
    auto it = session_watches_.find(session_id);
    if (it == session_watches_.end()) {
        // Made for whatever id is asked, without checking that a session exists. Callers asking
        // for the same id share one object until remove_session drops it.
        it = session_watches_.emplace(std::string(session_id), std::make_shared<SessionWatch>())
                 .first;
    }
    return it->second;
}

// --- forwards --------------------------------------------------------------------

void AppSupervisor::insert_forward(PortForward forward) {
    std::string id = forward.id;
    forwards.insert_or_assign(std::move(id), std::move(forward));
}

// Changes the record only and keeps it in the map; no listener is stopped here.
void AppSupervisor::close_forward(std::string_view id) {
    if (auto it = forwards.find(id); it != forwards.end())
        it->second.status = model::ForwardStatus(model::ForwardStatus::Kind::Closed);
}

std::vector<std::string> AppSupervisor::close_session_forwards(std::string_view session_id) {
    // Forwards closed earlier are listed too, so a second call returns their ids again.
    std::vector<std::string> ids;
    for (const auto& [id, forward] : forwards) {
        if (forward.session_id == session_id) ids.push_back(id);
    }
    for (const auto& id : ids)
        close_forward(id);
    return ids;
}

std::vector<PortForward> AppSupervisor::forwards_of_session(std::string_view session_id) const {
    std::vector<PortForward> out;
    for (const auto& [id, forward] : forwards) {
        if (forward.session_id == session_id) out.push_back(forward);
    }
    return out;
}

std::vector<PortForward> AppSupervisor::all_forwards() const {
    return values_of(forwards);
}

// --- transfers -------------------------------------------------------------------

void AppSupervisor::insert_transfer(TransferRecord record) {
    std::string id = record.transfer_id;
    transfers.insert_or_assign(std::move(id), std::move(record));
}

// Marks the record and does not reach the running transfer; stop_transfer does that through a
// separate map, and neither calls the other.
void AppSupervisor::cancel_transfer_record(std::string_view transfer_id) {
    if (auto it = transfers.find(transfer_id); it != transfers.end())
        it->second.status = TransferStatus::Cancelled;
}

void AppSupervisor::watch_transfer(std::string transfer_id,
                                   const session::SharedTransferCancel& cancel) {
    // Entries of ended transfers are swept out here, which keeps the map from growing: with A
    // ended and B running, adding C leaves B and C.
    std::erase_if(transfer_cancels_, [](const auto& entry) { return entry.second.expired(); });
    transfer_cancels_.insert_or_assign(std::move(transfer_id), cancel);
}

bool AppSupervisor::stop_transfer(std::string_view transfer_id) {
    auto it = transfer_cancels_.find(transfer_id);
    if (it == transfer_cancels_.end()) return false;
    // The strong reference keeps the cancel object alive until the request is made, even if the
    // transfer ends at the same moment.
    auto cancel = it->second.lock();
    if (!cancel) {
        transfer_cancels_.erase(it);
        return false;
    }
    // The entry stays, so a repeated stop also returns true for as long as the transfer holds its
    // cancel object.
    cancel->request();
    return true;
}

// --- tokens and state -----------------------------------------------------------

std::string generate_relay_token() {
    // With 62 possible characters, each evenly drawn one carries about 5.95 bits, so 43 of them
    // make about 256 bits.
    return runtime::random_alphanumeric(43);
}

AppState AppState::create() {
    return from(AppSupervisor::create());
}

// Takes over a supervisor built by either create function; from here on it is reached through the
// mutex.
AppState AppState::from(AppSupervisor supervisor) {
    return AppState{std::make_shared<runtime::AsyncMutex<AppSupervisor>>(std::move(supervisor))};
}

}  // namespace nuvrel_core::app
