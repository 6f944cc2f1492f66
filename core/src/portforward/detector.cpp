#include "portforward/detector.hpp"

#include <re2/re2.h>
#include <re2/set.h>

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
    // All port patterns in one automaton: most chunks announce nothing and are
    // rejected in a single pass instead of six.
    std::unique_ptr<RE2::Set> any_port;
    bool any_port_ok = false;

    CompiledPatterns() {
        const RE2::Options options = pattern_options();
        any_port = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
        for (std::string_view p : kPortPatterns) {
            std::string translated = unicode_classes(p);
            ports.push_back(std::make_unique<RE2>(translated, options));
            any_port->Add(translated, nullptr);
        }
        any_port_ok = any_port->Compile();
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

std::optional<std::string> framework_label(const CompiledPatterns& compiled, std::string_view text) {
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

bool has_long_s(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while ((p = static_cast<const char*>(std::memchr(p, '\xC5', static_cast<std::size_t>(end - p)))) != nullptr) {
        if (++p < end && *p == '\xBF') return true;
    }
    return false;
}

// Every port pattern needs "localhost" or "listening" (in any case),
// "127.0.0.1" or "0.0.0.0". Most output has none of them and skips the
// automaton, which costs several times more per byte. The only non-ASCII
// character that folds onto a letter of those words is U+017F (long s, "s");
// text holding it goes to the automaton as well.
// `word` (lower-case ASCII letters) at `p`, in any case.
bool letters_at(const char* p, std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        if ((static_cast<unsigned char>(p[i]) | 0x20) != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
}

// "localhost" or "listening" in any case: both begin with an l.
bool has_keyword_after(char first, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while ((p = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(end - p)))) != nullptr) {
        if (end - p >= 9 && (letters_at(p + 1, "ocalhost") || letters_at(p + 1, "istening"))) return true;
        ++p;
    }
    return false;
}

bool may_announce_port(std::string_view text) {
    return contains(text, ".0.0.") || has_long_s(text) || has_keyword_after('l', text) ||
           has_keyword_after('L', text);
}

}  // namespace

std::vector<DetectedPort> PortDetector::detect(std::string_view text) {
    std::vector<DetectedPort> found;
    if (!may_announce_port(text)) return found;
    const CompiledPatterns& compiled = patterns();

    std::array<bool, kPortPatterns.size()> candidate{};
    if (compiled.any_port_ok) {
        std::vector<int> hits;
        RE2::Set::ErrorInfo error{};
        if (!compiled.any_port->Match(text, &hits, &error)) {
            if (error.kind == RE2::Set::kNoError) return found;
            candidate.fill(true);  // the automaton gave up; try each pattern
        }
        for (int hit : hits) candidate[static_cast<std::size_t>(hit)] = true;
    } else {
        candidate.fill(true);
    }

    std::optional<std::optional<std::string>> label;  // computed once, on the first new port
    for (std::size_t i = 0; i < compiled.ports.size(); ++i) {
        if (!candidate[i]) continue;
        re2::StringPiece input(text.data(), text.size());
        re2::StringPiece digits;
        while (RE2::FindAndConsume(&input, *compiled.ports[i], &digits)) {
            std::optional<std::uint16_t> port = parse_port(std::string_view(digits.data(), digits.size()));
            if (!port || *port < 1024) continue;
            if (!reported_ports_.insert(*port).second) continue;
            if (!label) label = framework_label(compiled, text);
            found.push_back(DetectedPort{*port, "127.0.0.1", "http", *label});
        }
    }
    return found;
}

}  // namespace nuvrel_core::portforward
