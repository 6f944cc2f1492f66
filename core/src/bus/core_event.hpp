#pragma once
// What the core tells the page: the events published on the EventBus by session
// actors, session tasks, forward listeners and the relay. Each event is a plain
// value; the bridges turn one into a page event (name + JSON payload).
//
//   bus.publish(event::SessionOutput{session_id, SharedBytes(std::move(chunk))});
//   bus.publish(event::SessionStatus{session_id, "Closed"});
//
// The variant's index is the event's fixed position (0..23); consumers rely on
// it to tell session events (0..15) from MCP events (16..20).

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

// 0: terminal output (or the reconnect-success line).
struct SessionOutput {
    std::string session_id;
    SharedBytes data;
    bool operator==(const SessionOutput&) const = default;
};
// 1: "Reconnecting ({}/{})", "Running", "Disconnected", "Closed", "Exited (code: {})".
struct SessionStatus {
    std::string session_id;
    std::string status;
    bool operator==(const SessionStatus&) const = default;
};
// 2: shown on the page as the status "Error: {message}".
struct SessionError {
    std::string session_id;
    std::string message;
    bool operator==(const SessionError&) const = default;
};
// 3
struct TransferProgress {
    std::string transfer_id;
    std::string session_id;
    std::uint64_t bytes_sent = 0;
    std::uint64_t total_bytes = 0;
    double percentage = 0;
    bool operator==(const TransferProgress&) const = default;
};
// 4
struct TransferCompleted {
    std::string transfer_id;
    std::string session_id;
    std::string remote_path;
    std::string filename;
    bool operator==(const TransferCompleted&) const = default;
};
// 5
struct TransferFailed {
    std::string transfer_id;
    std::string session_id;
    std::string error;
    bool operator==(const TransferFailed&) const = default;
};
// 6
struct ForwardCreated {
    std::string forward_id;
    std::string session_id;
    std::uint16_t local_port = 0;
    std::string remote_host;
    std::uint16_t remote_port = 0;
    std::string suggested_url;
    bool operator==(const ForwardCreated&) const = default;
};
// 7
struct ForwardError {
    std::string forward_id;
    std::string session_id;
    std::string error;
    bool operator==(const ForwardError&) const = default;
};
// 8
struct ForwardClosed {
    std::string forward_id;
    std::string session_id;
    bool operator==(const ForwardClosed&) const = default;
};
// 9: session_id is "mcp-relay" for a call that comes without a session.
struct AgentApprovalRequired {
    std::string request_id;
    std::string session_id;
    std::string capability;
    json::JsonValue params;
    bool operator==(const AgentApprovalRequired&) const = default;
};
// 10
struct AgentCompleted {
    std::string request_id;
    std::string session_id;
    std::string capability;
    std::optional<json::JsonValue> data;
    bool operator==(const AgentCompleted&) const = default;
};
// 11
struct AgentDenied {
    std::string request_id;
    std::string session_id;
    std::string capability;
    bool operator==(const AgentDenied&) const = default;
};
// 12
struct AgentFailed {
    std::string request_id;
    std::string session_id;
    std::string capability;
    std::string error;
    bool operator==(const AgentFailed&) const = default;
};
// 13: declared for completeness; the bridges report ports from their own detection.
struct PortDetected {
    std::string session_id;
    std::string host;
    std::uint16_t port = 0;
    std::string scheme;
    std::optional<std::string> label;
    bool operator==(const PortDetected&) const = default;
};
// 14
struct DownloadCompleted {
    std::string transfer_id;
    std::string session_id;
    std::string local_path;
    std::string filename;
    bool operator==(const DownloadCompleted&) const = default;
};
// 15
struct DownloadFailed {
    std::string transfer_id;
    std::string session_id;
    std::string error;
    bool operator==(const DownloadFailed&) const = default;
};
// 16..20 belong to no session; every SSH session bridge forwards them. The MCP
// commands emit their page events directly, so nothing publishes these today.
struct McpServerStarted {
    std::string server_id;
    std::string server_name;
    std::uint64_t tools_count = 0;
    bool operator==(const McpServerStarted&) const = default;
};
struct McpServerStopped {
    std::string server_id;
    bool operator==(const McpServerStopped&) const = default;
};
struct McpServerError {
    std::string server_id;
    std::string error;
    bool operator==(const McpServerError&) const = default;
};
struct McpToolCalled {
    std::string server_id;
    std::string tool_name;
    std::optional<std::string> session_id;  // payload only, not a filter
    bool operator==(const McpToolCalled&) const = default;
};
struct McpToolResult {
    std::string server_id;
    std::string tool_name;
    bool is_error = false;
    std::optional<std::string> session_id;  // payload only, not a filter
    bool operator==(const McpToolResult&) const = default;
};
// 21..23: OAuth account changes. Never published and without a page form; the
// OAuth commands tell the page directly.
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

static_assert(std::variant_size_v<CoreEvent> == 24);

// Events 0..15 carry the id of the session they belong to.
inline bool is_session_event(const CoreEvent& e) {
    return e.index() <= 15;
}
// The agent bridge's approval events (9..12).
inline bool is_agent_event(const CoreEvent& e) {
    return e.index() >= 9 && e.index() <= 12;
}
// Events 16..20: MCP server and tool events, forwarded by every SSH bridge.
inline bool is_mcp_event(const CoreEvent& e) {
    return e.index() >= 16 && e.index() <= 20;
}
// The session id of events 0..15; empty for the others.
std::string_view event_session_id(const CoreEvent& e);

// The page event name ("session:output" ...), or none for 21..23.
std::optional<std::string_view> page_event_name(const CoreEvent& e);

struct PageEvent {
    std::string_view name;
    std::string payload;  // a JSON object, keys in byte order
};

// The page form of an event: its name and payload built field by field
// (bytes as arrays of integers, absent optionals and non-finite numbers as null).
std::optional<PageEvent> to_page_event(const CoreEvent& e);
// Appends just the payload object of `e` (nothing for 21..23); false when it has none.
bool write_page_payload(std::string& out, const CoreEvent& e);

}  // namespace nuvrel_core::bus
