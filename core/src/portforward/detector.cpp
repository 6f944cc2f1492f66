#include "portforward/detector.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace nuvrel_core::portforward {
namespace {

// The patterns are written with Unicode-aware \d and \s. RE2's own \d and \s are
// ASCII only, so they are spelled out as the Unicode classes before compiling;
// this keeps e.g. "localhost:5173\u0663" a non-match instead of port 5173.
constexpr std::string_view kUnicodeSpace =
    R"([\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";
constexpr std::string_view kUnicodeDigit = R"(\p{Nd})";

std::string unicode_classes(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() * 2);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            char next = pattern[i + 1];
            if (next == 's') {
                out += kUnicodeSpace;
                ++i;
                continue;
            }
            if (next == 'd') {
                out += kUnicodeDigit;
                ++i;
                continue;
            }
            out += pattern[i];
            out += next;
            ++i;
            continue;
        }
        out += pattern[i];
    }
    return out;
}

constexpr std::array<std::string_view, 6> kPortPatterns = {
    R"(https?://(?:localhost|127\.0\.0\.1):(\d{1,5}))",
    R"((?i)listening\s+on\s+(?:port\s+)?(\d{1,5}))",
    R"((?i)ready\s+on\s+https?://(?:localhost|127\.0\.0\.1):(\d{1,5}))",
    R"((?i)started\s+(?:server\s+)?on\s+(?:0\.0\.0\.0|localhost|127\.0\.0\.1):(\d{1,5}))",
    R"((?i)local:\s+https?://(?:localhost|127\.0\.0\.1):(\d{1,5}))",
    R"((?i)(?:dev(?:elopment)?\s+)?server\s+(?:started|running)\s+(?:at|on)\s+https?://(?:localhost|127\.0\.0\.1):(\d{1,5}))",
};

struct FrameworkPattern {
    std::string_view pattern;
    std::string_view label;
};

constexpr std::array<FrameworkPattern, 10> kFrameworkPatterns = {{
    {R"((?i)next(?:\.?js)?)", "Next.js"},
    {R"((?i)vite)", "Vite"},
    {R"((?i)nuxt)", "Nuxt"},
    {R"((?i)django)", "Django"},
    {R"((?i)flask)", "Flask"},
    {R"((?i)rails)", "Rails"},
    {R"((?i)spring)", "Spring Boot"},
    {R"((?i)express)", "Express"},
    {R"((?i)fastapi)", "FastAPI"},
    {R"((?i)uvicorn)", "Uvicorn"},
}};

RE2::Options pattern_options() {
    RE2::Options options;
    options.set_log_errors(false);
    return options;
}

struct CompiledPatterns {
    std::vector<std::unique_ptr<RE2>> ports;
    std::vector<std::unique_ptr<RE2>> frameworks;

    CompiledPatterns() {
        const RE2::Options options = pattern_options();
        for (std::string_view p : kPortPatterns) {
            std::string translated = unicode_classes(p);
            ports.push_back(std::make_unique<RE2>(translated, options));
        }
        for (const FrameworkPattern& f : kFrameworkPatterns) {
            frameworks.push_back(std::make_unique<RE2>(std::string(f.pattern), options));
        }
    }
};

const CompiledPatterns& patterns() {
    static const CompiledPatterns compiled;  // thread-safe one-time initialisation
    return compiled;
}

// The capture is up to five Unicode digits; only plain ASCII digits up to
// 65535 name a port.
std::optional<std::uint16_t> parse_port(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<std::string> framework_label(const CompiledPatterns& compiled,
                                           std::string_view text) {
    for (std::size_t i = 0; i < compiled.frameworks.size(); ++i) {
        if (RE2::PartialMatch(text, *compiled.frameworks[i])) {
            return std::string(kFrameworkPatterns[i].label);
        }
    }
    return std::nullopt;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// U+017F (long s) is the one non-ASCII character that case-folds onto a
// letter of the patterns' words ("s"); text holding it skips the word checks.
bool has_long_s(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while ((p = static_cast<const char*>(
                std::memchr(p, '\xC5', static_cast<std::size_t>(end - p)))) != nullptr) {
        if (++p < end && *p == '\xBF') return true;
    }
    return false;
}

// `word` (lower-case ASCII) at `p`, ASCII letters in any case. Other bytes may
// give false hits, which only cost a regex run.
bool word_at(const char* p, std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        if ((static_cast<unsigned char>(p[i]) | 0x20) != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

bool contains_word_after(char first, std::string_view text, std::string_view word) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while ((p = static_cast<const char*>(
                std::memchr(p, first, static_cast<std::size_t>(end - p)))) != nullptr) {
        if (static_cast<std::size_t>(end - p) >= word.size() && word_at(p, word)) return true;
        ++p;
    }
    return false;
}

// `word` (lower-case ASCII letters first) anywhere, in any case.
bool contains_word(std::string_view text, std::string_view word) {
    return contains_word_after(word[0], text, word) ||
           contains_word_after(static_cast<char>(word[0] - 'a' + 'A'), text, word);
}

// Every port pattern needs "localhost" or "listening" (in any case),
// "127.0.0.1" or "0.0.0.0". Most output has none of them and is rejected
// without running the regular expressions, which cost several times more.
bool may_announce_port(std::string_view text, bool long_s) {
    return long_s || contains(text, ".0.0.") || contains_word(text, "localhost") ||
           contains_word(text, "listening");
}

// A word each case-insensitive pattern cannot match without.
constexpr std::array<std::string_view, 6> kRequiredWord = {"",        "listening", "ready",
                                                           "started", "local:",    "server"};

// Pattern 1 ("https?://(?:localhost|127\.0\.0\.1):..."): its matches begin at
// "http" or "https" before a "://", so it is tried anchored at those places
// only, left to right and without overlap, as a full scan would find them.
template <class OnDigits>
void for_each_url_match(const RE2& re, std::string_view text, OnDigits on_digits) {
    const re2::StringPiece whole(text.data(), text.size());
    std::size_t from = 0;
    while (from < text.size()) {
        const void* hit = ::memmem(text.data() + from, text.size() - from, "://", 3);
        if (hit == nullptr) return;
        const std::size_t colon =
            static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        std::size_t start;
        if (colon >= from + 5 && text.substr(colon - 5, 5) == "https") {
            start = colon - 5;
        } else if (colon >= from + 4 && text.substr(colon - 4, 4) == "http") {
            start = colon - 4;
        } else {
            from = colon + 3;
            continue;
        }
        re2::StringPiece groups[2];
        if (re.Match(whole, start, text.size(), RE2::ANCHOR_START, groups, 2)) {
            on_digits(std::string_view(groups[1].data(), groups[1].size()));
            from = static_cast<std::size_t>(groups[0].data() + groups[0].size() - text.data());
        } else {
            from = colon + 3;
        }
    }
}
// Lines before a port's own that can name its framework ("VITE v5 ready" comes
// two lines before "Local:"; a server started after another in the same shell
// is not named by the other's banner), and the most of a line that is kept.
constexpr std::size_t kLabelLines = 3;
constexpr std::size_t kMaxLineBytes = 4096;

// The label of a port announced at `at`: its line and the kLabelLines lines
// before it, the remembered ones where the text has fewer.
std::optional<std::string> label_at(const CompiledPatterns& compiled,
                                    const std::deque<std::string>& ended_lines,
                                    std::string_view text, std::size_t at) {
    std::size_t line_end = text.find('\n', at);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::size_t start = text.rfind('\n', at);
    std::size_t lines_in_text = 0;
    while (start != std::string_view::npos && lines_in_text < kLabelLines) {
        ++lines_in_text;
        start = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
    }
    std::string context;
    if (start == std::string_view::npos) {
        const std::size_t wanted = kLabelLines - lines_in_text;
        const std::size_t skip = ended_lines.size() > wanted ? ended_lines.size() - wanted : 0;
        for (std::size_t i = skip; i < ended_lines.size(); ++i) {
            context += ended_lines[i];
            context += '\n';
        }
        start = 0;
    } else {
        start += 1;
    }
    context.append(text.substr(start, line_end - start));
    return framework_label(compiled, context);
}

}  // namespace

std::vector<DetectedPort> PortDetector::detect(std::string_view chunk) {
    std::string text = open_line_ + strip_.feed(chunk);
    std::vector<DetectedPort> found;
    const bool long_s = has_long_s(text);
    if (may_announce_port(text, long_s)) scan(text, long_s, found);
    remember_lines(text);
    return found;
}

void PortDetector::scan(std::string_view text, bool long_s, std::vector<DetectedPort>& found) {
    const CompiledPatterns& compiled = patterns();
    auto take = [&](std::string_view digits) {
        const auto end = static_cast<std::size_t>(digits.data() - text.data()) + digits.size();
        if (end == text.size()) return;  // the number may go on in the next chunk
        std::optional<std::uint16_t> port = parse_port(digits);
        if (!port || *port < 1024) return;
        if (!reported_ports_.insert(*port).second) return;
        found.push_back(
            DetectedPort{*port, "127.0.0.1", "http", label_at(compiled, ended_lines_, text, end)});
    };
    for (std::size_t i = 0; i < compiled.ports.size(); ++i) {
        if (i == 0) {
            for_each_url_match(*compiled.ports[0], text, take);
            continue;
        }
        const bool folds_s = kRequiredWord[i].find('s') != std::string_view::npos;
        if (!(long_s && folds_s) && !contains_word(text, kRequiredWord[i])) continue;
        re2::StringPiece input(text.data(), text.size());
        re2::StringPiece digits;
        while (RE2::FindAndConsume(&input, *compiled.ports[i], &digits)) {
            take(std::string_view(digits.data(), digits.size()));
        }
    }
}

void PortDetector::remember_lines(std::string_view text) {
    const std::size_t last_end = text.rfind('\n');
    if (last_end != std::string_view::npos) {
        // Only the last few lines are kept: start at the first of them, not at every line.
        std::size_t first = last_end + 1;
        for (std::size_t kept = 0; kept < kLabelLines && first > 0; ++kept) {
            // `first - 1` ends the line before `first`; the newline before that starts it.
            const std::size_t before =
                first >= 2 ? text.rfind('\n', first - 2) : std::string_view::npos;
            first = before == std::string_view::npos ? 0 : before + 1;
        }
        for (std::size_t start = first; start <= last_end;) {
            const std::size_t end = text.find('\n', start);
            ended_lines_.emplace_back(text.substr(start, std::min(end - start, kMaxLineBytes)));
            if (ended_lines_.size() > kLabelLines) ended_lines_.pop_front();
            start = end + 1;
        }
    }
    std::string_view open = last_end == std::string_view::npos ? text : text.substr(last_end + 1);
    // A line without an end for this long is no announcement in progress.
    if (open.size() > kMaxLineBytes) open = open.substr(open.size() - kMaxLineBytes);
    open_line_.assign(open);
}

}  // namespace nuvrel_core::portforward
