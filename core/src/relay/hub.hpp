#pragma once
// The hub: one MCP server, "Nuvrel MCP Hub", in front of every server the registry runs.
// One POST body is one JSON-RPC message; the answer is one HTTP reply.

#include <cstdint>
#include <optional>
#include <string>

#include "json/result.hpp"
#include "json/value.hpp"
#include "relay/http_types.hpp"
#include "relay/relay_state.hpp"
#include "runtime/task.hpp"

namespace nuvrel_core::relay {

inline constexpr const char* kHubName = "Nuvrel MCP Hub";
inline constexpr const char* kHubProtocolVersion = "2025-03-26";

struct HubError {
    std::int64_t code = 0;
    std::string message;
    bool operator==(const HubError&) const = default;
};

using HubResult = json::Result<json::JsonValue, HubError>;

runtime::Task<RelayResponse> handle_hub_request(std::string body, std::string caller_session,
                                                SharedRelayState state);

}  // namespace nuvrel_core::relay
