#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "policy/capability_names.hpp"
#include "policy/engine.hpp"
#include "policy/host_pattern.hpp"

namespace nuvrel_core::policy {
namespace {

using Kind = Capability::Kind;
constexpr auto Allow = PolicyDecision::Allow;
constexpr auto Deny = PolicyDecision::Deny;
constexpr auto Ask = PolicyDecision::Ask;

// What an agent's capability name is recorded as in the audit log and the pending requests:
// every spelling agents use for one capability is that capability, anything else is refused.
TEST(CapabilityNames, EachSpellingIsRecordedAsItsCapability) {
    struct Case {
        std::vector<std::string> names;
        std::string recorded;  // as the audit log writes it
    };
    const Case accepted[] = {
        {{"screen.capture", "screen_capture", "screenshot"}, R"("screen_capture")"},
        {{"file.upload", "file_upload", "upload"}, R"("file_upload")"},
        {{"browser.open", "browser_open", "open_browser"}, R"("browser_open")"},
        {{"clipboard.read", "clipboard_read"}, R"("clipboard_read")"},
        {{"clipboard.write", "clipboard_write"}, R"("clipboard_write")"},
        {{"notify.show", "notify_show", "notify"}, R"("notify_show")"},
        {{"tool.call:run_tests"}, R"({"tool_call":{"tool_name":"run_tests"}})"},
        {{"tool.call:"}, R"({"tool_call":{"tool_name":""}})"},
        // Colons and blanks after the prefix belong to the tool's name, copied unchanged.
        {{"tool.call:a:b::c"}, R"({"tool_call":{"tool_name":"a:b::c"}})"},
        {{"tool.call: spaced "}, R"({"tool_call":{"tool_name":" spaced "}})"},
        // A fixed name after the prefix is a tool of that name, not the fixed capability.
        {{"tool.call:screenshot"}, R"({"tool_call":{"tool_name":"screenshot"}})"},
    };
    for (const auto& c : accepted) {
        for (const auto& name : c.names) {
            auto got = parse_capability(name);
            ASSERT_TRUE(got) << '"' << name << '"';
            EXPECT_EQ(json::to_string(model::capability_to_value(*got)), c.recorded) << name;
        }
    }
    // Case, blanks, hyphens and other short forms are not names.
    for (const char* name :
         {"Screenshot", "SCREEN_CAPTURE", " notify", "notify ", "screen-capture", "clipboard-read",
          "tool-call:x", "tool_call:x", "tool.call", "Tool.call:x", "clipboard", "browser", ""}) {
        EXPECT_FALSE(parse_capability(name)) << '"' << name << '"';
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
