/*
 * Turns audit entries, agent requests and their enums into JSON values or text, and names back
 * into enum values. The functions are plain entry points over the generic json templates, which
 * are driven by the descriptions specialised in the header. One name table serves both directions:
 * matching a name yields an index that is cast to the enum, and name_of uses the enum value as the
 * index. Enumerators and names must therefore stay in the same order.
 */
#include "model/audit.hpp"

namespace nuvrel_core::model {

namespace {

// The position of the match is the enum value, so the same name can give different numbers: "deny"
// is index 1 for PolicyDecision and index 2 for UserDecision.
template <class E>
json::Result<E, json::JsonError> from_name(std::string_view name) {
    std::size_t idx = 0;
    std::span<const std::string_view> names = json::Enum<E>::names;
    if (!json::detail::match_variant(name, names, idx))
        return json::unexpected(json::JsonError{json::msg::unknown_variant(name, names)});
    return static_cast<E>(idx);
}

// Appends one member without braces, so the caller opens and closes the object and passes `first`
// for the member that follows the opening brace; a wrong flag gives a missing or stray comma.
template <class T>
void write_field(std::string& out, std::string_view key, const T& value, bool first) {
    if (!first) out += ',';
    json::write_string(out, key);
    out += ':';
    json::write_to(out, value);
}

}  // namespace

json::JsonValue audit_entry_to_value(const AuditEntry& e) {
    return json::to_value(e);
}
json::JsonValue agent_request_to_value(const AgentRequest& r) {
    return json::to_value(r);
}
json::JsonValue audit_event_type_to_value(AuditEventType t) {
    return json::to_value(t);
}
json::JsonValue policy_decision_to_value(PolicyDecision d) {
    return json::to_value(d);
}
json::JsonValue user_decision_to_value(UserDecision d) {
    return json::to_value(d);
}
json::JsonValue agent_request_status_to_value(const AgentRequestStatus& s) {
    return json::to_value(s);
}
json::JsonValue capability_to_value(const Capability& c) {
    return json::to_value(c);
}

std::string write_audit_line(const AuditEntry& e) {
    return json::write(e);
}

// The keys in these writers repeat those in Record<AuditEntry>; renaming one means changing both,
// or lines built member by member will differ from write_audit_line.
void write_audit_event_type_field(std::string& out, AuditEventType t, bool first) {
    write_field(out, "event_type", t, first);
}
void write_capability_field(std::string& out, const std::optional<Capability>& c, bool first) {
    write_field(out, "capability", c, first);
}
void write_policy_decision_field(std::string& out, std::optional<PolicyDecision> d, bool first) {
    write_field(out, "policy_decision", d, first);
}
void write_user_decision_field(std::string& out, std::optional<UserDecision> d, bool first) {
    write_field(out, "user_decision", d, first);
}
void write_details_field(std::string& out, const std::optional<std::string>& d, bool first) {
    write_field(out, "details", d, first);
}

json::Result<AuditEventType, json::JsonError> audit_event_type_from_name(std::string_view name) {
    return from_name<AuditEventType>(name);
}
json::Result<PolicyDecision, json::JsonError> policy_decision_from_name(std::string_view name) {
    return from_name<PolicyDecision>(name);
}
json::Result<UserDecision, json::JsonError> user_decision_from_name(std::string_view name) {
    return from_name<UserDecision>(name);
}
// Capability is a struct with a payload, not a plain enum, so from_name cannot serve it and the
// names come from its Codec. "tool_call" matches at index 6, which is Kind::ToolCall.
json::Result<Capability::Kind, json::JsonError> capability_from_name(std::string_view name) {
    std::size_t idx = 0;
    auto names = json::Codec<Capability>::names();
    if (!json::detail::match_variant(name, names, idx))
        return json::unexpected(json::JsonError{json::msg::unknown_variant(name, names)});
    return static_cast<Capability::Kind>(idx);
}

// The index is not range-checked, so the value must be a declared enumerator; a number cast from
// outside, such as 8, would read past the table.
std::string_view name_of(AuditEventType t) {
    return json::Enum<AuditEventType>::names[static_cast<std::size_t>(t)];
}
std::string_view name_of(PolicyDecision d) {
    return json::Enum<PolicyDecision>::names[static_cast<std::size_t>(d)];
}
std::string_view name_of(UserDecision d) {
    return json::Enum<UserDecision>::names[static_cast<std::size_t>(d)];
}
std::string_view name_of(Capability::Kind k) {
    return json::Codec<Capability>::names()[static_cast<std::size_t>(k)];
}

}  // namespace nuvrel_core::model
