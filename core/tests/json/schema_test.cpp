/*
 * Exercises the mapping between C++ types and JSON that the Record, Enum, TaggedEnum, InternalEnum
 * and Untagged specialisations describe. Sample types are read along two paths, straight from text
 * with read and from a parsed JsonValue with from_value, then written back, so each expectation
 * shows either the round trip or the exact error. Text errors end in a line and column and value
 * errors have none; in a few places the two paths also differ in wording or in what they accept,
 * and the tests fix those differences too.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "json/schema.hpp"

using namespace nuvrel_core::json;

namespace {

// The 16-bit port gives the range tests a narrow integer: 65535 fits and 65536 does not.
struct Inner {
    uint16_t port = 0;
    std::string host;
    bool operator==(const Inner&) const = default;
};

struct Outer {
    std::string id;
    std::optional<std::string> note;
    bool flag = false;
    std::vector<Inner> inner;
    std::optional<uint64_t> when;
    double ratio = 0;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    bool operator==(const Outer&) const = default;
};

enum class Color { Red, Green, Blue };

// One struct holds the data of all its variants, and kind says which members count. Writing leaves
// the others out, so a Failed state shows message and not to.
struct State {
    enum class Kind { Idle, Failed, Moved } kind = Kind::Idle;
    std::string message;
    std::string to;
    bool operator==(const State&) const = default;
};

struct Login {
    enum class Kind { Password, Key, Anonymous } kind = Kind::Password;
    std::string password;
    std::string path;
    std::optional<std::string> passphrase;
    bool operator==(const Login&) const = default;
};

using Id = std::variant<uint64_t, std::string>;

struct Holder {
    uint16_t port = 0;
    std::string host;
    JsonValue v;
};

}  // namespace

// A template can be specialised only in a namespace that encloses it, so the unnamed namespace is
// closed around these. The order of the members is part of the format: it sets the order of
// written keys and the positions in the array form.
template <>
struct nuvrel_core::json::Record<Inner> {
    static constexpr std::string_view name = "Inner";
    static constexpr auto members =
        std::make_tuple(field("port", &Inner::port), field("host", &Inner::host));
};
template <>
struct nuvrel_core::json::Record<Outer> {
    static constexpr std::string_view name = "Outer";
    // The flags decide what may be missing. A defaulted member keeps its initial value when its
    // key is absent, and skip_if_empty leaves an empty container out of the output. The optional
    // note has no flag, yet may be absent from an object; the array form is stricter.
    static constexpr auto members =
        std::make_tuple(field("id", &Outer::id), field("note", &Outer::note),
                        field("flag", &Outer::flag, defaulted), field("inner", &Outer::inner),
                        field("when", &Outer::when, defaulted), field("ratio", &Outer::ratio),
                        field("env", &Outer::env, defaulted | skip_if_empty),
                        field("args", &Outer::args, defaulted | skip_if_empty));
};
template <>
struct nuvrel_core::json::Record<Holder> {
    static constexpr std::string_view name = "Holder";
    static constexpr auto members = std::make_tuple(
        field("port", &Holder::port), field("host", &Holder::host), field("v", &Holder::v));
};
template <>
struct nuvrel_core::json::Enum<Color> {
    static constexpr std::string_view name = "Color";
    // Nothing but position ties a name to its enumerator, so this list must keep the order of
    // Color.
    static constexpr std::array<std::string_view, 3> names = {"red", "green", "blue"};
};
template <>
struct nuvrel_core::json::TaggedEnum<State> {
    static constexpr std::string_view name = "State";
    // These stand in the order of State::Kind, as no entry names its enumerator. The second
    // argument of struct_variant is the name used in error texts, not in the JSON.
    static constexpr auto variants =
        std::make_tuple(unit("Idle"), newtype("Failed", &State::message),
                        struct_variant("Moved", "State::Moved", field("to", &State::to)));
};
template <>
struct nuvrel_core::json::InternalEnum<Login> {
    static constexpr std::string_view name = "Login";
    static constexpr std::string_view tag = "type";
    // The order again follows the Kind enumeration. A unit variant lists no members, so its
    // written form is the tag alone.
    static constexpr auto variants = std::make_tuple(
        struct_variant("password", "Login::Password", field("password", &Login::password)),
        struct_variant("key", "Login::Key", field("path", &Login::path),
                       field("passphrase", &Login::passphrase)),
        unit("anonymous"));
};
// Only a name for the error text is needed here; the alternatives come from the std::variant
// itself.
template <>
struct nuvrel_core::json::Untagged<Id> {
    static constexpr std::string_view name = "Id";
};

namespace {

template <class T>
std::string text_outcome(std::string_view text) {
    auto r = read<T>(text);
    return r ? "ok " + write(*r) : r.error().display();
}

// Takes the path through a JsonValue. The "bad fixture" prefix tells a mistake in the test's own
// text from a refusal by from_value. Since parse keeps the later of two equal keys, repeated
// fields cannot be seen on this path and are tested from text only.
template <class T>
std::string value_outcome(std::string_view text) {
    auto v = parse(text);
    if (!v) return "bad fixture: " + v.error().display();
    auto r = from_value<T>(*v);
    return r ? "ok " + write(*r) : r.error().display();
}

// Gives every member of Outer in declaration order. The ratio is an integer on purpose of the
// round trip: it is read into a double and written as 1.0.
constexpr const char* kFull =
    R"({"id":"a","note":null,"flag":true,"inner":[{"port":1,"host":"h"}],"when":5,"ratio":1,"env":{"K":"V"},"args":["x"]})";

}  // namespace

TEST(JsonSchema, ObjectFormInAnyOrderWithUnknownKeys) {
    auto a = read<Outer>(kFull);
    ASSERT_TRUE(a) << a.error().display();
    // The unknown key "zz" comes twice, with different kinds of value: the check for repeated
    // fields covers declared members only.
    auto b = read<Outer>(
        R"({"zz":1,"args":["x"],"env":{"K":"V"},"ratio":1,"zz":[[{"deep":[1,{"q":"\u0041"}]}]],"when":5,)"
        R"("inner":[{"host":"h","port":1,"extra":{}}],"flag":true,"note":null,"id":"a"})");
    ASSERT_TRUE(b) << b.error().display();
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->ratio, 1.0);
    EXPECT_EQ(
        write(*a),
        R"({"id":"a","note":null,"flag":true,"inner":[{"port":1,"host":"h"}],"when":5,"ratio":1.0,"env":{"K":"V"},"args":["x"]})");
}

TEST(JsonSchema, ReadRules) {
    // Optional absent -> none; defaulted absent -> default; skip_if_empty leaves out.
    EXPECT_EQ(text_outcome<Outer>(R"({"id":"a","inner":[],"ratio":2.5})"),
              R"(ok {"id":"a","note":null,"flag":false,"inner":[],"when":null,"ratio":2.5})");
    // Whether a field is missing is known only at the end of the object, so the column is that of
    // the closing brace, 22.
    EXPECT_EQ(text_outcome<Outer>(R"({"inner":[],"ratio":1})"),
              "missing field `id` at line 1 column 22");
    EXPECT_EQ(text_outcome<Outer>(R"({"id":"a","ratio":1})"),
              "missing field `inner` at line 1 column 20");
    // Both inner and ratio are missing as well; the first in declaration order is the one
    // reported.
    EXPECT_EQ(text_outcome<Outer>("{}"), "missing field `id` at line 1 column 2");
    // null is read with the member's kind even when the member has a default.
    EXPECT_EQ(text_outcome<Outer>(R"({"id":"a","flag":null,"inner":[],"ratio":1})"),
              "invalid type: null, expected a boolean at line 1 column 21");
    EXPECT_EQ(text_outcome<Outer>(R"({"id":"a","inner":null,"ratio":1})"),
              "invalid type: null, expected a sequence at line 1 column 22");
    EXPECT_EQ(text_outcome<Outer>(R"({"id":"a","env":null,"inner":[],"ratio":1})"),
              "invalid type: null, expected a map at line 1 column 20");
    EXPECT_EQ(text_outcome<Outer>(R"({"id":"a","env":{"K":1},"inner":[],"ratio":1})"),
              "invalid type: integer `1`, expected a string at line 1 column 22");
    // A map member keeps the later of two equal keys, unlike a record, where a repeated field is
    // an error. The empty args is left out of the output.
    EXPECT_EQ(
        text_outcome<Outer>(R"({"id":"a","env":{"K":"1","K":"2"},"inner":[],"ratio":1})"),
        R"(ok {"id":"a","note":null,"flag":false,"inner":[],"when":null,"ratio":1.0,"env":{"K":"2"}})");
}

TEST(JsonSchema, DuplicateFields) {
    // The first note is null and leaves the optional empty, yet the second is still a duplicate:
    // what counts is that the key was seen, not whether it set a value.
    EXPECT_EQ(text_outcome<Outer>(R"({"note":null,"note":"x"})"),
              "duplicate field `note` at line 1 column 19");
    // The column is the last byte before the colon, not the end of the name: the closing quote is
    // column 15, and the space after it has already been skipped.
    EXPECT_EQ(text_outcome<Outer>(R"({"id":"a", "id" : "b"})"),
              "duplicate field `id` at line 1 column 16");
}

TEST(JsonSchema, NumberKinds) {
    // The value starts at column 20. An integer outside the range is an "invalid value", any other
    // kind an "invalid type", and 22.0 counts as the wrong kind although it is whole. Scalars are
    // reported at their last byte, so 65536 gives column 24; an array is refused before it is
    // entered, which gives column 19.
    auto port = [](const char* v) {
        return text_outcome<Inner>(std::string(R"({"host":"h","port":)") + v + "}");
    };
    EXPECT_EQ(port("65535"), R"(ok {"port":65535,"host":"h"})");
    EXPECT_EQ(port("0"), R"(ok {"port":0,"host":"h"})");
    EXPECT_EQ(port("65536"), "invalid value: integer `65536`, expected u16 at line 1 column 24");
    EXPECT_EQ(port("-1"), "invalid value: integer `-1`, expected u16 at line 1 column 21");
    EXPECT_EQ(port("22.0"),
              "invalid type: floating point `22.0`, expected u16 at line 1 column 23");
    EXPECT_EQ(port("\"22\""), "invalid type: string \"22\", expected u16 at line 1 column 23");
    EXPECT_EQ(port("true"), "invalid type: boolean `true`, expected u16 at line 1 column 23");
    EXPECT_EQ(port("[]"), "invalid type: sequence, expected u16 at line 1 column 19");
    auto when = [](const char* v) {
        return text_outcome<Outer>(std::string(R"({"id":"a","inner":[],"ratio":0,"when":)") + v +
                                   "}");
    };
    EXPECT_EQ(
        when("18446744073709551615"),
        R"(ok {"id":"a","note":null,"flag":false,"inner":[],"when":18446744073709551615,"ratio":0.0})");
    EXPECT_EQ(when("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 40");
    EXPECT_EQ(when("1.5"), "invalid type: floating point `1.5`, expected u64 at line 1 column 41");
    EXPECT_EQ(text_outcome<Outer>(R"({"id":"a","inner":[],"ratio":"x"})"),
              "invalid type: string \"x\", expected f64 at line 1 column 32");
    // The number fails while it is being read, so the reader's own message appears and no infinity
    // reaches the member.
    EXPECT_EQ(text_outcome<Outer>(R"({"id":"a","inner":[],"ratio":1e999})"),
              "number out of range at line 1 column 34");
}

TEST(JsonSchema, ArrayForm) {
    // Six elements are enough for eight members, because env and args at the end have defaults.
    EXPECT_EQ(
        text_outcome<Outer>(R"(["a",null,true,[[1,"h"]],5,1.5])"),
        R"(ok {"id":"a","note":null,"flag":true,"inner":[{"port":1,"host":"h"}],"when":5,"ratio":1.5})");
    // flag (index 2) has a default and is passed over; inner (3) fails.
    EXPECT_EQ(text_outcome<Outer>(R"(["a",null])"),
              "invalid length 3, expected struct Outer with 8 elements at line 1 column 10");
    // An optional without a default must be present in the array form, if only as null. So note,
    // at index 1, fails here, though an object may leave it out.
    EXPECT_EQ(text_outcome<Outer>(R"(["a"])"),
              "invalid length 1, expected struct Outer with 8 elements at line 1 column 5");
    EXPECT_EQ(text_outcome<Inner>("[]"),
              "invalid length 0, expected struct Inner with 2 elements at line 1 column 2");
    // From text the reader stops at the first element too many, the 2 at column 8, without
    // learning how many follow.
    EXPECT_EQ(text_outcome<Inner>(R"([1,"h",2])"), "trailing characters at line 1 column 8");
    EXPECT_EQ(text_outcome<Inner>(R"([1,"h",])"), "trailing comma at line 1 column 8");
    // A parsed array already knows its size, so here the error can give the full length, 3.
    EXPECT_EQ(value_outcome<Inner>(R"([1,"h",2])"),
              "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(value_outcome<Inner>(R"([1])"),
              "invalid length 1, expected struct Inner with 2 elements");
    EXPECT_EQ(text_outcome<Inner>("5"),
              "invalid type: integer `5`, expected struct Inner at line 1 column 1");
    EXPECT_EQ(value_outcome<Inner>("\"x\""), "invalid type: string \"x\", expected struct Inner");
}

TEST(JsonSchema, FromValueHasNoPositions) {
    EXPECT_EQ(value_outcome<Outer>("{}"), "missing field `id`");
    EXPECT_EQ(value_outcome<Inner>(R"({"host":"h","port":70000})"),
              "invalid value: integer `70000`, expected u16");
    EXPECT_EQ(value_outcome<Inner>(R"({"host":"h","port":-1})"),
              "invalid value: integer `-1`, expected u16");
    EXPECT_EQ(value_outcome<Inner>(R"({"host":"h","port":22.5})"),
              "invalid type: floating point `22.5`, expected u16");
    EXPECT_EQ(value_outcome<Inner>(R"({"host":null,"port":1})"),
              "invalid type: null, expected a string");
    // On good input both paths must give the same record and therefore the same written text.
    EXPECT_EQ(value_outcome<Outer>(kFull), text_outcome<Outer>(kFull));
}

TEST(JsonSchema, WritersAgree) {
    auto r = read<Outer>(kFull);
    ASSERT_TRUE(r);
    JsonValue v = to_value(*r);
    // The value form sorts keys; reading either form back gives the same record.
    EXPECT_EQ(
        to_string(v),
        R"({"args":["x"],"env":{"K":"V"},"flag":true,"id":"a","inner":[{"host":"h","port":1}],"note":null,"ratio":1.0,"when":5})");
    EXPECT_EQ(*from_value<Outer>(v), *r);
    // Sorted text written straight from the record must match, byte for byte, the text made by way
    // of a JsonValue.
    EXPECT_EQ(write_sorted(*r), to_string(v));
    EXPECT_EQ(*read<Outer>(write_pretty(*r)), *r);
    // Pretty output keeps the declaration order, port before host, rather than sorting.
    EXPECT_EQ(write_pretty(Inner{7, "x"}), "{\n  \"port\": 7,\n  \"host\": \"x\"\n}");
}

TEST(JsonSchema, DeepUnknownValueIsSkippedWithoutRecursion) {
    // Far beyond the 127 levels a parsed value may have. A reader that called itself once for each
    // level would risk running out of stack here.
    const int depth = 100000;
    std::string text = R"({"host":"h","junk":)";
    for (int i = 0; i < depth; ++i)
        text += i % 2 ? "{\"k\":" : "[";
    text += "0";
    // Closes in reverse, with the same parity test as the opening loop, so each bracket meets its
    // own kind.
    for (int i = depth - 1; i >= 0; --i)
        text += i % 2 ? "}" : "]";
    text += R"(,"port":3})";
    auto r = read<Inner>(text);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->port, 3);
    // Still checked for syntax.
    EXPECT_EQ(text_outcome<Inner>(R"({"junk":[1,],"port":1,"host":""})"),
              "expected value at line 1 column 12");
    // The skipping code words some faults differently from parse: a comma before the closing brace
    // is "key must be a string" here and "trailing comma" there.
    EXPECT_EQ(text_outcome<Inner>(R"({"junk":{"a":1,},"port":1,"host":""})"),
              "key must be a string at line 1 column 16");
    EXPECT_EQ(text_outcome<Inner>(R"({"junk":[01]})"), "invalid number at line 1 column 11");
}

TEST(JsonSchema, RecordsCountTowardsTheDepthLimit) {
    // The record's own brace is the first level; its JsonValue member adds the rest.
    auto holder = [](int arrays) {
        return R"({"port":1,"host":"h","v":)" + std::string(arrays, '[') +
               std::string(arrays, ']') + "}";
    };
    // One level for the record and 126 arrays make 127, the deepest allowed. One array more fails
    // at its own bracket: the text before the arrays is 25 bytes, and 25 + 127 = 152.
    EXPECT_TRUE(read<Holder>(holder(126)));
    EXPECT_EQ(text_outcome<Holder>(holder(127)), "recursion limit exceeded at line 1 column 152");
    // An unknown member is skipped without any limit.
    auto unknown =
        R"({"port":1,"host":"h","zz":)" + std::string(500, '[') + std::string(500, ']') + "}";
    EXPECT_TRUE(read<Inner>(unknown));
}

TEST(JsonSchema, PlainEnum) {
    EXPECT_EQ(text_outcome<Color>("\"green\""), "ok \"green\"");
    // A variant without data may also come as an object with one key, but only with null as its
    // value.
    EXPECT_EQ(text_outcome<Color>("{\"blue\":null}"), "ok \"blue\"");
    EXPECT_EQ(text_outcome<Color>("{\"blue\":1}"),
              "invalid type: integer `1`, expected unit at line 1 column 9");
    EXPECT_EQ(text_outcome<Color>("\"Green\""),
              "unknown variant `Green`, expected one of `red`, `green`, `blue` at line 1 column 7");
    EXPECT_EQ(text_outcome<Color>("1"), "expected value at line 1 column 1");
    // From text the object must close right after its one value, so the error stands at the end of
    // null, column 11. The value path sees the whole map and reports the number of keys instead,
    // as the two cases of "single key" below show.
    EXPECT_EQ(text_outcome<Color>("{\"red\":null,\"x\":1}"), "expected value at line 1 column 11");
    EXPECT_EQ(value_outcome<Color>("{\"red\":null}"), "ok \"red\"");
    EXPECT_EQ(value_outcome<Color>("{}"), "invalid value: map, expected map with a single key");
    EXPECT_EQ(value_outcome<Color>("{\"red\":null,\"blue\":null}"),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(value_outcome<Color>("3"), "invalid type: integer `3`, expected string or map");
    EXPECT_EQ(value_outcome<Color>("\"pink\""),
              "unknown variant `pink`, expected one of `red`, `green`, `blue`");
}

TEST(JsonSchema, ExternallyTaggedEnumWithData) {
    EXPECT_EQ(write(State{}), "\"Idle\"");
    EXPECT_EQ(write(State{State::Kind::Failed, "a\"b", ""}), R"({"Failed":"a\"b"})");
    EXPECT_EQ(write(State{State::Kind::Moved, "", "x"}), R"({"Moved":{"to":"x"}})");
    EXPECT_EQ(text_outcome<State>(R"({"Failed":"boom"})"), R"(ok {"Failed":"boom"})");
    // From text a struct variant may be given as an array by position; it is written back as an
    // object. The value path refuses the same input further down.
    EXPECT_EQ(text_outcome<State>(R"({"Moved":["x"]})"), R"(ok {"Moved":{"to":"x"}})");
    EXPECT_EQ(text_outcome<State>(R"({"Moved":[]})"),
              "invalid length 0, expected struct variant State::Moved with 1 element at line 1 "
              "column 11");
    EXPECT_EQ(
        text_outcome<State>(R"({"Moved":"x"})"),
        "invalid type: string \"x\", expected struct variant State::Moved at line 1 column 12");
    // A bare string can name only a variant without data. The name is known here, so the error is
    // about the missing data, not an unknown variant.
    EXPECT_EQ(text_outcome<State>(R"("Failed")"),
              "invalid type: unit variant, expected newtype variant at line 1 column 8");
    EXPECT_EQ(text_outcome<State>(R"("Moved")"),
              "invalid type: unit variant, expected struct variant at line 1 column 7");
    EXPECT_EQ(value_outcome<State>(R"("Moved")"),
              "invalid type: unit variant, expected struct variant");
    EXPECT_EQ(value_outcome<State>(R"({"Idle":null})"), "ok \"Idle\"");
    EXPECT_EQ(value_outcome<State>(R"({"Moved":{"to":"y","z":1}})"), R"(ok {"Moved":{"to":"y"}})");
    EXPECT_EQ(value_outcome<State>(R"({"Moved":{}})"), "missing field `to`");
    EXPECT_EQ(value_outcome<State>(R"({"Moved":["x"]})"),
              "invalid type: sequence, expected struct variant");
    EXPECT_EQ(value_outcome<State>(R"({"Gone":null})"),
              "unknown variant `Gone`, expected one of `Idle`, `Failed`, `Moved`");
}

TEST(JsonSchema, InternallyTaggedEnum) {
    // Only the members of the active variant are written, so path and passphrase do not appear.
    EXPECT_EQ(write(Login{}), R"({"type":"password","password":""})");
    EXPECT_EQ(write(Login{Login::Kind::Anonymous, "", "", {}}), R"({"type":"anonymous"})");
    // The tag may come after the members, so the reader cannot depend on knowing the variant when
    // it meets "password".
    EXPECT_EQ(text_outcome<Login>(R"({"password":"pw","type":"password"})"),
              R"(ok {"type":"password","password":"pw"})");
    EXPECT_EQ(text_outcome<Login>(R"({"type":"key","path":"/k","extra":[1]})"),
              R"(ok {"type":"key","path":"/k","passphrase":null})");
    // With no members to fill, the unit variant ignores the other keys, whatever they hold.
    EXPECT_EQ(text_outcome<Login>(R"({"type":"anonymous","anything":{"goes":1}})"),
              R"(ok {"type":"anonymous"})");
    EXPECT_EQ(text_outcome<Login>(R"({"password":"pw"})"),
              "missing field `type` at line 1 column 17");
    EXPECT_EQ(text_outcome<Login>(R"({"type":"key","type":"key"})"),
              "duplicate field `type` at line 1 column 20");
    EXPECT_EQ(text_outcome<Login>(R"({"type":"Password"})"),
              "unknown variant `Password`, expected one of `password`, `key`, `anonymous` at line "
              "1 column 18");
    EXPECT_EQ(text_outcome<Login>(R"({"type":1})"),
              "invalid type: integer `1`, expected variant identifier at line 1 column 9");
    EXPECT_EQ(text_outcome<Login>(R"({"type":"key"})"), "missing field `path` at line 1 column 14");
    // The repeated member is reported at the closing brace, column 49, and not at the second name
    // as in a plain record. A repeated tag, above, is caught at the name itself, column 20.
    EXPECT_EQ(text_outcome<Login>(R"({"type":"password","password":"a","password":"b"})"),
              "duplicate field `password` at line 1 column 49");
    EXPECT_EQ(text_outcome<Login>("null"),
              "invalid type: null, expected internally tagged enum Login at line 1 column 4");
    EXPECT_EQ(text_outcome<Login>("\"password\""),
              "invalid type: string \"password\", expected internally tagged enum Login at line 1 "
              "column 10");
    // Array form: the tag, then the variant's members by position.
    EXPECT_EQ(text_outcome<Login>(R"(["password","pw"])"),
              R"(ok {"type":"password","password":"pw"})");
    // Lengths count the elements after the tag: "/k" is one of the two that Key takes. The
    // passphrase is optional but, as in a record's array form, has to be given as null.
    EXPECT_EQ(
        text_outcome<Login>(R"(["key","/k"])"),
        "invalid length 1, expected struct variant Login::Key with 2 elements at line 1 column 12");
    // Surplus elements are counted, so the error says 2 for "a" and "b", where a plain record read
    // from text says "trailing characters".
    EXPECT_EQ(text_outcome<Login>(R"(["password","a","b"])"),
              "invalid length 2, expected 1 element in sequence at line 1 column 20");
    EXPECT_EQ(text_outcome<Login>(R"(["key","a",null,1])"),
              "invalid length 3, expected 2 elements in sequence at line 1 column 18");
    EXPECT_EQ(text_outcome<Login>("[]"), "missing field `type` at line 1 column 2");
    EXPECT_EQ(value_outcome<Login>("null"),
              "invalid type: null, expected internally tagged enum Login");
    EXPECT_EQ(value_outcome<Login>(R"({"type":"key","path":"p","passphrase":"s"})"),
              R"(ok {"type":"key","path":"p","passphrase":"s"})");
    EXPECT_EQ(value_outcome<Login>(R"({"path":"p"})"), "missing field `type`");
    EXPECT_EQ(value_outcome<Login>(R"(["password"])"),
              "invalid length 0, expected struct variant Login::Password with 1 element");
}

TEST(JsonSchema, UntaggedEnum) {
    EXPECT_EQ(text_outcome<Id>("7"), "ok 7");
    EXPECT_EQ(text_outcome<Id>("\"x\""), "ok \"x\"");
    // The error names the union only and does not say why each alternative refused the input.
    EXPECT_EQ(text_outcome<Id>("null"),
              "data did not match any variant of untagged enum Id at line 1 column 4");
    EXPECT_EQ(value_outcome<Id>("[1]"), "data did not match any variant of untagged enum Id");
}

TEST(JsonSchema, JsonValueMember) {
    EXPECT_EQ(text_outcome<JsonValue>(R"({"b":[1,2.5,"x",null],"a":{}})"),
              R"(ok {"a":{},"b":[1,2.5,"x",null]})");
}

namespace {

// Remembers the largest single allocation made for a list.
std::size_t g_largest_allocation = 0;

// A minimal allocator that notes the size of each request and leaves the work to std::allocator.
// The record is a global because containers copy and rebind their allocators, so a figure kept in
// one object could be lost.
template <class T>
struct LargestAllocation {
    using value_type = T;
    LargestAllocation() = default;
    // Containers may rebind the allocator to another element type, which needs this conversion;
    // there is no state to carry over.
    template <class U>
    LargestAllocation(const LargestAllocation<U>&) {}
    T* allocate(std::size_t n) {
        g_largest_allocation = std::max(g_largest_allocation, n * sizeof(T));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
    // With no state, memory taken through one instance can be freed through any other, which is
    // what equality promises to the container.
    template <class U>
    bool operator==(const LargestAllocation<U>&) const {
        return true;
    }
};

}  // namespace

TEST(JsonSchema, ListOfRecordsNeverReservesFromTheElementCountAlone) {
    // Two bytes per element in the text, a whole record per element in memory: a huge
    // well-formed store must not be able to demand gigabytes before its first element fails.
    constexpr std::size_t kElements = 200000;
    std::string text = "[";
    for (std::size_t i = 0; i < kElements; ++i)
        text += i ? ",0" : "0";
    text += "]";
    using Records = std::vector<Outer, LargestAllocation<Outer>>;
    // Room for the capped number of records. Reserving by the element count would ask for 200,000
    // of them, although the text is only about 400 kB and its first element already fails.
    const std::size_t bound = kMaxReservedElements * sizeof(Outer);

    g_largest_allocation = 0;
    auto from_text = read<Records>(text);
    ASSERT_FALSE(from_text);
    EXPECT_EQ(from_text.error().display(),
              "invalid type: integer `0`, expected struct Outer at line 1 column 2");
    EXPECT_LE(g_largest_allocation, bound);

    auto value = parse(text);
    ASSERT_TRUE(value);
    // The figure is a running maximum, so it is cleared again; otherwise the check below would
    // also measure the read from text.
    g_largest_allocation = 0;
    EXPECT_FALSE(from_value<Records>(*value));
    EXPECT_LE(g_largest_allocation, bound);

    // A long list of good records still reads whole, in order.
    std::string many = "[";
    // Three times the cap forces the list to grow past its first reservation. The remainder keeps
    // each port within 16 bits.
    for (std::size_t i = 0; i < 3 * kMaxReservedElements; ++i)
        many += std::string(i ? "," : "") + R"({"port":)" + std::to_string(i % 65536) +
                R"(,"host":"h"})";
    many += "]";
    auto inner = read<std::vector<Inner>>(many);
    ASSERT_TRUE(inner) << inner.error().display();
    ASSERT_EQ(inner->size(), 3 * kMaxReservedElements);
    // Holds only while three times the cap is at most 65536; with a larger cap the last port would
    // have wrapped round.
    EXPECT_EQ(inner->back().port, 3 * kMaxReservedElements - 1);
    auto inner_value = from_value<std::vector<Inner>>(*parse(many));
    ASSERT_TRUE(inner_value);
    EXPECT_EQ(*inner_value, *inner);
}
