#pragma once
// AuditLogger: what agents asked for and what became of it. Every entry is appended to
// "audit.log" as one compact JSON line and kept in memory, newest `max_entries` only, for the
// page's audit view. The file stays below 10 MiB: when it is full it becomes "audit.log.1",
// the older ones move up to "audit.log.5" (the one before that is dropped), and a new one
// begins. Each text of an entry (an agent can send megabytes) is kept to an excerpt, so a line
// is at most a few KiB: one request can neither push the history out of the files nor fill the
// memory.
//
//   auto log = AuditLogger::open(config_dir / "audit.log", 10000);  // restores the newest
//   log.log_agent_request(session_id, host, capability, PolicyDecision::Ask);
//   auto mine = log.entries_for_session(session_id);
//
// The supervisor keeps one behind its own asynchronous mutex; file I/O happens under that
// lock, so lines never interleave. A line that cannot be written (a full disk) is logged at
// warning level (target nuvrel_core::audit::logger), enters memory all the same and is kept to
// be written before the next ones; until it is, the log is not writable and says why, so that
// agent calls, which must leave a record, can be refused meanwhile.

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "model/audit.hpp"

namespace nuvrel_core::audit {

using model::AuditEntry;
using model::Capability;
using model::PolicyDecision;
using model::UserDecision;

class LineFile;

inline constexpr std::size_t kAuditRotateBytes = 10u * 1024u * 1024u;
// "audit.log.1" to "audit.log.5".
inline constexpr int kAuditOlderFiles = 5;
// Lines kept for a later write while the file cannot be written (the oldest go first).
inline constexpr std::size_t kAuditUnwrittenLines = 1000;
// Longest session id, host and tool name kept, and longest details, in bytes (then an
// excerpt of them).
inline constexpr std::size_t kAuditNameBytes = 256;
inline constexpr std::size_t kAuditDetailsBytes = 1024;

// Why an agent's request is refused while the log cannot be written (`error` says why).
std::string refusal_without_record(std::string_view error);

// Whole seconds since the Unix epoch in decimal; "0" before the epoch.
std::string unix_timestamp_string();
// The same rule for a given time.
std::string unix_timestamp_string(std::chrono::system_clock::time_point now);

// The entries whose session id equals `session_id` byte for byte, in stored order.
std::vector<AuditEntry> filter_audit_entries(const std::deque<AuditEntry>& entries,
                                             std::string_view session_id);

class AuditLogger {
public:
    // Never fails. Restores the newest `max_entries` entries, from the current file and as
    // many older ones as that takes. A missing file gives an empty log quietly; an unreadable
    // or non-UTF-8 one is logged and left as it is (later appends still go to the current one)
    // and nothing is restored; unreadable lines are skipped. `max_entries` is at least 1.
    static AuditLogger open(std::filesystem::path path, std::size_t max_entries,
                            std::size_t rotate_bytes = kAuditRotateBytes);
    // Memory only.
    static AuditLogger in_memory(std::size_t max_entries);
    ~AuditLogger();
    AuditLogger(AuditLogger&&) noexcept;
    AuditLogger& operator=(AuditLogger&&) noexcept;

    // File first, then memory (dropping the oldest at the cap); texts cut to their excerpts.
    // Lines a failed write left go first.
    void append(AuditEntry entry);
    // The same for entries that belong together, with one write: all of them reach the file or
    // none does.
    void append_all(std::vector<AuditEntry> entries);
    // Whether every line so far is in the file: lines a failed write left are tried again now.
    // The error is the system's text of why they still cannot be written.
    json::Result<void, std::string> writable();
    // "agent_request_received" with the policy's answer.
    void log_agent_request(std::string_view session_id, std::string_view host,
                           const Capability& capability, PolicyDecision decision);
    // "user_approved" (allow_once, allow_session) or "user_denied" (deny).
    void log_user_decision(std::string_view session_id, std::string_view host,
                           const Capability& capability, UserDecision decision);

    // Oldest first.
    const std::deque<AuditEntry>& entries() const { return entries_; }
    std::vector<AuditEntry> entries_for_session(std::string_view session_id) const;

    std::size_t max_entries() const { return max_entries_; }

private:
    AuditLogger(std::optional<std::filesystem::path> path, std::size_t max_entries,
                std::size_t rotate_bytes);
    void remember(AuditEntry entry);
    // Puts the newest entries of `path` before those already restored, up to the cap. False
    // when the file could not be read.
    bool restore_before(const std::filesystem::path& path, bool& found);

    // Writes the unwritten lines and then `lines` with one write, keeping them all on failure.
    json::Result<void, std::string> write_lines(std::string lines);

    std::deque<AuditEntry> entries_;
    std::deque<std::string> unwritten_;
    std::optional<std::filesystem::path> log_path_;
    std::unique_ptr<LineFile> file_;
    std::size_t max_entries_;
};

}  // namespace nuvrel_core::audit
