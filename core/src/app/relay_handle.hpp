#pragma once
// The supervisor's slot for the MCP relay: whether it runs, its port, the token table and the
// approval waiters that exist while it runs. The relay server itself lives in relay/; this is
// only the state the supervisor keeps for it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/audit.hpp"
#include "model/relay.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/oneshot.hpp"

namespace nuvrel_core::app {

using model::kDefaultRelayPort;

// What a relay token grants: the session it belongs to.
struct RelayTokenInfo {
    std::string session_id;
    std::string created_at;  // whole Unix seconds in decimal
    bool is_local = false;   // a local shell's token (true) or a remote agent set-up's
    bool operator==(const RelayTokenInfo&) const = default;
};

// The relay's tokens. Only a SHA-256 digest of each token is kept, so the table never holds a
// usable secret, and a lookup compares every digest in constant time.
class RelayTokenTable {
public:
    // An entry under an equal token is replaced.
    void insert_or_assign(std::string_view token, RelayTokenInfo info);
    std::optional<RelayTokenInfo> find(std::string_view token) const;
    // Drops every token of the session; how many there were.
    std::size_t revoke_session(std::string_view session_id);
    // Drops one token; false when it was not there.
    bool revoke(std::string_view token);
    // Whether any token of the session is still here.
    bool has_session(std::string_view session_id) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    struct Entry {
        std::string digest;  // 32 raw bytes
        RelayTokenInfo info;
    };
    std::vector<Entry> entries_;
};

using SharedRelayTokens = std::shared_ptr<runtime::AsyncMutex<RelayTokenTable>>;

// Request id to the sender that wakes the relay tool call waiting for that answer.
using ApprovalWaiters =
    std::unordered_map<std::string, runtime::OneShot<model::UserDecision>::Sender>;
using SharedApprovalWaiters = std::shared_ptr<runtime::AsyncMutex<ApprovalWaiters>>;

// The stop signal of a running relay's accept loop.
struct RelayStop {};

struct RelayHandle {
    // Present exactly while a relay started through this handle runs.
    std::optional<runtime::OneShot<RelayStop>::Sender> shutdown_tx;
    std::uint16_t port = kDefaultRelayPort;
    // Made when the relay starts, dropped when it stops; absent otherwise.
    SharedApprovalWaiters approval_waiters;
    SharedRelayTokens tokens;
    // The tokens of the local shells open in this run (their digests), under the supervisor's
    // lock. A shell keeps its token for its life: each relay run starts with these, so a stop
    // and a start of the relay do not cut off the agents of the shells already open.
    RelayTokenTable local_tokens;

    bool running() const { return shutdown_tx.has_value(); }
};

}  // namespace nuvrel_core::app
