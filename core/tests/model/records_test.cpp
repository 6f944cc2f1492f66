/*
 * Pins the JSON of the session, window, known-hosts, audit, agent-request and OAuth records, as
 * written and as read. Expected text is mostly compared whole, so member order, escapes and number
 * forms are part of what is fixed. The direct writers keep the members' own order, while output
 * that passes through a JsonValue has its keys sorted. Reading goes through the generic helpers or
 * the model's parse functions, whose errors carry a position that message_of strips where it does
 * not matter.
 */
#include "model/audit.hpp"
#include "model/known_hosts.hpp"
#include "model/oauth.hpp"
#include "model/parse.hpp"
#include "model/session.hpp"
#include "model/window.hpp"

#include "helpers.hpp"

using namespace nuvrel_core::model;
using namespace model_test;

TEST(SessionRecords, WrittenForms) {
    // A state with data is written as an object keyed by its name, here "Failed" with the message;
    // one without is a bare string, like "Connecting" below. The quotes and line feed exercise
    // escaping inside the nested string.
    SessionInfo s{"s1", SessionKind::Local, "box", 0, "me", SessionState::failed("no \"pty\"\n")};
    EXPECT_EQ(
        json::write(s),
        R"({"id":"s1","kind":"local","host":"box","port":0,"username":"me","status":{"Failed":"no \"pty\"\n"}})");
    // Assigning a bare Kind replaces the whole state, so the failure message must be gone from the
    // next text.
    s.status = SessionState::Kind::Connecting;
    EXPECT_EQ(
        json::write(std::vector<SessionInfo>{s}),
        R"([{"id":"s1","kind":"local","host":"box","port":0,"username":"me","status":"Connecting"}])");
    EXPECT_EQ(json::write(std::vector<SessionInfo>{}), "[]");
    expect_round_trips(s);

    PortForward f;
    f.id = "f";
    f.session_id = "s";
    f.local_port = 3000;
    f.remote_host = "localhost";
    f.remote_port = 3000;
    f.suggested_url = "http://127.0.0.1:3000";
    EXPECT_EQ(
        json::write(f),
        R"({"id":"f","session_id":"s","local_host":"127.0.0.1","local_port":3000,"remote_host":"localhost",)"
        R"("remote_port":3000,"status":"Requested","policy":"FallbackNext","label":null,"suggested_url":"http://127.0.0.1:3000"})");
    f.status = ForwardStatus::error("bind failed");
    f.policy = BindPolicy::RandomEphemeral;
    expect_round_trips(f);
    EXPECT_NE(json::write(f).find(R"("status":{"Error":"bind failed"},"policy":"RandomEphemeral")"),
              std::string::npos);

    // symlink_target is written from its own field, whatever is_symlink says: the link without a
    // target gives null and the plain file with one gives "x".
    DirectoryListing d{
        "/home/u",
        {{"link", false, true, 0, "rwxrwxrwx", "u", "g", "Jan 1 00:00", std::nullopt},
         {"a.txt", false, false, 12, "rw-r--r--", "u", "g", "Feb 2 12:00", "x"}}};
    EXPECT_EQ(
        json::write(d),
        R"({"resolved_path":"/home/u","entries":[{"name":"link","is_dir":false,"is_symlink":true,"size":0,)"
        R"("permissions":"rwxrwxrwx","owner":"u","group":"g","modified":"Jan 1 00:00","symlink_target":null},)"
        R"({"name":"a.txt","is_dir":false,"is_symlink":false,"size":12,"permissions":"rw-r--r--","owner":"u",)"
        R"("group":"g","modified":"Feb 2 12:00","symlink_target":"x"}]})");
    expect_round_trips(d);

    FileContent empty{{}, 0, "application/octet-stream", false};
    EXPECT_EQ(json::write(empty),
              R"({"data":[],"size":0,"mime_type":"application/octet-stream","is_text":false})");
    // Bytes are written as decimal numbers in an array. 0 and 255 are the ends of the range;
    // treated as signed, 255 would come out as -1.
    FileContent two{{0, 255}, 2, "text/plain", true};
    EXPECT_EQ(json::write(two),
              R"({"data":[0,255],"size":2,"mime_type":"text/plain","is_text":true})");
    expect_round_trips(two);
    EXPECT_EQ(json::to_string(json::to_value(two)),
              R"({"data":[0,255],"is_text":true,"mime_type":"text/plain","size":2})");
}

TEST(WindowLayout, FormsAndErrors) {
    WindowLayout l{{{"main", WindowType::Main, {0, 0}, {1280.5, 720}, {"t1", "t2"}, "t2"},
                    {"mini-1", WindowType::Mini, {-10, 5}, {400, 300}, {}, std::nullopt}},
                   "main",
                   "2024-01-01T00:00:00.000Z"};
    expect_round_trips(l);
    EXPECT_EQ(json::write(WindowLayout{{}, "main", "t"}),
              R"({"windows":[],"active_window_id":"main","saved_at":"t"})");
    // The reader accepts looser input than the writer produces: the variant as an object holding
    // null, the size as [width, height], whole numbers for doubles (1 becomes 1.0) and an unknown
    // key. active_window_id is not checked against the windows, so "nowhere" reads.
    EXPECT_EQ(
        both<WindowLayout>(
            R"({"windows":[{"id":"main","window_type":{"Mini":null},"position":{"x":1,"y":2},)"
            R"("size":[3,4],"tabs":[],"extra":1}],"active_window_id":"nowhere","saved_at":"s"})"),
        R"(ok {"windows":[{"id":"main","window_type":"Mini","position":{"x":1.0,"y":2.0},"size":{"width":3.0,)"
        R"("height":4.0},"tabs":[],"active_tab_id":null}],"active_window_id":"nowhere","saved_at":"s"})");
    const std::string win = R"({"windows":[)";
    // Wraps one window's JSON in an otherwise valid layout, so that an error can come from that
    // window alone.
    auto layout = [&](const char* w) {
        return both<WindowLayout>(win + w + R"(],"active_window_id":"m","saved_at":"s"})");
    };
    EXPECT_EQ(
        layout(R"(["m","Main",[0,0],[1,1],[],null])"),
        R"(ok {"windows":[{"id":"m","window_type":"Main","position":{"x":0.0,"y":0.0},"size":{"width":1.0,)"
        R"("height":1.0},"tabs":[],"active_tab_id":null}],"active_window_id":"m","saved_at":"s"})");
    // active_tab_id may be null, but in an array its place must be filled, hence length 5 of 6.
    EXPECT_EQ(layout(R"(["m","Main",[0,0],[1,1],[]])"),
              "invalid length 5, expected struct WindowState with 6 elements");
    EXPECT_EQ(layout(R"(["m","main",[0,0],[1,1],[],null])"),
              "unknown variant `main`, expected `Main` or `Mini`");
    EXPECT_EQ(layout(R"(["m","Main",[0,0],[1,1],[1],null])"),
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(layout(R"(["m","Main",[0,0],[1,1],null,null])"),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(layout(R"(["m","Main",{"x":"1","y":0},[1,1],[],null])"),
              "invalid type: string \"1\", expected f64");
    EXPECT_EQ(layout(R"(["m","Main",[0],[1,1],[],null])"),
              "invalid length 1, expected struct Position with 2 elements");
    EXPECT_EQ(layout(R"(["m","Main",[0,0],{"width":1},[],null])"), "missing field `height`");
    EXPECT_EQ(both<WindowLayout>(R"([[],"m"])"),
              "invalid length 2, expected struct WindowLayout with 3 elements");
    EXPECT_EQ(json::write(std::optional<WindowLayout>()), "null");
    EXPECT_EQ(
        json::write(WindowInfo{"main", {-1920, 0}, {800, 600}, true, false}),
        R"({"id":"main","position":{"x":-1920.0,"y":0.0},"size":{"width":800.0,"height":600.0},"is_visible":true,"is_focused":false})");
    EXPECT_EQ(json::write(CreatedWindow{"mini-x"}), R"({"window_id":"mini-x"})");
    // Null reads into an optional successfully. The arrow reaches the optional inside the result,
    // so this asserts that it is empty, not that the read failed.
    EXPECT_EQ(json::from_value<std::optional<Position>>(json::JsonValue())->has_value(), false);
}

TEST(KnownHosts, Forms) {
    KnownHostsData d{{{"h", 22, "ssh-ed25519", "AAAA"}, {"10.0.0.2", 2222, "ssh-rsa", "BBBB"}}};
    expect_round_trips(d);
    EXPECT_EQ(json::write_pretty(KnownHostsData{{{"h", 22, "ssh-ed25519", "AAAA"}}}),
              "{\n  \"hosts\": [\n    {\n      \"host\": \"h\",\n      \"port\": 22,\n      "
              "\"key_type\": \"ssh-ed25519\",\n"
              "      \"key_base64\": \"AAAA\"\n    }\n  ]\n}");
    // Array forms nested three deep: the outer array is the data record, the next its hosts list,
    // and the innermost one entry in the order host, port, key_type, key_base64.
    auto p = parse_known_hosts(R"([[["h",22,"t","k"]]])");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->hosts.size(), 1u);
    // A field counts as missing once the object closes, so the position is that of the brace,
    // column 2 of {}.
    EXPECT_EQ(parse_known_hosts("{}").error().display(),
              "missing field `hosts` at line 1 column 2");
    EXPECT_EQ(parse_known_hosts("[]").error().display(),
              "invalid length 0, expected struct KnownHostsData with 1 element at line 1 column 2");
    EXPECT_EQ(
        parse_known_hosts(R"({"hosts":[{"host":"h","port":22,"key_type":"t"}]})").error().message,
        "missing field `key_base64`");
    EXPECT_EQ(parse_known_hosts(
                  R"({"hosts":[{"host":"h","port":65536,"key_type":"t","key_base64":"k"}]})")
                  .error()
                  .message,
              "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(parse_known_hosts(R"({"hosts":[["h",22,"t"]]})").error().message,
              "invalid length 3, expected struct KnownHostEntry with 4 elements");
}

TEST(AuditEntry, LineFormsAndReader) {
    AuditEntry e{"1700000000",
                 "s",
                 "h",
                 AuditEventType::PolicyEvaluated,
                 Capability::tool_call("fs.read"),
                 PolicyDecision::Ask,
                 UserDecision::AllowSession,
                 "line\nbreak"};
    std::string line = write_audit_line(e);
    EXPECT_EQ(
        line,
        R"({"timestamp":"1700000000","session_id":"s","host":"h","event_type":"policy_evaluated",)"
        R"("capability":{"tool_call":{"tool_name":"fs.read"}},"policy_decision":"ask","user_decision":"allow_session",)"
        R"("details":"line\nbreak"})");
    // One entry has to stay on one line, so the line feed in details must appear as an escape; a
    // raw one would split the record.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // The member writers build the same line.
    std::string built = R"({"timestamp":"1700000000","session_id":"s","host":"h")";
    // These writers append a comma and a member to the open object, which is why built starts
    // without a trailing comma or closing brace. They must run in member order for the text to
    // equal line, and the brace is added by hand at the end.
    write_audit_event_type_field(built, e.event_type);
    write_capability_field(built, e.capability);
    write_policy_decision_field(built, e.policy_decision);
    write_user_decision_field(built, e.user_decision);
    write_details_field(built, e.details);
    built += '}';
    EXPECT_EQ(built, line);
    expect_round_trips(e);
    EXPECT_EQ(
        json::to_string(audit_entry_to_value(e)),
        R"({"capability":{"tool_call":{"tool_name":"fs.read"}},"details":"line\nbreak","event_type":"policy_evaluated",)"
        R"("host":"h","policy_decision":"ask","session_id":"s","timestamp":"1700000000","user_decision":"allow_session"})");

    // The four members after event_type may be absent, and are then written as null instead of
    // being left out.
    auto minimal = parse_audit_entry(
        R"({"timestamp":"x","session_id":"s","host":"h","event_type":"session_closed","zz":1})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(
        write_audit_line(*minimal),
        R"({"timestamp":"x","session_id":"s","host":"h","event_type":"session_closed","capability":null,)"
        R"("policy_decision":null,"user_decision":null,"details":null})");
    // Takes the error without checking, so it fits only input that fails to parse.
    auto msg = [](std::string_view t) {
        return message_of(parse_audit_entry(t).error().display());
    };
    EXPECT_EQ(msg(R"({"timestamp":"1","session_id":"s","event_type":"user_denied"})"),
              "missing field `host`");
    EXPECT_EQ(msg(R"({"session_id":"s"})"), "missing field `timestamp`");
    // A bad value is reported as it is read, so the fields still missing do not mask it; the bad
    // event_type below works the same way.
    EXPECT_EQ(msg(R"({"timestamp":1})"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(
        msg(R"({"event_type":"nope"})"),
        "unknown variant `nope`, expected one of `agent_request_received`, `policy_evaluated`, "
        "`user_approved`, "
        "`user_denied`, `action_executed`, `action_failed`, `session_created`, `session_closed`");
    // details may be absent from an object but not from an array: seven elements fail, while the
    // eight with four nulls read.
    EXPECT_EQ(msg(R"(["1","s","h","user_denied",null,null,null])"),
              "invalid length 7, expected struct AuditEntry with 8 elements");
    EXPECT_TRUE(parse_audit_entry(R"(["1","s","h","user_denied",null,null,null,null])"));
    EXPECT_EQ(msg("5"), "invalid type: integer `5`, expected struct AuditEntry");
}

TEST(AuditEntry, CapabilityForms) {
    // Puts c in place as the capability of an entry that has its required fields, so an error
    // comes from c. Gives back the capability written again, or the error without its position.
    auto cap = [](const char* c) {
        auto r = parse_audit_entry(
            std::string(
                R"({"timestamp":"1","session_id":"s","host":"h","event_type":"user_approved","capability":)") +
            c + "}");
        return r ? json::write(r->capability) : message_of(r.error().display());
    };
    EXPECT_EQ(cap(R"({"tool_call":{"tool_name":"t","x":1}})"),
              R"({"tool_call":{"tool_name":"t"}})");
    EXPECT_EQ(cap(R"({"tool_call":["t"]})"), R"({"tool_call":{"tool_name":"t"}})");
    EXPECT_EQ(cap(R"({"tool_call":{}})"), "missing field `tool_name`");
    EXPECT_EQ(cap(R"({"tool_call":[]})"),
              "invalid length 0, expected struct variant Capability::ToolCall with 1 element");
    EXPECT_EQ(cap(R"({"tool_call":"t"})"),
              "invalid type: string \"t\", expected struct variant Capability::ToolCall");
    EXPECT_EQ(cap(R"({"tool_call":{"tool_name":"a","tool_name":"b"}})"),
              "duplicate field `tool_name`");
    // tool_call carries data, so its bare name is refused. The reverse holds below: screen_capture
    // carries none, so it takes null but not 1.
    EXPECT_EQ(cap(R"("tool_call")"), "invalid type: unit variant, expected struct variant");
    EXPECT_EQ(cap(R"({"screen_capture":null})"), R"("screen_capture")");
    EXPECT_EQ(cap(R"({"screen_capture":1})"), "invalid type: integer `1`, expected unit");
    EXPECT_EQ(cap("null"), "null");
    EXPECT_EQ(Capability::tool_call("a"), Capability::tool_call("a"));
    EXPECT_NE(Capability::tool_call("a"), Capability::tool_call("b"));
    // Equal values must hash alike, or lookups in an unordered container keyed by Capability would
    // miss.
    EXPECT_EQ(std::hash<Capability>{}(Capability::tool_call("a")),
              std::hash<Capability>{}(Capability::tool_call("a")));
    EXPECT_EQ(capability_from_name("notify_show").value(), Capability::Kind::NotifyShow);
    EXPECT_EQ(policy_decision_from_name("Allow").error().message,
              "unknown variant `Allow`, expected one of `allow`, `deny`, `ask`");
    EXPECT_EQ(user_decision_from_name("allow_once").value(), UserDecision::AllowOnce);
    EXPECT_EQ(audit_event_type_from_name("session_created").value(),
              AuditEventType::SessionCreated);
}

TEST(AgentRequest, ValueForm) {
    AgentRequest r{"id1", "s", Capability::Kind::BrowserOpen, json::JsonValue(),
                   AgentRequestStatus::failed("gone")};
    EXPECT_EQ(
        json::to_string(agent_request_to_value(r)),
        R"({"capability":"browser_open","id":"id1","params":null,"session_id":"s","status":{"failed":"gone"}})");
    // Keys inside params are sorted as well, so n comes before url in the output. The parse result
    // is dereferenced unchecked, so the literal must be valid JSON.
    r.params = *json::parse(R"({"url":"https://x","n":[1,2]})");
    r.status = AgentRequestStatus::Kind::WaitingApproval;
    EXPECT_EQ(
        json::to_string(agent_request_to_value(r)),
        R"({"capability":"browser_open","id":"id1","params":{"n":[1,2],"url":"https://x"},"session_id":"s","status":"waiting_approval"})");
    EXPECT_EQ(json::to_string(capability_to_value(Capability::tool_call("x"))),
              R"({"tool_call":{"tool_name":"x"}})");
    EXPECT_EQ(json::to_string(policy_decision_to_value(PolicyDecision::Deny)), R"("deny")");
    EXPECT_EQ(
        json::to_string(agent_request_status_to_value(AgentRequestStatus::Kind::PolicyDenied)),
        R"("policy_denied")");
}

TEST(OAuthRecords, Forms) {
    // email and granted_scopes are absent and come out below as null and []. expires_at is the
    // largest u64 and must stay exact.
    auto t = parse_oauth_tokens(
        R"({"access_token":"a","refresh_token":"","expires_at":18446744073709551615})");
    ASSERT_TRUE(t);
    EXPECT_EQ(serialize_oauth_tokens(*t),
              "{\n  \"access_token\": \"a\",\n  \"refresh_token\": \"\",\n  \"expires_at\": "
              "18446744073709551615,\n"
              "  \"email\": null,\n  \"granted_scopes\": []\n}");
    expect_round_trips(OAuthTokens{"a", "r", 5, "me@x", {"s1", "s2"}});
    auto msg = [](std::string_view s) {
        return message_of(parse_oauth_tokens(s).error().display());
    };
    EXPECT_EQ(msg(R"({"access_token":"a","expires_at":1})"), "missing field `refresh_token`");
    EXPECT_EQ(msg(R"({"access_token":"a","refresh_token":"","expires_at":-1})"),
              "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(msg(R"({"access_token":"a","refresh_token":"","expires_at":1.5})"),
              "invalid type: floating point `1.5`, expected u64");
    EXPECT_EQ(
        msg(R"({"access_token":"a","refresh_token":"","expires_at":1,"granted_scopes":null})"),
        "invalid type: null, expected a sequence");
    // Three elements stop at email, which an array must supply even if it is null. granted_scopes
    // has a default, so the four elements below are enough.
    EXPECT_EQ(msg(R"(["a","r",1])"),
              "invalid length 3, expected struct OAuthTokens with 5 elements");
    EXPECT_EQ(msg("true"), "invalid type: boolean `true`, expected struct OAuthTokens");
    auto four = parse_oauth_tokens(R"(["a","r",1,null])");
    ASSERT_TRUE(four);
    EXPECT_TRUE(four->granted_scopes.empty());

    EXPECT_EQ(serialize_oauth_status(OAuthStatus::disconnected()), R"({"status":"disconnected"})");
    // email is null here and shows as "unknown". The access and refresh tokens do not appear in
    // the status text.
    EXPECT_EQ(serialize_oauth_status(OAuthStatus::connected(*four)),
              R"({"status":"connected","email":"unknown","expires_at":1,"granted_scopes":[]})");

    // The credentials are expected at the top level. The "installed" wrapper is an unknown key and
    // is skipped, which leaves client_id missing.
    auto g =
        parse_google_client_credentials(R"({"installed":{"client_id":"i","client_secret":"s"}})");
    EXPECT_EQ(message_of(g.error().display()), "missing field `client_id`");
    EXPECT_EQ(message_of(parse_google_client_credentials(R"(["i"])").error().display()),
              "invalid length 1, expected struct GoogleClientCredentials with 2 elements");
    EXPECT_TRUE(parse_google_client_credentials(R"(["i","s"])"));
    auto j = parse_jira_config(
        R"({"url":"https://x.atlassian.net","email":"e","token":"t","extra":true})");
    ASSERT_TRUE(j);
    EXPECT_EQ(j->token, "t");
    EXPECT_EQ(message_of(parse_jira_config(R"({"url":"u","email":"e"})").error().display()),
              "missing field `token`");
    EXPECT_EQ(message_of(parse_jira_config(R"(["u","e"])").error().display()),
              "invalid length 2, expected struct JiraConfig with 3 elements");
    // The record's own error comes first: [] fails on its length before the trailing x is looked
    // at.
    EXPECT_EQ(message_of(parse_jira_config("[]x").error().display()),
              "invalid length 0, expected struct JiraConfig with 3 elements");
}

TEST(ParseJsonValue, RepliesAsTheyCome) {
    // Blanks around the value are accepted, keys come out sorted, and é is written as its two
    // UTF-8 bytes, not as an escape.
    EXPECT_EQ(json::to_string(*parse_json_value(" {\"b\":[1],\"a\":\"\xC3\xA9\"} ")),
              "{\"a\":\"\xC3\xA9\",\"b\":[1]}");
    // 0xC3 opens a two-byte sequence that 0x28 cannot continue. The column given is that of the
    // closing quote, the fourth byte, not of the bad one.
    EXPECT_EQ(parse_json_value("\"\xC3\x28\"").error().display(),
              "invalid unicode code point at line 1 column 4");
    // Column 4 is the second opening brace: after one value, blanks may follow but not another
    // value.
    EXPECT_EQ(parse_json_value("{} {}").error().display(),
              "trailing characters at line 1 column 4");
}
