/*
 * Checks which ports a PortDetector announces from terminal output, in what order and with which
 * framework label. A table of short texts fixes the matching rules; hand-written tests then cover
 * what depends on state: ports already reported, escape sequences, and output cut at awkward
 * places. The last test builds random announcement-like lines and compares the detector with
 * reference_ports, a direct scan with RE2 patterns. A detector remembers what it has seen, so a
 * check that needs a clean start makes its own. Texts that stop at a digit get a line end, because
 * digits at the end of a chunk are held back.
 */
#include "portforward/detector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvrel_core::portforward {
namespace {

struct Expected {
    std::uint16_t port;
    // std::nullopt is an expectation too: the port must come without a label. It does not mean
    // that the label goes unchecked.
    std::optional<std::string> label;
};

// The expected ports stand in the order of reporting and are compared index by index. An empty
// list means that the text must announce nothing.
struct Case {
    const char* name;
    std::string text;
    std::vector<Expected> ports;
};

// One fresh detector per row: what a single chunk of output announces.
const std::vector<Case>& cases() {
    // Several rows pin a limit. Ports from 1024 to 65535 count, so 1023 and 99999 give nothing. At
    // most five digits are read, so 300000 gives 30000. A digit outside ASCII still belongs to the
    // number, so 5173 followed by U+0663 gives nothing rather than 5173. In
    // order_by_pattern_then_position, 9001 stands first in the text but is reported last, because
    // the plain URL pattern comes before "listening on".
    static const std::vector<Case> table = {
        {"url_localhost",
         "  \xE2\x9E\x9C  Local:   http://localhost:5173/",
         {{5173, std::nullopt}}},
        {"vite_label_any_case",
         "VITE ready in 312 ms\n  Local:   http://localhost:5173/",
         {{5173, "Vite"}}},
        {"https_loopback_ip", "see https://127.0.0.1:8443/x", {{8443, std::nullopt}}},
        {"listening_on_port", "Listening on port 8080", {{8080, std::nullopt}}},
        {"listening_without_port_word", "LISTENING   ON\t9000", {{9000, std::nullopt}}},
        {"ready_on", "ready on HTTP://LOCALHOST:4321", {{4321, std::nullopt}}},
        {"started_on_any_address", "started server on 0.0.0.0:4000", {{4000, std::nullopt}}},
        {"started_without_server_word", "Started on localhost:4100", {{4100, std::nullopt}}},
        {"local_upper_case_url", "Local: HTTP://LOCALHOST:3000", {{3000, std::nullopt}}},
        {"url_pattern_is_case_sensitive", "HTTP://LOCALHOST:3000", {}},
        {"server_running_once", "Server running at http://127.0.0.1:8000/", {{8000, std::nullopt}}},
        {"dev_server_started",
         "Development server started on HTTPS://LOCALHOST:7000",
         {{7000, std::nullopt}}},
        {"port_80_ignored", "http://localhost:80", {}},
        {"port_443_ignored", "listening on 443", {}},
        {"port_1023_ignored_1024_kept",
         "http://localhost:1023 http://localhost:1024",
         {{1024, std::nullopt}}},
        {"above_65535", "http://localhost:99999", {}},
        {"max_port", "http://localhost:65535", {{65535, std::nullopt}}},
        {"first_five_digits", "http://localhost:300000", {{30000, std::nullopt}}},
        {"non_ascii_digit_spoils_match", "http://localhost:5173\xD9\xA3", {}},
        {"mixed_case_keyword", "LiStEnInG on port 8082", {{8082, std::nullopt}}},
        {"long_s_folds_to_s", "ready on http://localho\xC5\xBFt:4999", {{4999, std::nullopt}}},
        {"unicode_space", "listening\xC2\xA0on 8081", {{8081, std::nullopt}}},
        {"other_host_ignored", "http://example.com:8080", {}},
        {"order_by_pattern_then_position",
         "Listening on 9001, open http://localhost:3001 or http://localhost:3002",
         {{3001, std::nullopt}, {3002, std::nullopt}, {9001, std::nullopt}}},
        {"same_label_for_all",
         "express http://localhost:3001 http://localhost:3002",
         {{3001, "Express"}, {3002, "Express"}}},
        // Framework labels: the first pattern that matches anywhere in the text, also inside words.
        {"label_next", "next dev http://localhost:5000", {{5000, "Next.js"}}},
        {"label_next_js", "Next.js 14 http://localhost:5000", {{5000, "Next.js"}}},
        {"label_vite_in_word", "please invite http://localhost:5000", {{5000, "Vite"}}},
        {"label_nuxt", "NUXT http://localhost:5000", {{5000, "Nuxt"}}},
        {"label_django", "django http://localhost:5000", {{5000, "Django"}}},
        {"label_flask", "Flask http://localhost:5000", {{5000, "Flask"}}},
        {"label_rails", "rails s http://localhost:5000", {{5000, "Rails"}}},
        {"label_spring", "spring http://localhost:5000", {{5000, "Spring Boot"}}},
        {"label_express", "Express http://localhost:5000", {{5000, "Express"}}},
        {"label_fastapi", "FastAPI http://localhost:5000", {{5000, "FastAPI"}}},
        {"label_uvicorn", "Uvicorn running on http://127.0.0.1:5000", {{5000, "Uvicorn"}}},
        {"label_next_wins", "vite and next http://localhost:5000", {{5000, "Next.js"}}},
        {"label_order_not_position", "uvicorn django http://localhost:5000", {{5000, "Django"}}},
        {"nothing", "total 0\r\ndrwxr-xr-x 2 user user 4096 .\r\n", {}},
    };
    return table;
}

TEST(PortDetector, Table) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Many rows use port 5000. A detector shared between rows would report it for the first of
        // them only.
        PortDetector detector;
        // A line of output: digits that end a chunk wait for what follows them.
        std::vector<DetectedPort> got = detector.detect(c.text + "\r\n");
        // The size must be settled before the loop indexes c.ports with positions from got. A
        // mismatch here ends the whole test, so the rows after it are not run.
        ASSERT_EQ(got.size(), c.ports.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].port, c.ports[i].port);
            EXPECT_EQ(got[i].label, c.ports[i].label);
            EXPECT_EQ(got[i].host, "127.0.0.1");
            EXPECT_EQ(got[i].scheme, "http");
        }
    }
}

TEST(PortDetector, ReportsEachPortOncePerDetector) {
    PortDetector detector;
    auto first = detector.detect("Listening on port 8080\n");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].label, std::nullopt);
    // Later announcements of the same port, labelled or not, are not reported.
    EXPECT_TRUE(detector.detect("Express listening on port 8080\n").empty());
    // The slash ends the number, so this chunk needs no line end to be judged. It also matches a
    // different pattern from the first announcement: the memory is kept by port, not by wording.
    EXPECT_TRUE(detector.detect("http://localhost:8080/").empty());
    EXPECT_EQ(detector.reported_ports().count(8080), 1u);

    PortDetector other;  // another session's detector has its own memory
    EXPECT_EQ(other.detect("http://localhost:8080/").size(), 1u);
}

// Vite's banner as it reaches a terminal: colours around the name, the arrow and the port. What
// is reported, and with which label, must not depend on where the output was split.
TEST(PortDetector, ColouredBannerGivesOnePortWhereverItIsSplit) {
    const std::string banner =
        "\x1b[32m\x1b[1mVITE\x1b[22m v7.3.8\x1b[39m  \x1b[2mready in \x1b[0m\x1b[1m312\x1b[22m"
        "\x1b[2m\x1b[0m ms\x1b[22m\r\n\r\n  \x1b[32m\xE2\x9E\x9C\x1b[39m  \x1b[1mLocal\x1b[22m:   "
        "\x1b[36mhttp://127.0.0.1:\x1b[1m5199\x1b[22m/\x1b[39m\r\n  \x1b[32m\xE2\x9E\x9C\x1b[39m  "
        "\x1b[1mNetwork\x1b[22m\x1b[2m: use \x1b[22m\x1b[1m--host\x1b[22m\x1b[2m to "
        "expose\x1b[22m\r\n";
    const std::vector<DetectedPort> expected = {{5199, "127.0.0.1", "http", "Vite"}};
    {
        PortDetector detector;
        EXPECT_EQ(detector.detect(banner), expected);
    }
    // Both ends are included, so at 0 and at banner.size() one of the two chunks is empty. A cut
    // can also fall inside an escape, inside the three-byte arrow or inside the number: after "51"
    // the first call must stay silent and the second must report 5199.
    for (std::size_t at = 0; at <= banner.size(); ++at) {
        SCOPED_TRACE(at);
        PortDetector detector;
        auto got = detector.detect(banner.substr(0, at));
        auto rest = detector.detect(banner.substr(at));
        // Only the joined result is compared, since the cut decides which of the two calls reports
        // the port.
        got.insert(got.end(), rest.begin(), rest.end());
        ASSERT_EQ(got, expected);
    }
    PortDetector bytewise;
    std::vector<DetectedPort> got;
    for (char c : banner) {
        // The hardest split: each escape, UTF-8 character and number arrives one byte at a time,
        // so everything has to be carried over between calls.
        auto found = bytewise.detect(std::string_view(&c, 1));
        got.insert(got.end(), found.begin(), found.end());
    }
    EXPECT_EQ(got, expected);
}

TEST(PortDetector, EscapeSequencesAreNotText) {
    struct Split {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::uint16_t> ports;
    };
    // Two rows show why text is held back. "3300" is a valid port by itself, but the next chunk
    // makes it 33005, so reporting early would announce the wrong one. In the split escape, "80"
    // and "80" are joined to 8080 once the colour code between them is dropped. In the hyperlink
    // rows, the address inside the escape must not be reported; only the visible text counts.
    const Split cases[] = {
        {"title, hyperlink and charset",
         {"\x1b]0;dev\x07\x1b(B\x1b]8;;http://localhost:1111/\x1b\\Listening on port 8080"
          "\x1b]8;;\x1b\\\r\n"},
         {8080}},
        {"a link's address is not shown text", {"\x1b]8;;http://localhost:4444/\x07x\n"}, {}},
        {"digits that end a chunk wait", {"http://localhost:3300", "5/\n"}, {33005}},
        {"an escape split in its parameters", {"Listening on port 80\x1b[3", "8m80\r\n"}, {8080}},
        {"a long line without an end is let go",
         {"http://localhost:", std::string(5000, 'x'), "4000/\n"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortDetector detector;
        std::vector<std::uint16_t> got;
        for (const auto& chunk : c.chunks)
            for (const auto& p : detector.detect(chunk))
                got.push_back(p.port);
        EXPECT_EQ(got, c.ports);
    }
}

// The label is taken from the port's line and the lines just before it, never from output long
// before or after, so one big chunk and many small ones agree.
TEST(PortDetector, LabelComesFromTheLinesBeforeThePort) {
    PortDetector detector;
    std::string early = "vite\n";
    // Eight lines put "vite" nine lines above the port's line, which must be too far to label it.
    // In the second chunk, "express" comes after the port and must not label it either.
    for (int i = 0; i < 8; ++i)
        early += "line\n";
    EXPECT_TRUE(detector.detect(early).empty());
    auto found = detector.detect("http://localhost:3001/\nexpress\n");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].label, std::nullopt);

    // The lines just before a chunk's end are kept however many lines came before them.
    std::string flood;
    // These lines come to 5000 bytes in the same chunk as the banner. The name still has to be
    // remembered, as it stands only two lines before the port in the next chunk.
    for (int i = 0; i < 1000; ++i)
        flood += "line\n";
    detector.detect(flood + "  VITE v5.4.2  ready in 212 ms\n\n");
    found = detector.detect("  Local:   http://localhost:5173/\n");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].label, "Vite");
}

}  // namespace
}  // namespace nuvrel_core::portforward

#include <random>

#include <re2/re2.h>

namespace nuvrel_core::portforward {
namespace {

// The plain reading of the rules: every pattern scanned over the whole text
// with the regex engine, no shortcuts. The detector must agree with it.
std::vector<std::uint16_t> reference_ports(std::string_view text) {
    // Spelled out because \s in RE2 covers ASCII white space only, while the detector also accepts
    // characters such as U+00A0.
    static const std::string space =
        R"([\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";
    static const std::string host = R"((?:localhost|127\.0\.0\.1))";
    // \p{Nd} takes decimal digits of any script, so a foreign digit becomes part of the capture
    // and can be rejected below. With [0-9], "5173" followed by U+0663 would match as 5173.
    static const std::string port = R"((\p{Nd}{1,5}))";
    // The order of this list is the order of the result. The first pattern alone has no (?i), so
    // an upper-case URL counts only behind one of the phrases. In the others, case folding also
    // lets U+017F stand for "s".
    static const std::vector<std::string> sources = {
        "https?://" + host + ":" + port,
        "(?i)listening" + space + "+on" + space + "+(?:port" + space + "+)?" + port,
        "(?i)ready" + space + "+on" + space + "+https?://" + host + ":" + port,
        "(?i)started" + space + "+(?:server" + space + "+)?on" + space +
            R"(+(?:0\.0\.0\.0|localhost|127\.0\.0\.1):)" + port,
        "(?i)local:" + space + "+https?://" + host + ":" + port,
        "(?i)(?:dev(?:elopment)?" + space + "+)?server" + space + "+(?:started|running)" + space +
            "+(?:at|on)" + space + "+https?://" + host + ":" + port,
    };
    // RE2 objects cannot be copied, hence the pointers. They are compiled once, as the generated
    // test calls this function 20000 times.
    static const std::vector<std::unique_ptr<RE2>> patterns = [] {
        std::vector<std::unique_ptr<RE2>> out;
        for (const auto& s : sources)
            out.push_back(std::make_unique<RE2>(s));
        return out;
    }();
    std::vector<std::uint16_t> ports;
    for (const auto& re : patterns) {
        // Each pattern starts again from the beginning of the text. FindAndConsume moves input
        // past each match, so the matches of one pattern never overlap.
        re2::StringPiece input(text.data(), text.size());
        std::string digits;
        while (RE2::FindAndConsume(&input, *re, &digits)) {
            // This must come before std::stoul, which throws if the capture starts with a foreign
            // digit and would otherwise stop at one in the middle. What passes is one to five
            // ASCII digits, at most 99999, so the conversion cannot overflow.
            if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
            unsigned long value = std::stoul(digits);
            if (value > 65535 || value < 1024) continue;
            // The first find keeps its place, whichever pattern repeats it. The range check above
            // ensures that the cast loses nothing.
            if (std::find(ports.begin(), ports.end(), value) == ports.end())
                ports.push_back(static_cast<std::uint16_t>(value));
        }
    }
    return ports;
}

TEST(PortDetector, AgreesWithAPlainScanOnGeneratedText) {
    // Announcement-shaped segments with their parts varied, between noise.
    const std::vector<std::string> lead = {"",
                                           "listening on ",
                                           "LISTENING\ton port ",
                                           "Listening on\xC2\xA0",
                                           "li\xC5\xBFtening on ",
                                           "ready on ",
                                           "READY  on ",
                                           "started server on ",
                                           "Started on ",
                                           "\xC5\xBFtarted on ",
                                           "Local: ",
                                           "local:\t",
                                           "dev server running at ",
                                           "Development server started on ",
                                           "server running on ",
                                           "\xC5\xBF"
                                           "erver running at ",
                                           "on ",
                                           "server "};
    // The last two are near misses: they must not pass for a URL scheme, though the words before
    // them may look like an announcement.
    const std::vector<std::string> scheme = {"",        "http://", "https://",
                                             "HTTP://", "htp://",  "ttp://"};
    const std::vector<std::string> host = {
        "localhost", "LOCALHOST", "127.0.0.1", "0.0.0.0", "localho\xC5\xBFt", "example.com", ""};
    // The literals with \xA3 are split because a hex escape takes in all hex digits that follow
    // it: "\xA3000" would be read as one escape.
    const std::vector<std::string> port = {"3000",
                                           "5173",
                                           "80",
                                           "1023",
                                           "1024",
                                           "65535",
                                           "65536",
                                           "300000",
                                           "\xD9\xA3"
                                           "000",
                                           "30\xD9\xA3",
                                           "8080",
                                           ""};
    const std::vector<std::string> noise = {"", " ", "\r\n", "x", "\xEC\x95\x88", "http", ":"};
    // A fixed seed repeats the same texts on each run of one build. The order of the draws within
    // the expression below is up to the compiler, so another build may see other texts; the
    // comparison holds for any text.
    std::mt19937 random(12345);
    // The list must not be empty, or size() - 1 would wrap around to a huge index.
    auto any = [&](const std::vector<std::string>& v) -> const std::string& {
        return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(random)];
    };
    std::uniform_int_distribution<int> segments(1, 4);
    std::uniform_int_distribution<int> coin(0, 3);
    int with_ports = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = segments(random); n > 0; --n) {
            text += any(noise) + any(lead) + any(scheme) + any(host) +
                    (coin(random) != 0 ? ":" : "") + any(port) + any(noise);
        }
        text += "\n";  // the whole line: digits at a chunk's end wait for the next chunk
        PortDetector detector;
        std::vector<std::uint16_t> got;
        for (const auto& p : detector.detect(text))
            got.push_back(p.port);
        ASSERT_EQ(got, reference_ports(text)) << text;
        with_ports += !got.empty();
    }
    // Without this, the test could pass with both sides finding nothing. More than one text in ten
    // has to announce a port.
    EXPECT_GT(with_ports, 2000);  // the corpus does announce ports
}

}  // namespace
}  // namespace nuvrel_core::portforward
