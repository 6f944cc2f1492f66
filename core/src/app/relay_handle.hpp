#pragma once
// The supervisor's slot for the MCP relay: whether it runs, its port, and the
// token table that exists while it runs. The relay server itself lives with
// the agent bridge; this is only the state the supervisor keeps for it.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "runtime/async_mutex.hpp"

namespace nuvrel_core::app {

inline constexpr std::uint16_t kDefaultRelayPort = 9800;

// What a relay token grants: the session it belongs to.
struct RelayTokenInfo {
    std::string session_id;
    std::string created_at;  // whole Unix seconds in decimal
    bool is_local = false;   // a local shell's token (true) or a remote agent set-up's
    bool operator==(const RelayTokenInfo&) const = default;
};

using RelayTokenTable = std::unordered_map<std::string, RelayTokenInfo>;
using SharedRelayTokens = std::shared_ptr<runtime::AsyncMutex<RelayTokenTable>>;

struct RelayHandle {
    bool running = false;
    std::uint16_t port = kDefaultRelayPort;
    // Made when the relay starts, dropped when it stops; absent otherwise.
    SharedRelayTokens tokens;
};

}  // namespace nuvrel_core::app
