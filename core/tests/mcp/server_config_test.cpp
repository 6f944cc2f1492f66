/*
 * Pins the JSON form of the server configuration, its transport, its status and its view by
 * comparing written text and error messages exactly. Most inputs go through read_both, which runs
 * the text reader and the value reader on the same JSON, so one expectation covers both. Inputs on
 * which the two readers differ, such as repeated keys or an array that is too long, go to the
 * one-reader helpers instead. A changed key name, member order or message wording therefore fails
 * here even when a round trip still works.
 */
#include "mcp/protocol/server_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace json = nuvrel_core::json;
using namespace nuvrel_core::mcp;
using mcp_test::parse;

namespace {

// Leaves command, args, env, auto_start and session_id at their defaults, so the written form
// shows what a sparse record looks like. The compact and the pretty tests both use it.
McpServerConfig gmail_default() {
    McpServerConfig c;
    c.id = "gmail-builtin";
    c.name = "Gmail";
    c.transport = TransportType::builtin("gmail");
    return c;
}

// The env entries go in as B_TOKEN, A but are expected back as A, B_TOKEN, so the written order is
// by key. The name mixes Korean text with quotes: the quotes must be escaped, the Korean must come
// out unescaped.
McpServerConfig full_config() {
    McpServerConfig c;
    c.id = "x";
    c.name = "서버 \"X\"";
    c.transport = TransportType::http("http://127.0.0.1:8123/mcp");
    c.command = "node";
    c.args = {"server.js", "--flag"};
    c.env = {{"B_TOKEN", "s3cret"}, {"A", "1"}};
    c.auto_start = true;
    c.session_id = "sess-1";
    return c;
}

// Reads from the text and from its parsed value, which must agree.
std::string read_both(std::string_view text, McpServerConfig* out = nullptr) {
    auto t = json::read<McpServerConfig>(text);
    auto v = json::from_value<McpServerConfig>(parse(text));
    // Checked first because the code below looks at one result and then uses the same side, error
    // or record, of the other.
    if (t.has_value() != v.has_value()) return "text and value readers disagree";
    if (!t) {
        if (t.error().message != v.error().message)
            return "text: " + t.error().message + " value: " + v.error().message;
        return t.error().message;
    }
    if (!(*t == *v)) return "text and value readers read different records";
    if (out) *out = *t;
    return "";
}

}  // namespace

// An absent command or sessionId and an empty args or env leave no key behind, but autoStart is
// written even when false. A new configuration has the stdio transport without being told so.
TEST(McpServerConfig, WrittenFormsLeaveOutAbsentAndEmptyMembers) {
    McpServerConfig minimal;
    minimal.id = "a";
    minimal.name = "A";
    const std::string text = json::write(minimal);
    EXPECT_EQ(text, R"({"id":"a","name":"A","transport":{"type":"stdio"},"autoStart":false})");
    McpServerConfig back;
    EXPECT_EQ(read_both(text, &back), "");
    EXPECT_EQ(back, minimal);

    const std::string full = json::write(full_config());
    EXPECT_EQ(
        full,
        R"({"id":"x","name":"서버 \"X\"","transport":{"type":"http","url":"http://127.0.0.1:8123/mcp"},"command":"node","args":["server.js","--flag"],"env":{"A":"1","B_TOKEN":"s3cret"},"autoStart":true,"sessionId":"sess-1"})");
    EXPECT_EQ(read_both(full, &back), "");
    EXPECT_EQ(back, full_config());

    // Key styles are mixed in the stored form: handler_id has an underscore while autoStart and
    // sessionId do not. Changing either style would make existing records unreadable.
    EXPECT_EQ(
        json::write(gmail_default()),
        R"({"id":"gmail-builtin","name":"Gmail","transport":{"type":"builtin","handler_id":"gmail"},"autoStart":false})");
}

// Two spaces per level, no newline at the end, and an empty list stays "[]" on one line.
TEST(McpServerConfig, PrettyListIsTheStoreFileLayout) {
    EXPECT_EQ(json::write_pretty(std::vector<McpServerConfig>{}), "[]");
    EXPECT_EQ(json::write_pretty(std::vector<McpServerConfig>{gmail_default()}),
              "[\n"
              "  {\n"
              "    \"id\": \"gmail-builtin\",\n"
              "    \"name\": \"Gmail\",\n"
              "    \"transport\": {\n"
              "      \"type\": \"builtin\",\n"
              "      \"handler_id\": \"gmail\"\n"
              "    },\n"
              "    \"autoStart\": false\n"
              "  }\n"
              "]");
}

TEST(McpServerConfig, ObjectAndArrayReading) {
    McpServerConfig c;
    // The members come in another order than declared, "zzz" is unknown and skipped, and null for
    // command or sessionId reads as absent. The keys left out (args, env, autoStart) get their
    // defaults.
    EXPECT_EQ(
        read_both(
            R"({"transport":{"type":"stdio"},"name":"n","command":null,"sessionId":null,"zzz":[{}],"id":"i"})",
            &c),
        "");
    EXPECT_FALSE(c.command);
    EXPECT_FALSE(c.session_id);
    EXPECT_TRUE(c.args.empty());
    EXPECT_FALSE(c.auto_start);

    // The array form is positional: id, name, transport, command, args, env, autoStart, sessionId.
    // Reordering the members of the record would change what such an array means.
    EXPECT_EQ(read_both(R"(["i","n",{"type":"stdio"},null,[],{},false,null])", &c), "");
    EXPECT_FALSE(c.command);
    EXPECT_FALSE(c.session_id);
    // The transport can be an array inside the array, with its type first. The record c is reused,
    // which works because read_both replaces it whole.
    EXPECT_EQ(read_both(R"(["i","n",["builtin","fetch"],"cmd",["a"],{"K":"V"},true,"s"])", &c), "");
    EXPECT_EQ(c.transport, TransportType::builtin("fetch"));
    EXPECT_EQ(c.env.at("K"), "V");

    // Null is refused for args, env and autoStart although these keys may be left out. Missing
    // members are reported in declaration order, so {} names id. The length in an array error is
    // the position where reading stopped: three elements stop at command and give 3, while four
    // elements let args, env and autoStart default and stop at sessionId, which gives 7.
    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {
        {"{}", "missing field `id`"},
        {R"({"id":"i"})", "missing field `name`"},
        {R"({"name":"n","id":"i"})", "missing field `transport`"},
        {R"({"id":"i","name":"n","transport":{"type":"stdio"},"args":null})",
         "invalid type: null, expected a sequence"},
        {R"({"id":"i","name":"n","transport":{"type":"stdio"},"args":[1]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"id":"i","name":"n","transport":{"type":"stdio"},"env":null})",
         "invalid type: null, expected a map"},
        {R"({"id":"i","name":"n","transport":{"type":"stdio"},"env":{"a":1}})",
         "invalid type: integer `1`, expected a string"},
        {R"({"id":"i","name":"n","transport":{"type":"stdio"},"autoStart":null})",
         "invalid type: null, expected a boolean"},
        {R"({"id":"i","name":"n","transport":{"type":"stdio"},"command":5})",
         "invalid type: integer `5`, expected a string"},
        {R"({"id":5,"name":"n","transport":{"type":"stdio"}})",
         "invalid type: integer `5`, expected a string"},
        {"5", "invalid type: integer `5`, expected struct McpServerConfig"},
        {R"("gmail")", "invalid type: string \"gmail\", expected struct McpServerConfig"},
        {R"(["i","n",{"type":"stdio"}])",
         "invalid length 3, expected struct McpServerConfig with 8 elements"},
        // args, env and autoStart could be left off, but sessionId cannot.
        {R"(["i","n",{"type":"stdio"},null])",
         "invalid length 7, expected struct McpServerConfig with 8 elements"},
        {R"(["i","n",{"type":"stdio"},null,[],{},false])",
         "invalid length 7, expected struct McpServerConfig with 8 elements"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(read_both(b.text), b.message);
    }
    // One element too many is where the readers differ by design of this test: the value reader
    // knows the full count and reports 9, while the text reader stops after the eighth element and
    // finds more text. read_both would call that a disagreement.
    const char* nine = R"(["i","n",{"type":"stdio"},null,[],{},false,null,1])";
    EXPECT_EQ(mcp_test::value_error<McpServerConfig>(nine),
              "invalid length 9, expected fewer elements in array");
    EXPECT_EQ(mcp_test::text_message<McpServerConfig>(nine), "trailing characters");
    EXPECT_EQ(mcp_test::text_message<McpServerConfig>(
                  R"({"id":"i","name":"n","name":"m","transport":{"type":"stdio"}})"),
              "duplicate field `name`");
    // The first sessionId is null and still counts as seen, so a duplicate is detected by the
    // key's presence and not by whether a value was stored.
    EXPECT_EQ(
        mcp_test::text_message<McpServerConfig>(
            R"({"id":"i","name":"n","transport":{"type":"stdio"},"sessionId":null,"sessionId":"s"})"),
        "duplicate field `sessionId`");
}

// The type decides which other keys matter: a stdio object may carry a url, and a builtin object
// even a url of the wrong type, because those keys are ignored. Type names are case-sensitive. In
// array form the lengths in messages leave out the type itself, so ["http"] has length 0 and
// ["http","u","v"] has length 2.
TEST(TransportType, Reading) {
    struct Case {
        const char* text;
        const char* message;  // "" when it reads
        TransportType expected;
    } cases[] = {
        {R"({"url":"http://h/mcp","type":"http"})", "", TransportType::http("http://h/mcp")},
        {R"({"type":"stdio","url":"http://ignored","handler_id":"x"})", "", TransportType::stdio()},
        {R"({"type":"builtin","handler_id":"gmail","url":5})", "", TransportType::builtin("gmail")},
        {R"(["http","http://h"])", "", TransportType::http("http://h")},
        {R"(["stdio"])", "", TransportType::stdio()},
        {R"(["builtin","slack"])", "", TransportType::builtin("slack")},
        {R"({"type":"builtin","handlerId":"gmail"})", "missing field `handler_id`", {}},
        {R"({"type":"http"})", "missing field `url`", {}},
        {R"({"type":"HTTP","url":"u"})",
         "unknown variant `HTTP`, expected one of `stdio`, `http`, `builtin`",
         {}},
        {R"({"type":"Stdio"})",
         "unknown variant `Stdio`, expected one of `stdio`, `http`, `builtin`",
         {}},
        {R"({"url":"http://h"})", "missing field `type`", {}},
        {"[]", "missing field `type`", {}},
        {R"({"type":1})", "invalid type: integer `1`, expected variant identifier", {}},
        {R"({"type":null})", "invalid type: null, expected variant identifier", {}},
        {R"("stdio")",
         "invalid type: string \"stdio\", expected internally tagged enum TransportType",
         {}},
        {"null", "invalid type: null, expected internally tagged enum TransportType", {}},
        {R"({"type":"http","url":5})", "invalid type: integer `5`, expected a string", {}},
        {R"(["http"])",
         "invalid length 0, expected struct variant TransportType::Http with 1 element",
         {}},
        {R"(["builtin"])",
         "invalid length 0, expected struct variant TransportType::Builtin with 1 element",
         {}},
        {R"(["http","u","v"])", "invalid length 2, expected 1 element in sequence", {}},
        {R"(["stdio","x"])", "invalid length 1, expected 0 elements in sequence", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Wrapping the transport in a small configuration lets read_both be used as it is, and
        // shows that the inner error message comes out unchanged, without a prefix for the outer
        // record.
        std::string config = std::string(R"({"id":"i","name":"n","transport":)") + c.text + "}";
        McpServerConfig read;
        EXPECT_EQ(read_both(config, &read), c.message);
        // Failing rows carry a default transport as filler, so it is compared only when the read
        // was expected to succeed.
        if (*c.message == '\0') {
            EXPECT_EQ(read.transport, c.expected);
        }
    }
    // Only text can repeat a key.
    EXPECT_EQ(mcp_test::text_message<TransportType>(R"({"type":"http","url":"a","url":"b"})"),
              "duplicate field `url`");
    // Repeating the type is an error even when both values are the same and another key stands
    // between them.
    EXPECT_EQ(mcp_test::text_message<TransportType>(R"({"type":"http","url":"a","type":"http"})"),
              "duplicate field `type`");
    EXPECT_EQ(mcp_test::text_message<TransportType>(
                  R"({"type":"builtin","handler_id":"a","handler_id":"b"})"),
              "duplicate field `handler_id`");
}

// The other kinds are written as a bare string, so a consumer has to accept both a string and an
// object with an "error" key.
TEST(McpServerStatus, ErrorIsTheOnlyObjectForm) {
    using K = McpServerStatus::Kind;
    EXPECT_EQ(json::write(McpServerStatus{K::Registered, ""}), R"("registered")");
    EXPECT_EQ(json::write(McpServerStatus{K::Starting, ""}), R"("starting")");
    EXPECT_EQ(json::write(McpServerStatus{K::Running, ""}), R"("running")");
    EXPECT_EQ(json::write(McpServerStatus{K::Stopped, ""}), R"("stopped")");
    EXPECT_EQ(json::write(McpServerStatus::error("시작 실패: \"x\"")),
              R"({"error":"시작 실패: \"x\""})");
}

TEST(McpServerView, NotRunningAndRunningViews) {
    McpServerConfig cfg;
    cfg.id = "s";
    cfg.name = "S";
    // Unlike the configuration inside it, the view keeps its empty members: serverInfo and
    // capabilities are written as null and the lists as [].
    EXPECT_EQ(
        json::write(McpServerView::registered(cfg)),
        R"({"config":{"id":"s","name":"S","transport":{"type":"stdio"},"autoStart":false},"status":"registered","serverInfo":null,"capabilities":null,"tools":[],"resources":[],"prompts":[]})");

    McpServerView v;
    v.config = cfg;
    v.status = McpServerStatus{McpServerStatus::Kind::Running, ""};
    v.server_info = ServerInfo{"srv", "2"};
    // The two absent capabilities leave no key, whereas a false inside a present one, such as
    // subscribe, is written.
    v.capabilities = ServerCapabilities{ToolsCapability{true}, ResourcesCapability{false, true},
                                        std::nullopt, std::nullopt};
    // The schema is parsed with type first but is expected with additionalProperties first, since
    // a free JSON value is written in key order. The absent first annotation is left out.
    v.tools = {ToolDefinition{"t", "d", parse(R"({"type":"object","additionalProperties":false})"),
                              ToolAnnotations{std::nullopt, true, false, true, false}}};
    v.resources = {ResourceDefinition{"u", "n", std::nullopt, "text/plain", 3}};
    v.prompts = {
        PromptDefinition{"p", "pd", std::vector<PromptArgument>{{"a", std::nullopt, true}}}};
    // Direct text: declaration order everywhere but inside the free inputSchema value.
    EXPECT_EQ(
        json::write(v),
        R"({"config":{"id":"s","name":"S","transport":{"type":"stdio"},"autoStart":false},"status":"running",)"
        R"("serverInfo":{"name":"srv","version":"2"},"capabilities":{"tools":{"listChanged":true},"resources":{"subscribe":false,"listChanged":true}},)"
        R"("tools":[{"name":"t","description":"d","inputSchema":{"additionalProperties":false,"type":"object"},"annotations":{"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false}}],)"
        R"("resources":[{"uri":"u","name":"n","mimeType":"text/plain","size":3}],)"
        R"("prompts":[{"name":"p","description":"pd","arguments":[{"name":"a","required":true}]}]})");
}
