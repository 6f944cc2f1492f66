/*
 * Decides per call site whether an event passes a target and level filter, and writes passing
 * events as text lines to a file descriptor. One process-wide Logger holds the settings, which
 * install() sets once under its mutex. Callsite::enabled() answers from a cached word until
 * filter_generation moves, then refresh() asks the filter again. emit() copies the settings,
 * formats the line without holding the lock, and takes the lock again to write it. Before a
 * successful install, emit() drops every event.
 */
#include "log/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace nuvrel_core::log {

namespace detail {
// 1: nothing installed yet. Every install moves it on, so call sites re-check.
constinit std::atomic<std::uint32_t> filter_generation{1};
}  // namespace detail

namespace {

struct Logger {
    std::mutex mutex;  // guards the fields below and serialises writes
    bool installed = false;
    Filter filter = Filter::error_only();
    bool color = false;
    int fd = 2;
};

Logger& logger() {
    static Logger* instance = new Logger;  // outlives every static destructor that may log
    return *instance;
}

// The number parse_level gives for "off". It lies one above Level::Error (4), so no event level
// reaches it.
constexpr int kOff = 5;

bool parse_level(std::string_view text, int& level) {
    static constexpr std::string_view kNames[] = {"trace", "debug", "info", "warn", "error", "off"};
    // Five is the longest level name and the size of the buffer below, so this check also keeps
    // the loop within bounds.
    if (text.size() > 5) return false;
    char lower[5];
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view folded(lower, text.size());
    // The position in kNames is the level number and must follow the order of Level: "WARN" folds
    // to "warn" and gives 3.
    for (int i = 0; i < 6; ++i) {
        if (folded == kNames[i]) {
            level = i;
            return true;
        }
    }
    return false;
}

bool valid_target(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

bool target_matches(std::string_view prefix, std::string_view target) {
    if (prefix.empty()) return true;
    if (target.size() < prefix.size() || target.compare(0, prefix.size(), prefix) != 0)
        return false;
    // Past this point the target is longer than the prefix, so the match must end at a path
    // boundary. A prefix that already ends in ':' brings its own.
    if (target.size() == prefix.size()) return true;
    // A module path prefix: "nuvrel_core::app" covers "nuvrel_core::app::x", not "nuvrel_core::apps".
    return prefix.back() == ':' || target.compare(prefix.size(), 2, "::") == 0;
}

// Strict check: stray continuation bytes, cut-off sequences, overlong forms, surrogates and values
// above 0x10ffff all fail. Empty text passes.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            n = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // n counts the continuation bytes, so the last one sits at i + n and must still be inside
        // the text.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // A value that would fit a shorter sequence is overlong: the bytes c0 af decode to 0x2f,
        // which is below 0x80.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += n + 1;
    }
    return true;
}

void append_escaped(std::string& out, std::string_view text) {
    for (char ch : text) {
        switch (ch) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u{";
                    out.push_back(kHex[(static_cast<unsigned char>(ch) >> 4) & 0xf]);
                    out.push_back(kHex[static_cast<unsigned char>(ch) & 0xf]);
                    out += '}';
                } else {
                    out.push_back(ch);
                }
        }
    }
}

// Messages keep their quotes and backslashes but never break the line.
void append_message(std::string& out, std::string_view text) {
    for (char ch : text) {
        if (ch == '\n')
            out += "\\n";
        else if (ch == '\r')
            out += "\\r";
        else if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t')
            out += ' ';
        else
            out.push_back(ch);
    }
}

template <class N>
void append_number(std::string& out, N value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // If the conversion fails nothing is appended, and the field shows as a name with an empty
    // value.
    if (ec == std::errc()) out.append(buffer, end);
}

void append_value(std::string& out, const FieldValue& value) {
    // The case numbers follow the order of alternatives in FieldValue; reordering that variant
    // means changing them too. Text is quoted, while numbers and booleans are bare.
    switch (value.index()) {
        case 0:
            out += '"';
            append_escaped(out, std::get<0>(value));
            out += '"';
            break;
        case 1:
            out += '"';
            append_escaped(out, std::get<1>(value));
            out += '"';
            break;
        case 2:
            append_number(out, std::get<2>(value));
            break;
        case 3:
            append_number(out, std::get<3>(value));
            break;
        case 4:
            append_number(out, std::get<4>(value));
            break;
        case 5:
            out += std::get<5>(value) ? "true" : "false";
            break;
    }
}

void write_all(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // A write may take only part of the text, so the loop continues from where it stopped. A
        // signal interruption is retried; any other error drops the rest of the line.
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere to report a broken log stream
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::int64_t now_micros() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

Filter Filter::error_only() {
    Filter f;
    // The empty target matches everything, and only Error reaches level 4.
    f.directives_.push_back({"", static_cast<int>(Level::Error)});
    return f;
}

Filter Filter::parse(std::string_view text,
                     std::vector<std::pair<std::string, std::string>>* errors) {
    Filter f;
    const auto fail = [&](std::string_view entry, std::string reason) {
        if (errors) errors->emplace_back(std::string(entry), std::move(reason));
    };
    std::size_t start = 0;
    // When no comma is left, start becomes size + 1 and ends the loop. Empty entries, as in
    // "info,,warn", are skipped without an error.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view entry = trim(text.substr(start, comma - start));
        start = comma + 1;
        if (entry.empty()) continue;

        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) {
            int level;
            // Level names are tried first, so a bare "info" sets the default level and is not
            // taken as a target. Another valid word enables that target from Trace up.
            if (parse_level(entry, level)) {
                f.directives_.push_back({"", level});
            } else if (valid_target(entry)) {
                f.directives_.push_back({std::string(entry), static_cast<int>(Level::Trace)});
            } else {
                fail(entry, "invalid target: only letters, digits and _ : - . are allowed");
            }
            continue;
        }
        const std::string_view target = trim(entry.substr(0, eq));
        // The split is at the first '=', so "app=info=x" leaves "info=x" as the level and is
        // rejected, as is the empty level in "app=".
        const std::string_view level_text = trim(entry.substr(eq + 1));
        if (target.empty()) {
            fail(entry, "missing target before `=`");
            continue;
        }
        if (!valid_target(target)) {
            fail(entry, "invalid target: only letters, digits and _ : - . are allowed");
            continue;
        }
        int level;
        if (!parse_level(level_text, level)) {
            fail(entry, "invalid level: expected one of trace, debug, info, warn, error, off");
            continue;
        }
        f.directives_.push_back({std::string(target), level});
    }
    // Covers empty text as well as text whose entries were all rejected.
    if (f.directives_.empty()) return error_only();
    return f;
}

// With "info,app=debug", a Debug event for "app::x" uses the longer match "app" and passes (1 >=
// 1), while one for "net" falls to the default and fails (1 < 2). A target that no directive
// matches is disabled, even for errors.
bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        // The most specific (longest) matching target decides; among equals the last one.
        if (target_matches(d.target, target) && (!best || d.target.size() >= best->target.size()))
            best = &d;
    }
    return best && best->level < kOff && static_cast<int>(level) >= best->level;
}

bool Callsite::refresh(std::uint32_t) const noexcept {
    auto& l = logger();
    std::lock_guard lock(l.mutex);
    // Read again under the lock instead of using the caller's value, so the cached generation
    // belongs to the filter consulted here. The mutex supplies the ordering, so relaxed is enough.
    const std::uint32_t generation = detail::filter_generation.load(std::memory_order_relaxed);
    const bool on = l.installed && l.filter.enabled(level_, target_);
    // Generation and answer share one word, so a reader gets a matching pair: generation 2 with
    // the event enabled is stored as 5, and 5 >> 1 gives 2 back.
    cache_.store((generation << 1) | (on ? 1u : 0u), std::memory_order_relaxed);
    return on;
}

std::string format_line(std::int64_t unix_micros, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields, bool color) {
    std::string out;
    out.reserve(96 + message.size() + fields.size() * 24);

    std::int64_t secs = unix_micros / 1000000;
    std::int64_t micros = unix_micros % 1000000;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 becomes second -1 and
    // microsecond 999999, not a negative fraction.
    if (micros < 0) {
        micros += 1000000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(micros));

    // Both tables are indexed by the Level value. The names are padded to five characters so that
    // the columns line up.
    static constexpr const char* kNames[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
    static constexpr const char* kColors[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m",
                                              "\x1b[31m"};
    const auto index = static_cast<std::size_t>(level);

    if (color) out += "\x1b[2m";
    out += stamp;
    if (color) out += "\x1b[0m";
    out += ' ';
    if (color) out += kColors[index];
    out += kNames[index];
    if (color) out += "\x1b[0m";
    out += ' ';
    if (color) out += "\x1b[2m";
    out += target;
    out += ':';
    if (color) out += "\x1b[0m";
    out += ' ';
    // The message is unquoted and field values follow it as name=value. Without colour a line ends
    // like " INFO app: started code=3".
    append_message(out, message);
    for (const auto& field : fields) {
        out += ' ';
        if (color) out += "\x1b[3m";
        out += field.name;
        if (color) out += "\x1b[0m\x1b[2m";
        out += '=';
        if (color) out += "\x1b[0m";
        append_value(out, field.value);
    }
    out += '\n';
    return out;
}

// Does not consult the filter; the macros do that through Callsite::enabled() first.
void emit(const Callsite& site, std::string_view message, std::initializer_list<Field> fields) {
    auto& l = logger();
    bool color;
    int fd;
    {
        // The copied settings cannot go stale after the unlock, because a second install is
        // refused.
        std::lock_guard lock(l.mutex);
        if (!l.installed) return;
        color = l.color;
        fd = l.fd;
    }
    const std::string line =
        format_line(now_micros(), site.level(), site.target(), message, fields, color);
    // Held for the whole write, so a line that needs several write calls is not mixed with another
    // thread's. The time was taken before this lock, so lines from different threads can appear
    // slightly out of time order.
    std::lock_guard lock(l.mutex);
    write_all(fd, line);
}

bool install(Config config) {
    auto& l = logger();
    std::lock_guard lock(l.mutex);
    // The first install wins; later calls leave the settings untouched.
    if (l.installed) return false;
    l.installed = true;
    l.filter = std::move(config.filter);
    l.color = config.color;
    l.fd = config.fd;
    // Makes call sites that cached "off" before the install ask again. The release pairs with the
    // acquire load in Callsite::enabled().
    detail::filter_generation.fetch_add(1, std::memory_order_release);
    return true;
}

bool install_from_env() {
    {
        // Checked early so that a refused call prints no complaints about filter entries. The
        // block must end before install(), which locks the same non-recursive mutex; install()
        // repeats the check in case another thread got there first.
        auto& l = logger();
        std::lock_guard lock(l.mutex);
        if (l.installed) return false;
    }
    const char* raw_filter = std::getenv("NUVREL_LOG");
    std::string_view filter_text = raw_filter ? raw_filter : "";
    if (!valid_utf8(filter_text)) filter_text = {};  // unreadable: as if unset

    std::vector<std::pair<std::string, std::string>> errors;
    Config config;
    config.filter = Filter::parse(filter_text, &errors);
    // Printed straight to stderr because the logger is not installed yet.
    for (const auto& [entry, reason] : errors)
        std::fprintf(stderr, "ignoring `%s`: %s\n", entry.c_str(), reason.c_str());
    std::fflush(stderr);

    const char* no_color = std::getenv("NO_COLOR");
    // Any non-empty NO_COLOR that is valid UTF-8 turns colour off, even "0". Unset, empty or
    // unreadable leaves it on.
    config.color = !(no_color && *no_color && valid_utf8(no_color));
    return install(std::move(config));
}

}  // namespace nuvrel_core::log
