#pragma once
// What the hub reads of one POST body: unreadable JSON, a notification (no "id"), a request
// whose id is neither an integer nor a string, or a call with its method, id and params. Only
// those three members are looked at.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"
#include "mcp/protocol/jsonrpc.hpp"

namespace nuvrel_core::relay {

struct HubParseError {};
struct HubNotification {};
// An answer under an id the caller could not match would be taken for another request's.
struct HubInvalidId {};
struct HubCall {
    std::string method;  // empty when missing or not a string
    mcp::JsonRpcId id;
    std::optional<json::JsonValue> params;  // present also when null
};

using HubMessage = std::variant<HubParseError, HubNotification, HubInvalidId, HubCall>;

HubMessage read_hub_message(std::string_view body);

}  // namespace nuvrel_core::relay
