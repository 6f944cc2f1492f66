/*
 * Records audit entries in memory, in a deque that drops its oldest at the cap, and, when a path
 * was given, as JSON lines through a LineFile. The log_ methods build an entry and pass it through
 * append to append_all, which shortens the texts, tries the file and then fills memory whether or
 * not the write worked. Lines that failed wait in unwritten_ and go out ahead of the next ones, or
 * when writable is called. Nothing here locks, so callers must serialize their calls.
 */
#include "audit/logger.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "audit/line_file.hpp"
#include "json/excerpt.hpp"
#include "log/log.hpp"
#include "model/parse.hpp"

namespace nuvrel_core::audit {
namespace {

constexpr const char* kLoggerLog = "nuvrel_core::audit::logger";

// The result is a view into `s` and must not outlive that text. In "  ab\n" first is 2 and last is
// 3, giving a length of 2.
std::string_view trim(std::string_view s) {
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    const auto first = s.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(kBlank);
    return s.substr(first, last - first + 1);
}

void cut(std::string& text, std::size_t limit) {
    if (text.size() > limit) text = json::excerpt(text, limit);
}

// Runs on restored entries as well as new ones, so memory keeps to the same limits even if a file
// holds longer texts.
AuditEntry bounded(AuditEntry e) {
    cut(e.session_id, kAuditNameBytes);
    cut(e.host, kAuditNameBytes);
    if (e.capability) cut(e.capability->tool_name, kAuditNameBytes);
    if (e.details) cut(*e.details, kAuditDetailsBytes);
    return e;
}

AuditEntry entry_now(std::string_view session_id, std::string_view host, model::AuditEventType type,
                     const Capability& capability) {
    AuditEntry e;
    e.timestamp = unix_timestamp_string();
    e.session_id = std::string(session_id);
    e.host = std::string(host);
    e.event_type = type;
    e.capability = capability;
    return e;
}

}  // namespace

std::string refusal_without_record(std::string_view error) {
    return fmt::format("감사 로그를 쓸 수 없어 에이전트 요청을 거부했습니다: {}", error);
}

std::string unix_timestamp_string(std::chrono::system_clock::time_point now) {
    // The cast drops fractions: 1.9 s gives "1", 0.9 s gives "0".
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return seconds > 0 ? std::to_string(seconds) : "0";
}

std::string unix_timestamp_string() {
    return unix_timestamp_string(std::chrono::system_clock::now());
}

std::vector<AuditEntry> filter_audit_entries(const std::deque<AuditEntry>& entries,
                                             std::string_view session_id) {
    std::vector<AuditEntry> out;
    for (const auto& e : entries) {
        if (e.session_id == session_id) out.push_back(e);
    }
    return out;
}

// The cap is at least 1 because remember would pop an empty deque with a cap of 0. `path` is
// already moved from when the body runs, hence *log_path_.
AuditLogger::AuditLogger(std::optional<std::filesystem::path> path, std::size_t max_entries,
                         std::size_t rotate_bytes)
    : log_path_(std::move(path)), max_entries_(std::max<std::size_t>(max_entries, 1)) {
    if (log_path_) file_ = std::make_unique<LineFile>(*log_path_, rotate_bytes, kAuditOlderFiles);
}

// Defined here because the header only declares LineFile, and unique_ptr needs the complete type
// to delete it.
AuditLogger::~AuditLogger() = default;
AuditLogger::AuditLogger(AuditLogger&&) noexcept = default;
AuditLogger& AuditLogger::operator=(AuditLogger&&) noexcept = default;

AuditLogger AuditLogger::in_memory(std::size_t max_entries) {
    return AuditLogger(std::nullopt, max_entries, kAuditRotateBytes);
}

bool AuditLogger::restore_before(const std::filesystem::path& path, bool& found) {
    // Must be at least 1, which the loop in open ensures; at 0 the size test below would pop an
    // empty deque. With a cap of 10 and 7 entries held, room is 3, so a file of 5 valid lines
    // gives its last 3.
    const std::size_t room = max_entries_ - entries_.size();
    // Only the newest `room` lines of the file are kept while it is read.
    std::deque<AuditEntry> newest;
    auto read = read_lines(path, [&](std::string_view raw) {
        std::string_view line = trim(raw);
        if (line.empty()) return;
        auto entry = model::parse_audit_entry(line);
        if (!entry) return;
        if (newest.size() == room) newest.pop_front();
        newest.push_back(bounded(std::move(*entry)));
    });
    if (!read) {
        NUVREL_LOG_WARN(kLoggerLog, fmt::format("감사 로그 파일 읽기 실패: {}", read.error()));
        return false;
    }
    found = found || *read == ReadOutcome::Read;
    // This file is older than what entries_ already holds, so its entries go in front to keep the
    // oldest first.
    entries_.insert(entries_.begin(), std::make_move_iterator(newest.begin()),
                    std::make_move_iterator(newest.end()));
    return true;
}

AuditLogger AuditLogger::open(std::filesystem::path path, std::size_t max_entries,
                              std::size_t rotate_bytes) {
    AuditLogger logger(path, max_entries, rotate_bytes);
    bool found = false;
    // Newest file first; the older ones only as far as the memory has room.
    for (int n = 0; n <= kAuditOlderFiles && logger.entries_.size() < logger.max_entries_; ++n) {
        if (!logger.restore_before(n == 0 ? path : logger.file_->older_path(n), found)) {
            // Newer files may already have filled part of the memory; that is dropped too, so a
            // failed restore leaves an empty log that can still append.
            logger.entries_.clear();
            return logger;
        }
    }
    if (!found) return logger;
    NUVREL_LOG_INFO(kLoggerLog, fmt::format("감사 로그 {}건 복원 완료", logger.entries_.size()));
    return logger;
}

void AuditLogger::append(AuditEntry entry) {
    std::vector<AuditEntry> one;
    one.push_back(std::move(entry));
    append_all(std::move(one));
}

void AuditLogger::append_all(std::vector<AuditEntry> entries) {
    for (auto& entry : entries)
        entry = bounded(std::move(entry));
    // The result can be ignored: on failure write_lines has already logged the error and queued
    // the lines.
    if (file_ && !entries.empty()) {
        std::string lines;
        for (const auto& entry : entries) {
            if (!lines.empty()) lines.push_back('\n');
            lines += model::write_audit_line(entry);
        }
        (void)write_lines(std::move(lines));
    }
    for (auto& entry : entries)
        remember(std::move(entry));
}

json::Result<void, std::string> AuditLogger::writable() {
    // Lines are queued only when there is a file, so a memory-only log returns here and never
    // reaches the null file_.
    if (unwritten_.empty()) return {};
    return write_lines({});
}

json::Result<void, std::string> AuditLogger::write_lines(std::string lines) {
    std::string all;
    for (const auto& line : unwritten_) {
        all += line;
        all.push_back('\n');
    }
    if (all.empty() && lines.empty()) return {};
    // LineFile::append adds the final line feed itself. A retry without new lines thus turns
    // "a\nb\n" into "a\nb", or an empty line would follow.
    if (lines.empty()) all.pop_back();
    all += lines;
    auto written = file_->append(all);
    if (written) {
        if (!unwritten_.empty())
            NUVREL_LOG_INFO(kLoggerLog,
                            fmt::format("감사 로그 미기록 {}줄 기록", unwritten_.size()));
        unwritten_.clear();
        return written;
    }
    NUVREL_LOG_WARN(kLoggerLog, fmt::format("감사 로그 파일 쓰기 실패: {}", written.error()));
    // The older lines are still queued, so the new ones join behind them in order, as one element
    // that keeps a batch together. A failed retry has nothing to add.
    if (!lines.empty()) unwritten_.push_back(std::move(lines));
    while (unwritten_.size() > kAuditUnwrittenLines)
        unwritten_.pop_front();
    return written;
}

void AuditLogger::log_agent_request(std::string_view session_id, std::string_view host,
                                    const Capability& capability, PolicyDecision decision) {
    AuditEntry e =
        entry_now(session_id, host, model::AuditEventType::AgentRequestReceived, capability);
    e.policy_decision = decision;
    append(std::move(e));
}

void AuditLogger::log_user_decision(std::string_view session_id, std::string_view host,
                                    const Capability& capability, UserDecision decision) {
    // Every decision other than Deny is typed as an approval; user_decision keeps which one it
    // was.
    const auto type = decision == UserDecision::Deny ? model::AuditEventType::UserDenied
                                                     : model::AuditEventType::UserApproved;
    AuditEntry e = entry_now(session_id, host, type, capability);
    e.user_decision = decision;
    append(std::move(e));
}

std::vector<AuditEntry> AuditLogger::entries_for_session(std::string_view session_id) const {
    return filter_audit_entries(entries_, session_id);
}

void AuditLogger::remember(AuditEntry entry) {
    while (entries_.size() >= max_entries_)
        entries_.pop_front();
    entries_.push_back(std::move(entry));
}

}  // namespace nuvrel_core::audit
