// Audit log entries and agent requests of the agent bridge.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/schema.hpp"

namespace nuvrel_core::model {

// The numeric values index Enum<AuditEventType>::names, so a new enumerator needs its name at the
// same position. ActionFailed, for example, is 5 and names[5] is "action_failed".
enum class AuditEventType : uint8_t {
    AgentRequestReceived,
    PolicyEvaluated,
    UserApproved,
    UserDenied,
    ActionExecuted,
    ActionFailed,
    SessionCreated,
    SessionClosed,
};

// Both enums are tied by position to their name tables. Deny is 1 here but 2 in UserDecision, so a
// value must not be cast from one to the other.
enum class PolicyDecision : uint8_t { Allow, Deny, Ask };
enum class UserDecision : uint8_t { AllowOnce, AllowSession, Deny };

// What an agent asks for; tool_call names one tool.
struct Capability {
    // The order must match the variants in TaggedEnum<Capability>, because capability_from_name
    // casts a position in the name list straight to Kind.
    enum class Kind : uint8_t {
        ScreenCapture,
        FileUpload,
        BrowserOpen,
        ClipboardRead,
        ClipboardWrite,
        NotifyShow,
        ToolCall,
    };
    Kind kind = Kind::ScreenCapture;
    // Equality and hashing ignore this for the other kinds, so a leftover name there does not make
    // two capabilities differ.
    std::string tool_name;  // ToolCall

    Capability() = default;
    // Not explicit, so a bare Kind can be passed where a Capability is expected. For ToolCall this
    // leaves tool_name empty; tool_call() sets both.
    Capability(Kind k) : kind(k) {}
    static Capability tool_call(std::string name) {
        Capability c(Kind::ToolCall);
        c.tool_name = std::move(name);
        return c;
    }
    // Equal variants, and for tool_call equal tool names.
    bool operator==(const Capability& o) const {
        return kind == o.kind && (kind != Kind::ToolCall || tool_name == o.tool_name);
    }
};

struct AgentRequestStatus {
    // Listed in the same order as the variants in TaggedEnum<AgentRequestStatus>; reorder both
    // together.
    enum class Kind : uint8_t {
        Pending,
        WaitingApproval,
        Executing,
        Completed,
        Denied,
        PolicyDenied,
        Failed
    };
    Kind kind = Kind::Pending;
    // Set through failed(); the unit variants in the JSON description do not refer to it.
    std::string reason;  // Failed

    AgentRequestStatus() = default;
    AgentRequestStatus(Kind k) : kind(k) {}
    static AgentRequestStatus failed(std::string r) {
        AgentRequestStatus s(Kind::Failed);
        s.reason = std::move(r);
        return s;
    }
    // Compares `reason` for every kind, unlike Capability with its tool name: two Pending statuses
    // with different leftover reasons are unequal. Clear the reason when reusing an object for
    // another kind.
    bool operator==(const AgentRequestStatus&) const = default;
};

// One record of the audit log. The optional members are independent of each other and of
// event_type: nothing here enforces that, say, a UserDenied entry carries a user_decision, so
// whoever fills the entry must keep them consistent.
struct AuditEntry {
    // Unix seconds in decimal digits; read back unchecked.
    std::string timestamp;
    std::string session_id;
    std::string host;
    AuditEventType event_type = AuditEventType::AgentRequestReceived;
    std::optional<Capability> capability;
    std::optional<PolicyDecision> policy_decision;
    std::optional<UserDecision> user_decision;
    std::optional<std::string> details;

    bool operator==(const AuditEntry&) const = default;
};

// `params` holds free-form JSON that is not checked against the capability here. A new request
// starts as Pending with the ScreenCapture capability, so the capability has to be set explicitly.
struct AgentRequest {
    std::string id;
    std::string session_id;
    Capability capability;
    json::JsonValue params;
    AgentRequestStatus status;

    bool operator==(const AgentRequest&) const = default;
};

// Value forms (objects key-sorted), for the page.
json::JsonValue audit_entry_to_value(const AuditEntry& e);
json::JsonValue agent_request_to_value(const AgentRequest& r);
json::JsonValue audit_event_type_to_value(AuditEventType t);
json::JsonValue policy_decision_to_value(PolicyDecision d);
json::JsonValue user_decision_to_value(UserDecision d);
json::JsonValue agent_request_status_to_value(const AgentRequestStatus& s);
json::JsonValue capability_to_value(const Capability& c);

// One audit.log line: the compact object, members in declaration order.
std::string write_audit_line(const AuditEntry& e);
// Member writers of the audit line: each appends ',' (unless first), the key,
// ':' and the value (null for none).
void write_audit_event_type_field(std::string& out, AuditEventType t, bool first = false);
// The default for `first` suits an audit entry, where timestamp, session_id and host come before
// these members and a comma is therefore due.
void write_capability_field(std::string& out, const std::optional<Capability>& c,
                            bool first = false);
void write_policy_decision_field(std::string& out, std::optional<PolicyDecision> d,
                                 bool first = false);
void write_user_decision_field(std::string& out, std::optional<UserDecision> d, bool first = false);
void write_details_field(std::string& out, const std::optional<std::string>& d, bool first = false);

// Name matchers: the variant, or the unknown-variant error listing every name.
json::Result<AuditEventType, json::JsonError> audit_event_type_from_name(std::string_view name);
// Which variant only; the tool name of tool_call is read separately.
json::Result<Capability::Kind, json::JsonError> capability_from_name(std::string_view name);
json::Result<PolicyDecision, json::JsonError> policy_decision_from_name(std::string_view name);
json::Result<UserDecision, json::JsonError> user_decision_from_name(std::string_view name);

// Names as written.
std::string_view name_of(AuditEventType t);
std::string_view name_of(PolicyDecision d);
std::string_view name_of(UserDecision d);
std::string_view name_of(Capability::Kind k);

}  // namespace nuvrel_core::model

// Lets Capability be a key in unordered containers. It must agree with operator==: equal
// capabilities need equal hashes, so tool_name is mixed in only for ToolCall, the one kind where
// equality looks at it.
template <>
struct std::hash<nuvrel_core::model::Capability> {
    std::size_t operator()(const nuvrel_core::model::Capability& c) const noexcept {
        std::size_t h = static_cast<std::size_t>(c.kind);
        // The right-hand side uses `h` before the XOR changes it. For ToolCall `h` starts at 6, so
        // the shifts contribute 384 + 1 = 385; the other kinds skip this and hash to their own
        // number, 0 to 5.
        if (c.kind == nuvrel_core::model::Capability::Kind::ToolCall)
            h ^=
                std::hash<std::string>{}(c.tool_name) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

namespace nuvrel_core::json {

// The array size is written out: a ninth name without raising it fails to compile, but raising it
// without adding a name leaves an empty string at the end.
template <>
struct Enum<model::AuditEventType> {
    static constexpr std::string_view name = "AuditEventType";
    static constexpr std::array<std::string_view, 8> names = {
        "agent_request_received", "policy_evaluated", "user_approved",   "user_denied",
        "action_executed",        "action_failed",    "session_created", "session_closed"};
};

template <>
struct Enum<model::PolicyDecision> {
    static constexpr std::string_view name = "PolicyDecision";
    static constexpr std::array<std::string_view, 3> names = {"allow", "deny", "ask"};
};

template <>
struct Enum<model::UserDecision> {
    static constexpr std::string_view name = "UserDecision";
    static constexpr std::array<std::string_view, 3> names = {"allow_once", "allow_session",
                                                              "deny"};
};

// Variants are matched to Capability::Kind by position. Only tool_call names a data member, so a
// tool_name left in another kind is not part of its description.
template <>
struct TaggedEnum<model::Capability> {
    using T = model::Capability;
    static constexpr std::string_view name = "Capability";
    static constexpr auto variants = std::make_tuple(
        unit("screen_capture"), unit("file_upload"), unit("browser_open"), unit("clipboard_read"),
        unit("clipboard_write"), unit("notify_show"),
        struct_variant("tool_call", "Capability::ToolCall", field("tool_name", &T::tool_name)));
};

// "failed" is a newtype variant: it carries `reason` directly, with no field name of its own,
// whereas tool_call's value has the named field tool_name.
template <>
struct TaggedEnum<model::AgentRequestStatus> {
    using T = model::AgentRequestStatus;
    static constexpr std::string_view name = "AgentRequestStatus";
    static constexpr auto variants = std::make_tuple(
        unit("pending"), unit("waiting_approval"), unit("executing"), unit("completed"),
        unit("denied"), unit("policy_denied"), newtype("failed", &T::reason));
};

// The order of this list is the member order of a written audit line, so moving an entry changes
// the log's text. A member added to AuditEntry but not listed here would take part in equality yet
// be missing from the JSON.
template <>
struct Record<model::AuditEntry> {
    using T = model::AuditEntry;
    static constexpr std::string_view name = "AuditEntry";
    static constexpr auto members = std::make_tuple(
        field("timestamp", &T::timestamp), field("session_id", &T::session_id),
        field("host", &T::host), field("event_type", &T::event_type),
        field("capability", &T::capability), field("policy_decision", &T::policy_decision),
        field("user_decision", &T::user_decision), field("details", &T::details));
};

// Capability and status are nested through their own TaggedEnum descriptions above, so a change to
// those variants also changes the form of a request.
template <>
struct Record<model::AgentRequest> {
    using T = model::AgentRequest;
    static constexpr std::string_view name = "AgentRequest";
    static constexpr auto members =
        std::make_tuple(field("id", &T::id), field("session_id", &T::session_id),
                        field("capability", &T::capability), field("params", &T::params),
                        field("status", &T::status));
};

}  // namespace nuvrel_core::json
