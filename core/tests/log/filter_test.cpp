/*
 * Tests the log filter directly, without starting a program or writing a log. A table of cases
 * parses one filter text each and asks whether an event of a given level and target would pass. A
 * separate test looks at the error list that parsing can fill in, and confirms that the valid
 * entries around the bad ones still work.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using nuvrel_core::log::Filter;
using nuvrel_core::log::Level;

// One row of the table: the filter text, the event's level and target, and the expected decision.
struct FilterCase {
    const char* filter;
    Level level;
    const char* target;
    bool enabled;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// FilterCase. Without it, a failing case would be shown as raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << '`' << c.filter << "` " << c.target << " level " << static_cast<int>(c.level);
}

class FilterDecision : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterDecision, MatchesDirectives) {
    const auto& c = GetParam();
    // No error list is passed here, so bad entries such as "a=loud" are skipped without a trace
    // and only the decision is checked.
    const Filter filter = Filter::parse(c.filter);
    EXPECT_EQ(filter.enabled(c.level, c.target), c.enabled)
        << "filter `" << c.filter << "` target " << c.target;
}

// Where several directives cover a target, the longest matching path decides. For
// nuvrel_core::ssh::auth both nuvrel_core=debug and nuvrel_core::ssh=error match, and the second
// one turns a warning away. A path matches only at a "::" boundary, so nuvrel_core::app does not
// cover nuvrel_core::apps.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterDecision,
    testing::Values(
        // Nothing usable: error only.
        FilterCase{"", Level::Error, "nuvrel_core::app", true},
        FilterCase{"", Level::Warn, "nuvrel_core::app", false},
        FilterCase{" , ,", Level::Warn, "x", false}, FilterCase{"a=loud", Level::Warn, "a", false},
        FilterCase{"a=loud", Level::Error, "a", true},
        // A bare level applies to every target.
        FilterCase{"info", Level::Info, "anything::at::all", true},
        FilterCase{"info", Level::Debug, "anything", false},
        FilterCase{"WARN", Level::Warn, "x", true},
        // target=level covers the module path and its children only.
        FilterCase{"nuvrel_core=debug", Level::Debug, "nuvrel_core::session::actor", true},
        FilterCase{"nuvrel_core=debug", Level::Trace, "nuvrel_core::session::actor", false},
        FilterCase{"nuvrel_core=debug", Level::Error, "other", false},
        FilterCase{"nuvrel_core::app=info", Level::Info, "nuvrel_core::apps", false},
        FilterCase{"nuvrel_core::app=info", Level::Info, "nuvrel_core::app", true},
        // A bare target enables all its levels.
        FilterCase{"nuvrel_core::mcp", Level::Trace, "nuvrel_core::mcp::client", true},
        // The most specific directive wins, in either order.
        FilterCase{"nuvrel_core=debug,nuvrel_core::ssh=error", Level::Warn,
                   "nuvrel_core::ssh::auth", false},
        FilterCase{"nuvrel_core::ssh=error,nuvrel_core=debug", Level::Warn,
                   "nuvrel_core::ssh::auth", false},
        FilterCase{"nuvrel_core::ssh=error,nuvrel_core=debug", Level::Debug, "nuvrel_core::app",
                   true},
        FilterCase{"warn,nuvrel_core::app=trace", Level::Trace, "nuvrel_core::app::bus", true},
        FilterCase{"warn,nuvrel_core::app=trace", Level::Info, "nuvrel_core::session", false},
        // off silences, also below a broader directive.
        FilterCase{"off", Level::Error, "x", false},
        FilterCase{"debug,nuvrel_core::mcp=off", Level::Error, "nuvrel_core::mcp::relay", false},
        FilterCase{"debug,nuvrel_core::mcp=off", Level::Error, "nuvrel_core::app", true},
        // A bad entry is skipped, the good ones still apply.
        FilterCase{"nuvrel_core=info,bad target", Level::Info, "nuvrel_core::x", true},
        FilterCase{" nuvrel_core = info ", Level::Info, "nuvrel_core::x", true}));

TEST(FilterParse, ReportsEachBadEntryWithItsText) {
    std::vector<std::pair<std::string, std::string>> errors;
    // Of the six entries, four are bad: an unknown level, an empty target, a target with a space
    // and a second equals sign. They are reported in input order, and "info" and "ok=trace" remain
    // as the two directives.
    const Filter filter = Filter::parse("info,x=loud,=debug,a b,y=warn=error,ok=trace", &errors);
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].first, "x=loud");
    EXPECT_EQ(errors[1].first, "=debug");
    EXPECT_EQ(errors[2].first, "a b");
    EXPECT_EQ(errors[3].first, "y=warn=error");
    for (const auto& e : errors)
        EXPECT_FALSE(e.second.empty());
    EXPECT_EQ(filter.directives().size(), 2u);
    // Trace passes only through ok=trace, since the bare info level alone would refuse it.
    EXPECT_TRUE(filter.enabled(Level::Trace, "ok::z"));
}

}  // namespace
