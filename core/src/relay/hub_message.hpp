#pragma once
// What the hub reads of one POST body: unreadable JSON, a notification (no "id"), or a
// call with its method, id and params. Only those three members are looked at.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"
#include "mcp/protocol/jsonrpc.hpp"

namespace nuvrel_core::relay {

struct HubParseError {};
struct HubNotification {};
struct HubCall {
    std::string method;  // empty when missing or not a string
    mcp::JsonRpcId id;   // 0 for an id that is neither a 64-bit integer nor a string
    std::optional<json::JsonValue> params;  // present also when null
};

using HubMessage = std::variant<HubParseError, HubNotification, HubCall>;

HubMessage read_hub_message(std::string_view body);

}  // namespace nuvrel_core::relay
