// Initialization, tools, content items, prompts and resources: how each record reads
// from a parsed value and how it is written, straight to text (declaration order) and
// through a JsonValue (key-sorted).

#include <gtest/gtest.h>

#include <string>

#include "mcp/protocol/content.hpp"
#include "mcp/protocol/initialize.hpp"
#include "mcp/protocol/prompts.hpp"
#include "mcp/protocol/resources.hpp"
#include "mcp/protocol/tools.hpp"
#include "support.hpp"

namespace json = nuvrel_core::json;
using namespace nuvrel_core::mcp;
using mcp_test::parse;
using mcp_test::value_error;
using mcp_test::value_form;
using mcp_test::value_round_trip;

namespace {

// Holds bare pointers, so text built at run time must live in a named string until check_cases
// returns.
struct Case {
    const char* input;
    const char* expected;  // the value form written back, or the error message
};

// Each input either reads and is written back (value form) as `expected`, or fails
// with `expected` as its message.
template <class T>
void check_cases(std::initializer_list<Case> cases) {
    // A failed case does not stop the loop, and the trace puts its input beside the mismatch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = mcp_test::from_value_text<T>(c.input);
        // Both outcomes end up in one string, so a case that expects an error also fails when its
        // input reads, and the reverse. display() may only be called on the error side, hence the
        // test on r first.
        std::string got = r ? value_form(*r) : r.error().display();
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace

// --- initialization -------------------------------------------------------------

TEST(Initialize, ClientParamsAsTheyGoOnTheWire) {
    // The nested braces follow declaration order: roots, then sampling. The nullopt for sampling
    // must leave its key out of the output altogether, not write it as null.
    InitializeParams p{"2025-03-26", ClientCapabilities{RootsCapability{true}, std::nullopt},
                       ClientInfo{"nuvrel", "0.2.13"}};
    EXPECT_EQ(
        value_form(p),
        R"({"capabilities":{"roots":{"listChanged":true}},"clientInfo":{"name":"nuvrel","version":"0.2.13"},"protocolVersion":"2025-03-26"})");
    // A capability without fields is told by its presence alone: once set, it is written as an
    // empty object.
    p.capabilities.sampling = SamplingCapability{};
    // A false flag is still written, so roots with listChanged false stays distinct from roots
    // left out.
    p.capabilities.roots->list_changed = false;
    EXPECT_EQ(json::write(p.capabilities), R"({"roots":{"listChanged":false},"sampling":{}})");
}

// The two forms must differ here: direct text gives tools, resources, prompts, logging as
// declared, while the value form gives logging, prompts, resources, tools. The sorting reaches
// inside too, where listChanged moves ahead of subscribe.
TEST(Initialize, ServerCapabilitiesValueFormSortsDirectTextKeepsOrder) {
    // For resources the first flag is subscribe and the second listChanged, so {true, false} means
    // it can be subscribed to but does not announce list changes.
    ServerCapabilities caps{ToolsCapability{false}, ResourcesCapability{true, false},
                            PromptsCapability{true}, LoggingCapability{}};
    EXPECT_EQ(
        json::write(caps),
        R"({"tools":{"listChanged":false},"resources":{"subscribe":true,"listChanged":false},"prompts":{"listChanged":true},"logging":{}})");
    EXPECT_EQ(
        value_form(caps),
        R"({"logging":{},"prompts":{"listChanged":true},"resources":{"listChanged":false,"subscribe":true},"tools":{"listChanged":false}})");
    // With no capability set, both forms are a bare empty object, with no null members.
    EXPECT_EQ(json::write(ServerCapabilities{}), "{}");
    EXPECT_EQ(value_form(ServerCapabilities{}), "{}");
    EXPECT_EQ(json::write(ServerInfo{"srv", "1.0"}), R"({"name":"srv","version":"1.0"})");
}

// The cases separate three things that look alike: an unknown key is dropped, an optional member
// given as null counts as absent, and a flag with a default may be missing but may not be null.
// Records may also come as sequences, with their fields in declaration order.
TEST(Initialize, ResultReading) {
    const char* info = R"("serverInfo":{"name":"s","version":"1"})";
    // Puts raw JSON text for the capabilities into an otherwise valid result. The rest goes in
    // right after the serverInfo member, so it has to begin with its own comma.
    auto result = [&](std::string caps, std::string rest = "") {
        return std::string(R"({"protocolVersion":"2025-03-26","capabilities":)") + caps + "," +
               info + rest + "}";
    };
    // Shared by r1 and r5: a null instructions and an unknown extra member must leave no trace in
    // what is written back.
    const std::string empty =
        R"({"capabilities":{},"protocolVersion":"2025-03-26","serverInfo":{"name":"s","version":"1"}})";
    const std::string r1 = result("{}");
    // Four fates in one object: tools without its flag gets listChanged false, the null prompts
    // vanishes, the unknown experimental is dropped, and logging survives but loses its contents.
    const std::string r2 =
        result(R"({"tools":{},"prompts":null,"experimental":{"x":[1]},"logging":{"level":"x"}})");
    // A null tools is the same as no tools. In resources only the missing listChanged is filled in
    // with false, and the given subscribe stays true.
    const std::string r3 = result(R"({"tools":null,"resources":{"subscribe":true,"other":5}})");
    // A record without fields also reads from an empty sequence, and is written back as an object.
    const std::string r4 = result(R"({"logging":[]})");
    const std::string r5 = result("{}", R"(,"instructions":null,"extra":{"deep":[[]]})");
    const std::string r6 = result("{}", R"(,"instructions":"use me")");
    // Flags with defaults may be left off the end of a sequence. So [] for tools gives listChanged
    // false, and [true] for resources sets the first field, subscribe, and leaves listChanged
    // false.
    const std::string r7 = result(R"({"tools":[],"prompts":[true],"resources":[true]})");
    // Every single capability is optional, but the object that holds them is not.
    const std::string bad1 = R"({"protocolVersion":"v","serverInfo":{"name":"s","version":"1"}})";
    const std::string bad2 =
        R"({"protocolVersion":"v","capabilities":{},"serverInfo":{"name":"s"}})";
    const std::string bad3 = result(R"({"tools":true})");
    // The default covers a missing flag only; a null one is a type error.
    const std::string bad4 = result(R"({"tools":{"listChanged":null}})");
    // The logging record has no fields, so even one element is too many, where the empty sequence
    // of r4 still reads.
    const std::string bad5 = result(R"({"logging":[1]})");
    const std::string bad6 = result("{}", R"(,"instructions":5)");
    // Unlike a null tools inside it, a null capabilities object does not count as absent or empty.
    const std::string bad7 =
        R"({"protocolVersion":"v","capabilities":null,"serverInfo":{"name":"s","version":"1"}})";
    const std::string bad8 =
        R"({"protocolVersion":1,"capabilities":{},"serverInfo":{"name":"s","version":"1"}})";
    // Two flags are declared, so the third element is the surplus one. The message gives the whole
    // length, 3, not the number expected.
    const std::string bad9 = result(R"({"resources":[true,false,true]})");
    // The unnamed rows test the sequence form of the whole result. An optional field without a
    // default must still have its place, if only as null: ["v",{},{...}] fails with length 3
    // because instructions is missing, and [] for the capabilities fails with length 0, though {}
    // reads. Four nulls there give a record with nothing set.
    check_cases<InitializeResult>({
        {r1.c_str(), empty.c_str()},
        {r2.c_str(),
         R"({"capabilities":{"logging":{},"tools":{"listChanged":false}},"protocolVersion":"2025-03-26","serverInfo":{"name":"s","version":"1"}})"},
        {r3.c_str(),
         R"({"capabilities":{"resources":{"listChanged":false,"subscribe":true}},"protocolVersion":"2025-03-26","serverInfo":{"name":"s","version":"1"}})"},
        {r4.c_str(),
         R"({"capabilities":{"logging":{}},"protocolVersion":"2025-03-26","serverInfo":{"name":"s","version":"1"}})"},
        {r5.c_str(), empty.c_str()},
        {r6.c_str(),
         R"({"capabilities":{},"instructions":"use me","protocolVersion":"2025-03-26","serverInfo":{"name":"s","version":"1"}})"},
        {r7.c_str(),
         R"({"capabilities":{"prompts":{"listChanged":true},"resources":{"listChanged":false,"subscribe":true},"tools":{"listChanged":false}},"protocolVersion":"2025-03-26","serverInfo":{"name":"s","version":"1"}})"},
        {R"(["v",[null,null,null,null],["n","2"],"hi"])",
         R"({"capabilities":{},"instructions":"hi","protocolVersion":"v","serverInfo":{"name":"n","version":"2"}})"},
        {bad1.c_str(), "missing field `capabilities`"},
        {bad2.c_str(), "missing field `version`"},
        {bad3.c_str(), "invalid type: boolean `true`, expected struct ToolsCapability"},
        {bad4.c_str(), "invalid type: null, expected a boolean"},
        {bad5.c_str(), "invalid length 1, expected fewer elements in array"},
        {bad6.c_str(), "invalid type: integer `5`, expected a string"},
        {bad7.c_str(), "invalid type: null, expected struct ServerCapabilities"},
        {bad8.c_str(), "invalid type: integer `1`, expected a string"},
        {bad9.c_str(), "invalid length 3, expected fewer elements in array"},
        {R"(["v",{},{"name":"n","version":"1"}])",
         "invalid length 3, expected struct InitializeResult with 4 elements"},
        {R"(["v",[],{"name":"n","version":"1"},null])",
         "invalid length 0, expected struct ServerCapabilities with 4 elements"},
        {"\"initialize\"", "invalid type: string \"initialize\", expected struct InitializeResult"},
    });
}

// --- tools ------------------------------------------------------------------------

TEST(Tools, DefinitionDirectTextVersusValueForm) {
    // The fields are name, description, input schema and annotations. A tool without annotations
    // has made no claim, and read_only() must then answer false.
    ToolDefinition bare{"t", std::nullopt, parse(R"({"type":"object"})"), std::nullopt};
    EXPECT_EQ(json::write(bare), R"({"name":"t","inputSchema":{"type":"object"}})");
    EXPECT_EQ(value_form(bare), R"({"inputSchema":{"type":"object"},"name":"t"})");
    EXPECT_FALSE(bare.read_only());

    // After the title the flags are readOnly, destructive, idempotent and openWorld, so only the
    // read-only hint is true here. The schema is given with type before properties on purpose, for
    // the key order checked below.
    ToolDefinition full{"t", "설명", parse(R"({"type":"object","properties":{}})"),
                        ToolAnnotations{"Title", true, false, false, false}};
    EXPECT_TRUE(full.read_only());
    // The record's own keys keep declaration order, but the schema is held as a parsed value and
    // comes out sorted even in direct text: properties now stands before type.
    EXPECT_EQ(
        json::write(full),
        R"({"name":"t","description":"설명","inputSchema":{"properties":{},"type":"object"},"annotations":{"title":"Title","readOnlyHint":true,"destructiveHint":false,"idempotentHint":false,"openWorldHint":false}})");
    EXPECT_EQ(
        value_form(full),
        R"({"annotations":{"destructiveHint":false,"idempotentHint":false,"openWorldHint":false,"readOnlyHint":true,"title":"Title"},"description":"설명","inputSchema":{"properties":{},"type":"object"},"name":"t"})");

    // Setting one hint still writes all four flags, the others as false, while the unset title is
    // left out.
    ToolAnnotations only_read_only;
    only_read_only.read_only_hint = true;
    EXPECT_EQ(
        json::write(only_read_only),
        R"({"readOnlyHint":true,"destructiveHint":false,"idempotentHint":false,"openWorldHint":false})");

    // The expected text embeds the tool's own value form, so the wrapper must nest the definition
    // under its key unchanged rather than merge its members with the server's.
    RoutedTool routed{"srv-id", "Server", full};
    EXPECT_EQ(value_form(routed),
              std::string(R"({"serverId":"srv-id","serverName":"Server","tool":)") +
                  value_form(full) + "}");
}

// The input schema takes any JSON value: null and 5 are carried as they are, and only a missing
// key is an error. An empty name is accepted as well.
TEST(Tools, DefinitionReading) {
    // Annotations given as {} are present with four false flags, while null annotations are
    // dropped. In sequence form the definition needs four elements, as its annotations are
    // optional without a default; the annotations themselves need only the title's place, so ["T"]
    // and [null,true] read and [] does not.
    check_cases<ToolDefinition>({
        {R"({"name":"t","inputSchema":null})", R"({"inputSchema":null,"name":"t"})"},
        {R"({"name":"","inputSchema":5})", R"({"inputSchema":5,"name":""})"},
        {R"({"name":"t","title":"x","outputSchema":{},"execution":{"a":1},"inputSchema":{}})",
         R"({"inputSchema":{},"name":"t"})"},
        {R"({"name":"t","inputSchema":{},"annotations":{}})",
         R"({"annotations":{"destructiveHint":false,"idempotentHint":false,"openWorldHint":false,"readOnlyHint":false},"inputSchema":{},"name":"t"})"},
        {R"({"name":"t","inputSchema":{},"annotations":{"title":null,"other":1}})",
         R"({"annotations":{"destructiveHint":false,"idempotentHint":false,"openWorldHint":false,"readOnlyHint":false},"inputSchema":{},"name":"t"})"},
        {R"({"name":"t","description":null,"inputSchema":{},"annotations":null})",
         R"({"inputSchema":{},"name":"t"})"},
        {R"(["t",null,{},null])", R"({"inputSchema":{},"name":"t"})"},
        {R"(["t",null,{},["T"]])",
         R"({"annotations":{"destructiveHint":false,"idempotentHint":false,"openWorldHint":false,"readOnlyHint":false,"title":"T"},"inputSchema":{},"name":"t"})"},
        {R"(["t",null,{},[null,true]])",
         R"({"annotations":{"destructiveHint":false,"idempotentHint":false,"openWorldHint":false,"readOnlyHint":true},"inputSchema":{},"name":"t"})"},
        {R"({"name":"t"})", "missing field `inputSchema`"},
        {R"({"inputSchema":{}})", "missing field `name`"},
        {R"({"name":"t","inputSchema":{},"annotations":{"destructiveHint":null}})",
         "invalid type: null, expected a boolean"},
        {R"({"name":"t","inputSchema":{},"annotations":{"readOnlyHint":"yes"}})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"name":"t","inputSchema":{},"annotations":"x"})",
         "invalid type: string \"x\", expected struct ToolAnnotations"},
        {R"({"name":"t","description":5,"inputSchema":{}})",
         "invalid type: integer `5`, expected a string"},
        {R"(["t",null,{}])", "invalid length 3, expected struct ToolDefinition with 4 elements"},
        {R"(["t",null,{},null,1])", "invalid length 5, expected fewer elements in array"},
        {R"(["t",null,{},[]])",
         "invalid length 0, expected struct ToolAnnotations with 5 elements"},
        {"7", "invalid type: integer `7`, expected struct ToolDefinition"},
    });
}

TEST(Tools, ListsCallsAndResults) {
    // One tool that does not read fails the whole list: the good "a" does not survive a "b"
    // without its schema. A null cursor is dropped, yet the sequence form still wants its place,
    // so [[]] is one element short.
    check_cases<ToolsListResult>({
        {R"({"tools":[]})", R"({"tools":[]})"},
        {R"({"tools":[],"nextCursor":null})", R"({"tools":[]})"},
        {R"({"tools":[{"name":"a","inputSchema":{}}],"nextCursor":"c2"})",
         R"({"nextCursor":"c2","tools":[{"inputSchema":{},"name":"a"}]})"},
        {R"({"nextCursor":"c"})", "missing field `tools`"},
        {R"({"tools":[{"name":"a","inputSchema":{}},{"name":"b"}]})",
         "missing field `inputSchema`"},
        {R"({"tools":{}})", "invalid type: map, expected a sequence"},
        {R"([[]])", "invalid length 1, expected struct ToolsListResult with 2 elements"},
    });
    // Missing arguments become an empty object, which is then written out, but null or a sequence
    // is refused. Argument keys are sorted at every depth while sequences keep their order, so
    // {"y":1,"x":2} inside b comes back with x first.
    check_cases<ToolCallParams>({
        {R"({"name":"echo"})", R"({"arguments":{},"name":"echo"})"},
        {R"({"name":"echo","arguments":{"b":[1,{"y":1,"x":2}],"a":null}})",
         R"({"arguments":{"a":null,"b":[1,{"x":2,"y":1}]},"name":"echo"})"},
        {R"(["echo"])", R"({"arguments":{},"name":"echo"})"},
        {R"({"name":"echo","arguments":null})", "invalid type: null, expected a map"},
        {R"({"name":"echo","arguments":[]})", "invalid type: sequence, expected a map"},
        {R"({"arguments":{}})", "missing field `name`"},
    });
    // The isError flag defaults to false and is written even then. Unknown members of the result,
    // such as structuredContent, are dropped, but those inside an item, such as its annotations,
    // are kept. An item of unknown kind does not fail the result, unlike a bad tool in a list.
    check_cases<ToolCallResult>({
        {R"({"content":[]})", R"({"content":[],"isError":false})"},
        {R"({"content":[{"type":"text","text":"hi","annotations":{"a":1}}],"isError":true,"structuredContent":{},"_meta":{}})",
         R"({"content":[{"annotations":{"a":1},"text":"hi","type":"text"}],"isError":true})"},
        {R"({"content":[],"isError":null})", "invalid type: null, expected a boolean"},
        {R"({"isError":false})", "missing field `content`"},
        {R"({"content":[{"type":"text","text":"ok"},{"type":"video"}]})",
         R"({"content":[{"text":"ok","type":"text"},{"type":"video"}],"isError":false})"},
        {R"([[],true])", R"({"content":[],"isError":true})"},
        {R"([[]])", R"({"content":[],"isError":false})"},
    });
}

// --- content items ------------------------------------------------------------------

TEST(Content, ItemsReadTheirKindAndAreCarriedAsSent) {
    struct ItemCase {
        const char* input;
        ContentItem::Kind kind;
        // Empty for the remaining kinds, where the loop checks that the item's text has stayed
        // empty.
        const char* text;  // Text: the text; Resource: the uri
    };
    using K = ContentItem::Kind;
    // The kind depends on the exact spelling of type and on the needed fields reading, wherever
    // they stand in the object. "Text" with a capital, an image without its mimeType and a
    // resource without a uri all fall to Other instead of failing.
    const ItemCase cases[] = {
        {R"({"type":"image","data":"AA==","mimeType":"image/png"})", K::Image, ""},
        {R"({"data":"AA==","type":"image","mimeType":"image/png"})", K::Image, ""},
        {R"({"annotations":{"priority":1},"text":"hi","type":"text","text2":5})", K::Text, "hi"},
        {R"({"type":"audio","mimeType":"audio/wav","data":"UklG"})", K::Audio, ""},
        {R"({"type":"resource","resource":{"uri":"file:///a","mimeType":null}})", K::Resource,
         "file:///a"},
        // Kinds this model does not know, and known kinds whose fields do not read.
        {R"({"type":"resource_link","uri":"test://static/resource/1","name":"Resource 1"})",
         K::Other, ""},
        {R"({"type":"video","frames":[1,2]})", K::Other, ""},
        {R"({"type":"Text","text":"x"})", K::Other, ""},
        {R"({"text":"x"})", K::Other, ""},
        {R"({"type":1,"text":"x"})", K::Other, ""},
        {R"({"type":"image","data":"AA=="})", K::Other, ""},
        {R"({"type":"text","text":null})", K::Other, ""},
        {R"({"type":"resource","resource":{"text":"t"}})", K::Other, ""},
        {R"("text")", K::Other, ""},
        {"null", K::Other, ""},
        {R"(["text","hello"])", K::Text, "hello"},  // the sequence form of a record
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto item = mcp_test::from_value_text<ContentItem>(c.input);
        // Reading an item must succeed for every row, even null or a bare string. The assertion
        // stops the test here because the lines below dereference the item.
        ASSERT_TRUE(item) << item.error().display();
        EXPECT_EQ(item->kind, c.kind);
        EXPECT_EQ(c.kind == K::Resource ? item->resource.uri : item->text, c.text);
        // Comparing with the whole parsed input, not with the known fields, proves that extra
        // members such as text2 survive.
        EXPECT_EQ(value_form(*item), json::to_string(parse(c.input)));
        // The same input goes once more straight from text, without a parsed value in between,
        // since that path has to keep the item as sent too.
        auto text = json::read<ContentItem>(c.input);
        ASSERT_TRUE(text) << text.error().display();
        EXPECT_EQ(json::write(*text), json::write(parse(c.input)));
    }
    // An item made here is written from its fields.
    EXPECT_EQ(json::write(ContentItem::make_text("hi")), R"({"type":"text","text":"hi"})");
    // The data comes first and the mime type second; swapped arguments would show as d and m
    // trading places.
    EXPECT_EQ(value_form(ContentItem::make_image("d", "m")),
              R"({"data":"d","mimeType":"m","type":"image"})");
}

TEST(Content, ResourceContentForms) {
    // The sequence order is uri, mimeType, text, blob. The null in third place leaves text out
    // while the blob is still read from the fourth. Three elements are too few, even though the
    // missing blob is optional.
    check_cases<ResourceContent>({
        {R"({"uri":"u"})", R"({"uri":"u"})"},
        {R"(["u","text/plain",null,"Yg=="])",
         R"({"blob":"Yg==","mimeType":"text/plain","uri":"u"})"},
        {R"(["u",null,null])", "invalid length 3, expected struct ResourceContent with 4 elements"},
        {R"({"uri":null})", "invalid type: null, expected a string"},
        {"5", "invalid type: integer `5`, expected struct ResourceContent"},
    });
    // Text and blob may both be set, and both are then written; the record does not choose between
    // them.
    ResourceContent rc{"u", "m", "t", "b"};
    EXPECT_EQ(json::write(rc), R"({"uri":"u","mimeType":"m","text":"t","blob":"b"})");
    EXPECT_EQ(value_form(rc), R"({"blob":"b","mimeType":"m","text":"t","uri":"u"})");
}

// --- prompts --------------------------------------------------------------------------

TEST(Prompts, DefinitionDirectTextVersusValueForm) {
    // The second argument has no description, so that key is left out, while its required flag is
    // written although false.
    PromptDefinition p{"p", "d",
                       std::vector<PromptArgument>{{"a", "x", true}, {"b", std::nullopt, false}}};
    EXPECT_EQ(
        json::write(p),
        R"({"name":"p","description":"d","arguments":[{"name":"a","description":"x","required":true},{"name":"b","required":false}]})");
    // Sorting applies to the members of each argument, not to the list: a still comes before b.
    EXPECT_EQ(
        value_form(p),
        R"({"arguments":[{"description":"x","name":"a","required":true},{"name":"b","required":false}],"description":"d","name":"p"})");
    // Sorted, the prompt key comes ahead of serverId and serverName, so the embedded definition
    // opens the object.
    RoutedPrompt routed{"id", "Name", p};
    EXPECT_EQ(value_form(routed), std::string(R"({"prompt":)") + value_form(p) +
                                      R"(,"serverId":"id","serverName":"Name"})");
}

TEST(Prompts, Reading) {
    // An empty argument list and no list are different: [] is written back as [], null leaves the
    // key out. With three fields, two elements are too few and four too many, each with its own
    // message.
    check_cases<PromptDefinition>({
        {R"({"name":"p","arguments":[]})", R"({"arguments":[],"name":"p"})"},
        {R"({"name":"p","arguments":null,"title":"T"})", R"({"name":"p"})"},
        {R"({"name":"p","arguments":[{"name":"a"}]})",
         R"({"arguments":[{"name":"a","required":false}],"name":"p"})"},
        {R"({"name":"p","arguments":[{"name":"a","required":null}]})",
         "invalid type: null, expected a boolean"},
        {R"(["p",null,null,1])", "invalid length 4, expected fewer elements in array"},
        {R"(["p",null])", "invalid length 2, expected struct PromptDefinition with 3 elements"},
        {R"({"description":"d"})", "missing field `name`"},
        {"true", "invalid type: boolean `true`, expected struct PromptDefinition"},
    });
    // The required flag has a default and may be left off the end, so two elements are enough. The
    // description has none and needs its null, so one element fails.
    check_cases<PromptArgument>({
        {R"(["a",null])", R"({"name":"a","required":false})"},
        {R"(["a"])", "invalid length 1, expected struct PromptArgument with 3 elements"},
    });
    // Argument values must be strings here, so {"a":1} fails, whereas a tool call takes any JSON
    // value. Missing arguments again become an empty object, and null is refused.
    check_cases<PromptGetParams>({
        {R"({"name":"p"})", R"({"arguments":{},"name":"p"})"},
        {R"(["p"])", R"({"arguments":{},"name":"p"})"},
        {R"({"name":"p","arguments":{"z":"1","a":"2"}})",
         R"({"arguments":{"a":"2","z":"1"},"name":"p"})"},
        {R"({"name":"p","arguments":null})", "invalid type: null, expected a map"},
        {R"({"name":"p","arguments":[]})", "invalid type: sequence, expected a map"},
        {R"({"name":"p","arguments":{"a":1}})", "invalid type: integer `1`, expected a string"},
    });
    // The cursor follows the same rule as in the tools list: [[],null] reads and [[]] is one
    // element short.
    check_cases<PromptsListResult>({
        {R"({"prompts":[]})", R"({"prompts":[]})"},
        {R"({"prompts":[],"nextCursor":"n"})", R"({"nextCursor":"n","prompts":[]})"},
        {R"([[],null])", R"({"prompts":[]})"},
        {R"([[]])", "invalid length 1, expected struct PromptsListResult with 2 elements"},
        {R"({"nextCursor":"n"})", "missing field `prompts`"},
    });
    // The role is free text, so "system" is kept. Content must be there, but it need not be of a
    // readable kind. The description comes first in the sequence form, so [null] gives only that
    // and lacks the messages.
    check_cases<PromptGetResult>({
        {R"({"messages":[{"role":"system","content":{"type":"text","text":"be brief"}}],"extra":1})",
         R"({"messages":[{"content":{"text":"be brief","type":"text"},"role":"system"}]})"},
        {R"({"description":"d","messages":[]})", R"({"description":"d","messages":[]})"},
        {R"({"messages":[{"role":"user"}]})", "missing field `content`"},
        // A content item that does not read is carried as sent.
        {R"({"messages":[{"role":"user","content":{"type":"image","data":"x"}}]})",
         R"({"messages":[{"content":{"data":"x","type":"image"},"role":"user"}]})"},
        {R"({"description":"d"})", "missing field `messages`"},
        {R"([null])", "invalid length 1, expected struct PromptGetResult with 2 elements"},
    });
    // The message is rewritten from a sequence to an object, but the item within it keeps the
    // sequence form it came in.
    check_cases<PromptMessage>({
        {R"(["assistant",["text","hi"]])", R"({"content":["text","hi"],"role":"assistant"})"},
        {R"(["assistant"])", "invalid length 1, expected struct PromptMessage with 2 elements"},
    });
}

// --- resources ------------------------------------------------------------------------

TEST(Resources, DefinitionDirectTextVersusValueForm) {
    // The two nullopt fields, description and mimeType, must not appear, while the size keeps its
    // place as the last declared field.
    ResourceDefinition d{"u", "n", std::nullopt, std::nullopt, 5};
    EXPECT_EQ(json::write(d), R"({"uri":"u","name":"n","size":5})");
    EXPECT_EQ(value_form(d), R"({"name":"n","size":5,"uri":"u"})");
    // A size of 0 is written like any other: what counts is whether the field is set, not whether
    // its value is zero.
    ResourceDefinition all{"u", "n", "d", "text/plain", 0};
    EXPECT_EQ(json::write(all),
              R"({"uri":"u","name":"n","description":"d","mimeType":"text/plain","size":0})");
    EXPECT_EQ(value_form(all),
              R"({"description":"d","mimeType":"text/plain","name":"n","size":0,"uri":"u"})");
}

TEST(Resources, Reading) {
    // The first size is 2^64 - 1, the largest unsigned 64-bit value; passing it through a double
    // would change its digits. A null size is dropped, but -1, 1.5 and "5" neither fail the
    // definition nor get converted. The required uri and name have no such leniency.
    check_cases<ResourceDefinition>({
        {R"({"uri":"u","name":"n","size":18446744073709551615})",
         R"({"name":"n","size":18446744073709551615,"uri":"u"})"},
        {R"({"uri":"u","name":"n","description":null,"size":null,"annotations":{}})",
         R"({"name":"n","uri":"u"})"},
        {R"(["u","n",null,"m",3])", R"({"mimeType":"m","name":"n","size":3,"uri":"u"})"},
        // An optional size a server cannot give is carried as it came.
        {R"({"uri":"u","name":"n","size":-1})", R"({"name":"n","size":-1,"uri":"u"})"},
        {R"({"uri":"u","name":"n","size":1.5})", R"({"name":"n","size":1.5,"uri":"u"})"},
        {R"({"uri":"u","name":"n","size":"5"})", R"({"name":"n","size":"5","uri":"u"})"},
        {R"({"name":"n"})", "missing field `uri`"},
        {R"({"uri":"u"})", "missing field `name`"},
        {R"({"uri":"u","name":null})", "invalid type: null, expected a string"},
        {R"(["u","n"])", "invalid length 2, expected struct ResourceDefinition with 5 elements"},
        {R"(["u","n",null,null,null,null])", "invalid length 6, expected fewer elements in array"},
    });
    // Each entry is read as a full definition and written back sorted, so name comes before uri.
    // The cursor may be missing, the list may not.
    check_cases<ResourcesListResult>({
        {R"({"resources":[]})", R"({"resources":[]})"},
        {R"({"resources":[{"uri":"u","name":"n"}],"nextCursor":"2"})",
         R"({"nextCursor":"2","resources":[{"name":"n","uri":"u"}]})"},
        {R"({"nextCursor":"2"})", "missing field `resources`"},
        {R"({"resources":{}})", "invalid type: map, expected a sequence"},
    });
    // With a single required field, only a sequence of exactly one element can read: none is too
    // few and two are too many.
    check_cases<ResourceReadParams>({
        {R"({"uri":"demo://x","_meta":{}})", R"({"uri":"demo://x"})"},
        {"[]", "invalid length 0, expected struct ResourceReadParams with 1 element"},
        {R"(["u",1])", "invalid length 2, expected fewer elements in array"},
    });
    // An entry without a uri fails the whole result, even after a good one. Null contents are a
    // type error and not an empty list.
    check_cases<ResourceReadResult>({
        {R"({"contents":[],"more":true})", R"({"contents":[]})"},
        {R"({"contents":[{"uri":"u","text":"hello"}]})",
         R"({"contents":[{"text":"hello","uri":"u"}]})"},
        {R"({"contents":[{"uri":"u"},{"text":"t"}]})", "missing field `uri`"},
        {R"({"contents":null})", "invalid type: null, expected a sequence"},
        {"{}", "missing field `contents`"},
        {"[]", "invalid length 0, expected struct ResourceReadResult with 1 element"},
    });
}
