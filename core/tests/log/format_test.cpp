/*
 * Pins the exact text format_line builds from a fixed time, level, target, message and typed
 * fields, so a change in spacing, quoting or escaping fails a comparison. The last argument turns
 * terminal colour codes on. Each case builds its own line and shares nothing with the others but
 * the fixed time.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace log = nuvrel_core::log;

// 2026-12-15T03:04:05.000042Z
constexpr std::int64_t kTime = 1797303845LL * 1000000 + 42;

TEST(FormatLine, PlainLayoutWithTypedFields) {
    const std::string id = "s-1";
    const std::string line = log::format_line(
        kTime, log::Level::Warn, "nuvrel_core::session::actor", "재연결 시도",
        {log::session_id(id), {"attempt", 2u}, {"delta", -3}, {"ratio", 0.25}, {"ok", false}},
        false);
    // Level names are right-aligned to five columns, hence two spaces before WARN here and one
    // before ERROR below.
    EXPECT_EQ(line,
              "2026-12-15T03:04:05.000042Z  WARN nuvrel_core::session::actor: 재연결 시도 "
              "session_id=\"s-1\" attempt=2 delta=-3 ratio=0.25 ok=false\n");
}

TEST(FormatLine, EveryEventStaysOnOneLine) {
    const std::string line = log::format_line(kTime, log::Level::Error, "t", "첫 줄\n둘째 줄",
                                              {{"path", "a\"b\\c\nd\x01"}}, false);
    EXPECT_EQ(
        line,
        "2026-12-15T03:04:05.000042Z ERROR t: 첫 줄\\n둘째 줄 path=\"a\\\"b\\\\c\\nd\\u{01}\"\n");
}

TEST(FormatLine, ColourWrapsTimeLevelTargetAndFieldNames) {
    const std::string line = log::format_line(kTime, log::Level::Info, "t", "m", {{"k", 1}}, true);
    EXPECT_EQ(line,
              "\x1b[2m2026-12-15T03:04:05.000042Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mt:\x1b[0m m "
              "\x1b[3mk\x1b[0m\x1b[2m=\x1b[0m1\n");
}

TEST(FormatLine, OwnedStringFieldOutlivesItsSource) {
    const std::string line = log::format_line(kTime, log::Level::Debug, "t", "m",
                                              {{"name", std::string("temporary")}}, false);
    EXPECT_NE(line.find("name=\"temporary\""), std::string::npos);
}

}  // namespace
