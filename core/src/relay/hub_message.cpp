#include "relay/hub_message.hpp"

#include "json/reader.hpp"

namespace nuvrel_core::relay {

HubMessage read_hub_message(std::string_view body) {
    auto message = json::parse(body);
    if (!message) return HubParseError{};
    // No id, or not an object at all (a batch among them): a notification, answered without
    // running anything.
    const json::JsonValue* id_member = message->is_object() ? message->get("id") : nullptr;
    if (!id_member) return HubNotification{};

    auto id = mcp::JsonRpcId::from_json(*id_member);
    if (!id) return HubInvalidId{};
    HubCall call;
    if (const json::JsonValue* method = message->get("method"))
        call.method = std::string(method->string_or_empty());
    call.id = std::move(*id);
    if (const json::JsonValue* params = message->get("params")) call.params = *params;
    return call;
}

}  // namespace nuvrel_core::relay
