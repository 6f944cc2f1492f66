#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "policy/capability_names.hpp"
#include "policy/engine.hpp"
#include "policy/host_pattern.hpp"

namespace nuvrel_core::policy {
namespace {

using Kind = Capability::Kind;
constexpr auto Allow = PolicyDecision::Allow;
constexpr auto Deny = PolicyDecision::Deny;
constexpr auto Ask = PolicyDecision::Ask;

TEST(CapabilityNames, AcceptedSpellingsAndNothingElse) {
    struct Case {
        std::string name;
        std::optional<Capability> expected;
    };
    const Case cases[] = {
        {"screen.capture", Kind::ScreenCapture},
        {"screen_capture", Kind::ScreenCapture},
        {"screenshot", Kind::ScreenCapture},
        {"file.upload", Kind::FileUpload},
        {"file_upload", Kind::FileUpload},
        {"upload", Kind::FileUpload},
        {"browser.open", Kind::BrowserOpen},
        {"browser_open", Kind::BrowserOpen},
        {"open_browser", Kind::BrowserOpen},
        {"clipboard.read", Kind::ClipboardRead},
        {"clipboard_read", Kind::ClipboardRead},
        {"clipboard.write", Kind::ClipboardWrite},
        {"clipboard_write", Kind::ClipboardWrite},
        {"notify.show", Kind::NotifyShow},
        {"notify_show", Kind::NotifyShow},
        {"notify", Kind::NotifyShow},
        {"tool.call:run_tests", Capability::tool_call("run_tests")},
        {"tool.call:", Capability::tool_call("")},
        {"tool.call:a:b::c", Capability::tool_call("a:b::c")},      // colons stay in the name
        {"tool.call: spaced ", Capability::tool_call(" spaced ")},  // copied unchanged
        {"tool.call:screenshot", Capability::tool_call("screenshot")},
        // Case, blanks, hyphens and other short forms are not names.
        {"Screenshot", std::nullopt},
        {"SCREEN_CAPTURE", std::nullopt},
        {" notify", std::nullopt},
        {"notify ", std::nullopt},
        {"screen-capture", std::nullopt},
        {"clipboard-read", std::nullopt},
        {"tool-call:x", std::nullopt},
        {"tool_call:x", std::nullopt},
        {"tool.call", std::nullopt},
        {"Tool.call:x", std::nullopt},
        {"clipboard", std::nullopt},
        {"browser", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_capability(c.name);
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << '"' << c.name << '"';
        if (got && c.expected) {
            EXPECT_EQ(*got, *c.expected) << c.name;
            EXPECT_EQ(got->tool_name, c.expected->tool_name) << c.name;
        }
    }
}

TEST(HostPatterns, Table) {
    struct Case {
        std::string pattern, host;
        bool matches;
    };
    const Case cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "anything.example", true},
        {"*.example.org", "example.org", true},
        {"*.example.org", "a.example.org", true},
        {"*.example.org", "a.b.example.org", true},
        {"*.example.org", ".example.org", true},
        {"*.example.org", "badexample.org", false},    // no dot before the domain
        {"*.example.org", "example.org.evil", false},  // more text after it
        {"*.example.org", "A.EXAMPLE.ORG", false},     // case-sensitive
        {"*.example.org", "", false},
        {"*.", "", true},  // empty domain: the empty host and anything ending in "."
        {"*.", "x.", true},
        {"*.", "x", false},
        {"host", "host", true},
        {"host", "Host", false},
        {"host", "host ", false},
        {"**", "**", true},  // literal forms
        {"**", "a", false},
        {"*x", "ax", false},
        {"*x", "*x", true},
        {"a*b", "axb", false},
        {"a*b", "a*b", true},
        {"*.", "*.", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_pattern_matches(c.pattern, c.host), c.matches)
            << '"' << c.pattern << "\" vs \"" << c.host << '"';
}

TEST(PolicyEngine, RulesFromLastToFirstThenDefault) {
    const Capability shot(Kind::ScreenCapture);
    struct Case {
        std::vector<PolicyRule> rules;
        std::string host;
        Capability capability;
        PolicyDecision expected;
    };
    const Case cases[] = {
        {{}, "h", shot, Ask},
        {{{"*", shot, Deny}, {"*", shot, Allow}}, "any", shot, Allow},
        {{{"*", shot, Allow}, {"*", shot, Deny}}, "any", shot, Deny},
        {{{"*", shot, Allow}, {"*", shot, Deny}}, "", shot, Deny},
        // A later rule that does not apply leaves the earlier one in charge.
        {{{"*", shot, Allow}, {"other", shot, Deny}}, "h", shot, Allow},
        {{{"*", shot, Allow}, {"*", Kind::FileUpload, Deny}}, "h", shot, Allow},
        {{{"*.corp", shot, Deny}}, "build.corp", shot, Deny},
        {{{"*.corp", shot, Deny}}, "corp.other", shot, Ask},
        {{{"*", Capability::tool_call("a"), Allow}}, "h", Capability::tool_call("a"), Allow},
        {{{"*", Capability::tool_call("a"), Allow}}, "h", Capability::tool_call("b"), Ask},
        {{{"", shot, Allow}}, "", shot, Allow},
        {{{"", shot, Allow}}, "h", shot, Ask},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        PolicyEngine engine(c.rules, Ask);
        EXPECT_EQ(engine.evaluate("s", c.host, c.capability), c.expected) << "case " << i;
    }
    EXPECT_EQ(PolicyEngine({}, Deny).evaluate("s", "h", shot), Deny);
}

TEST(PolicyEngine, GrantsCoverOneSessionAndOneCapability) {
    const Capability r = Capability::tool_call("R");
    PolicyEngine engine({{"*", r, Deny}}, Ask);
    EXPECT_EQ(engine.evaluate("A", "h", r), Deny);

    engine.record_session_decision("A", r, Allow);
    struct Case {
        std::string session;
        Capability capability;
        PolicyDecision expected;
    };
    const Case after_grant[] = {
        {"A", r, Allow},  // the grant beats even a deny rule
        {"A", Capability::tool_call("other"), Ask},
        {"A", Kind::ScreenCapture, Ask},
        {"B", r, Deny},  // another session falls through to the rule
        {"a", r, Deny},  // session ids compare exactly
    };
    for (const auto& c : after_grant)
        EXPECT_EQ(engine.evaluate(c.session, "h", c.capability), c.expected) << c.session;

    // Grants are not only allow; a later one replaces the earlier.
    engine.record_session_decision("A", Kind::ClipboardRead, Deny);
    EXPECT_EQ(engine.evaluate("A", "h", Kind::ClipboardRead), Deny);
    engine.record_session_decision("A", Kind::ClipboardRead, Allow);
    EXPECT_EQ(engine.evaluate("A", "h", Kind::ClipboardRead), Allow);

    // A grant ends with its session; other sessions keep theirs.
    engine.record_session_decision("B", Kind::NotifyShow, Allow);
    engine.end_session("A");
    engine.end_session("never-seen");
    EXPECT_EQ(engine.evaluate("A", "h", r), Deny);
    EXPECT_EQ(engine.evaluate("A", "h", Kind::ClipboardRead), Ask);
    EXPECT_EQ(engine.evaluate("B", "h", Kind::NotifyShow), Allow);
}

}  // namespace
}  // namespace nuvrel_core::policy
