#pragma once
// What the core tells the page: the events published on the EventBus by session
// actors, session tasks, forward listeners and the relay. Each event is a plain
// value; the forwarders turn one into a page event (name + JSON payload).
//
//   bus.publish(event::SessionOutput{session_id, SharedBytes(std::move(chunk))});
//   bus.publish(event::SessionStatus{session_id, "Closed"});
//
// Consumers tell the kinds of events apart by what an event has, never by its
// position among the alternatives: a session's events carry its `session_id`,
// the agent bridge's a `request_id` and `capability`, the MCP events a
// `server_id`, and every event the page hears of its page name (`kPageName`).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.hpp"

namespace nuvrel_core::bus {

using Bytes = std::vector<std::uint8_t>;

// An immutable byte buffer that is shared between copies. Every receiver of
// the bus gets its own copy of each event; sharing the (never changed) bytes
// keeps that copy cheap for terminal output.
class SharedBytes {
public:
    SharedBytes() = default;
    SharedBytes(Bytes bytes) : bytes_(std::make_shared<const Bytes>(std::move(bytes))) {}
    SharedBytes(std::span<const std::uint8_t> bytes)
        : SharedBytes(Bytes(bytes.begin(), bytes.end())) {}
    explicit SharedBytes(std::string_view text)
        : SharedBytes(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                            reinterpret_cast<const std::uint8_t*>(text.data()) + text.size())) {}

    const std::uint8_t* data() const { return bytes_ ? bytes_->data() : nullptr; }
    std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
    bool empty() const { return size() == 0; }
    std::span<const std::uint8_t> span() const { return {data(), size()}; }
    std::string_view text() const { return {reinterpret_cast<const char*>(data()), size()}; }
    Bytes to_vector() const { return Bytes(span().begin(), span().end()); }

    bool operator==(const SharedBytes& other) const { return text() == other.text(); }

private:
    std::shared_ptr<const Bytes> bytes_;
};

namespace event {

// Terminal output (or the reconnect-success line).
struct SessionOutput {
    static constexpr std::string_view kPageName = "session:output";
    std::string session_id;
    SharedBytes data;
    bool operator==(const SessionOutput&) const = default;
};
// "Reconnecting ({}/{})", "Running", "Disconnected", "Closed", "Exited (code: {})".
struct SessionStatus {
    static constexpr std::string_view kPageName = "session:status";
    std::string session_id;
    std::string status;
    bool operator==(const SessionStatus&) const = default;
};
// Shown on the page as the status "Error: {message}".
struct SessionError {
    static constexpr std::string_view kPageName = "session:status";
    std::string session_id;
    std::string message;
    bool operator==(const SessionError&) const = default;
};
struct TransferProgress {
    static constexpr std::string_view kPageName = "transfer:progress";
    std::string transfer_id;
    std::string session_id;
    std::uint64_t bytes_sent = 0;
    std::uint64_t total_bytes = 0;
    double percentage = 0;
    bool operator==(const TransferProgress&) const = default;
};
struct TransferCompleted {
    static constexpr std::string_view kPageName = "transfer:completed";
    std::string transfer_id;
    std::string session_id;
    std::string remote_path;
    std::string filename;
    bool operator==(const TransferCompleted&) const = default;
};
struct TransferFailed {
    static constexpr std::string_view kPageName = "transfer:failed";
    std::string transfer_id;
    std::string session_id;
    std::string error;
    bool operator==(const TransferFailed&) const = default;
};
struct ForwardCreated {
    static constexpr std::string_view kPageName = "forward:created";
    std::string forward_id;
    std::string session_id;
    std::uint16_t local_port = 0;
    std::string remote_host;
    std::uint16_t remote_port = 0;
    std::string suggested_url;
    bool operator==(const ForwardCreated&) const = default;
};
struct ForwardError {
    static constexpr std::string_view kPageName = "forward:error";
    std::string forward_id;
    std::string session_id;
    std::string error;
    bool operator==(const ForwardError&) const = default;
};
struct ForwardClosed {
    static constexpr std::string_view kPageName = "forward:closed";
    std::string forward_id;
    std::string session_id;
    bool operator==(const ForwardClosed&) const = default;
};
// session_id is "mcp-relay" for a call that comes without a session.
struct AgentApprovalRequired {
    static constexpr std::string_view kPageName = "agent:approval_required";
    std::string request_id;
    std::string session_id;
    std::string capability;
    json::JsonValue params;
    // The name of the server that runs the call once allowed (a relay tool call).
    std::optional<std::string> server{};
    bool operator==(const AgentApprovalRequired&) const = default;
};
struct AgentCompleted {
    static constexpr std::string_view kPageName = "agent:completed";
    std::string request_id;
    std::string session_id;
    std::string capability;
    std::optional<json::JsonValue> data;
    bool operator==(const AgentCompleted&) const = default;
};
struct AgentDenied {
    static constexpr std::string_view kPageName = "agent:denied";
    std::string request_id;
    std::string session_id;
    std::string capability;
    bool operator==(const AgentDenied&) const = default;
};
struct AgentFailed {
    static constexpr std::string_view kPageName = "agent:failed";
    std::string request_id;
    std::string session_id;
    std::string capability;
    std::string error;
    bool operator==(const AgentFailed&) const = default;
};
// Declared for completeness; the forwarders report ports from their own detection.
struct PortDetected {
    static constexpr std::string_view kPageName = "port:detected";
    std::string session_id;
    std::string host;
    std::uint16_t port = 0;
    std::string scheme;
    std::optional<std::string> label;
    bool operator==(const PortDetected&) const = default;
};
struct DownloadCompleted {
    static constexpr std::string_view kPageName = "download:completed";
    std::string transfer_id;
    std::string session_id;
    std::string local_path;
    std::string filename;
    bool operator==(const DownloadCompleted&) const = default;
};
struct DownloadFailed {
    static constexpr std::string_view kPageName = "download:failed";
    std::string transfer_id;
    std::string session_id;
    std::string error;
    bool operator==(const DownloadFailed&) const = default;
};
// The MCP events belong to no session; every SSH session's forwarder forwards them.
// The MCP commands emit their page events directly, so nothing publishes these
// today.
struct McpServerStarted {
    static constexpr std::string_view kPageName = "mcp:server_started";
    std::string server_id;
    std::string server_name;
    std::uint64_t tools_count = 0;
    bool operator==(const McpServerStarted&) const = default;
};
struct McpServerStopped {
    static constexpr std::string_view kPageName = "mcp:server_stopped";
    std::string server_id;
    bool operator==(const McpServerStopped&) const = default;
};
struct McpServerError {
    static constexpr std::string_view kPageName = "mcp:server_error";
    std::string server_id;
    std::string error;
    bool operator==(const McpServerError&) const = default;
};
struct McpToolCalled {
    static constexpr std::string_view kPageName = "mcp:tool_called";
    std::string server_id;
    std::string tool_name;
    std::optional<std::string> session_id;  // payload only, not a filter
    bool operator==(const McpToolCalled&) const = default;
};
struct McpToolResult {
    static constexpr std::string_view kPageName = "mcp:tool_result";
    std::string server_id;
    std::string tool_name;
    bool is_error = false;
    std::optional<std::string> session_id;  // payload only, not a filter
    bool operator==(const McpToolResult&) const = default;
};
// OAuth account changes. Never published and without a page form; the OAuth
// commands tell the page directly.
struct OAuthConnected {
    std::string provider;
    std::string account;
    bool operator==(const OAuthConnected&) const = default;
};
struct OAuthDisconnected {
    std::string provider;
    bool operator==(const OAuthDisconnected&) const = default;
};
struct OAuthError {
    std::string provider;
    std::string error;
    bool operator==(const OAuthError&) const = default;
};

}  // namespace event

using CoreEvent = std::variant<
    event::SessionOutput, event::SessionStatus, event::SessionError, event::TransferProgress,
    event::TransferCompleted, event::TransferFailed, event::ForwardCreated, event::ForwardError,
    event::ForwardClosed, event::AgentApprovalRequired, event::AgentCompleted, event::AgentDenied,
    event::AgentFailed, event::PortDetected, event::DownloadCompleted, event::DownloadFailed,
    event::McpServerStarted, event::McpServerStopped, event::McpServerError, event::McpToolCalled,
    event::McpToolResult, event::OAuthConnected, event::OAuthDisconnected, event::OAuthError>;

// An event of one session: it carries the session's id. (The optional session id of
// the MCP tool events is payload only.)
template <class E>
concept SessionScoped = requires(const E& e) {
    { e.session_id } -> std::convertible_to<const std::string&>;
};
// One of the agent bridge's approval events.
template <class E>
concept AgentScoped = requires(const E& e) {
    e.request_id;
    e.capability;
};
// One of the MCP server and tool events, which every SSH session's forwarder forwards.
template <class E>
concept McpScoped = requires(const E& e) {
    e.server_id;
};
// An event the page hears of, under its page name.
template <class E>
concept HasPageForm = requires {
    E::kPageName;
};

inline bool is_session_event(const CoreEvent& e) {
    return std::visit([]<class E>(const E&) { return SessionScoped<E>; }, e);
}
inline bool is_agent_event(const CoreEvent& e) {
    return std::visit([]<class E>(const E&) { return AgentScoped<E>; }, e);
}
inline bool is_mcp_event(const CoreEvent& e) {
    return std::visit([]<class E>(const E&) { return McpScoped<E>; }, e);
}
// What a terminal shows of its session: output, status and errors.
inline bool is_terminal_event(const CoreEvent& e) {
    return std::holds_alternative<event::SessionOutput>(e) ||
           std::holds_alternative<event::SessionStatus>(e) ||
           std::holds_alternative<event::SessionError>(e);
}
// The session id of a session's event; empty for the others.
std::string_view event_session_id(const CoreEvent& e);

// The page event name ("session:output" ...), or none for an event without a page form.
std::optional<std::string_view> page_event_name(const CoreEvent& e);

struct PageEvent {
    std::string_view name;
    std::string payload;  // a JSON object, keys in byte order
};

// The page form of an event: its name and payload built field by field
// (bytes as arrays of integers, absent optionals and non-finite numbers as null).
std::optional<PageEvent> to_page_event(const CoreEvent& e);
// Appends just the payload object of `e`; false (nothing appended) when it has no page form.
bool write_page_payload(std::string& out, const CoreEvent& e);

}  // namespace nuvrel_core::bus
