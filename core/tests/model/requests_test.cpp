/*
 * Checks how the two session request types are read from JSON, and that they survive being written
 * back. For the remote request, session_request turns a JSON text into one line, either the
 * decoded fields or the error text, so each expectation compares a single string. The local
 * request goes through the shared helpers instead. Both types are tried as an object and as a bare
 * array, where position replaces the key and the rules on what may be left out are stricter. The
 * error texts are compared in full, so a change of wording in the reader fails these tests.
 */
#include "model/requests.hpp"

#include "helpers.hpp"

using namespace nuvrel_core::model;
using namespace model_test;

namespace {
// Returns the reader's own error text when decoding fails, so success and failure are compared the
// same way. Text that is not JSON gives "bad fixture", which no expectation uses, so a typing
// mistake in a test cannot pass as an expected error.
std::string session_request(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return "bad fixture";
    auto r = json::from_value<CreateSessionRequest>(*v);
    if (!r) return r.error().display();
    // An absent gateway id prints as "-", so the defaults give for example "h:22 u 80x24 gw=-".
    std::string s = r->host + ":" + std::to_string(r->port) + " " + r->username + " " +
                    std::to_string(r->cols) + "x" + std::to_string(r->rows) +
                    " gw=" + r->gateway_id.value_or("-");
    // Only the fields of the active kind are printed; an absent passphrase shows as "-".
    if (r->auth.kind == AuthMethod::Kind::Password)
        s += " password=" + r->auth.password;
    else
        s += " key=" + r->auth.path + " pass=" + r->auth.passphrase.value_or("-");
    return s;
}
}  // namespace

TEST(CreateSessionRequest, Defaults) {
    EXPECT_EQ(
        session_request(
            R"({"host":"h","port":22,"username":"u","auth":{"type":"password","password":"pw"}})"),
        "h:22 u 80x24 gw=- password=pw");
    // The tag may come after the fields it selects, so the reader cannot depend on key order. A
    // null gateway_id equals a missing one, and 100000 columns is accepted because cols is a u32
    // here.
    EXPECT_EQ(
        session_request(
            R"({"host":"h","port":22,"username":"u","auth":{"password":"pw","type":"password"},)"
            R"("cols":100000,"rows":50,"gateway_id":null})"),
        "h:22 u 100000x50 gw=- password=pw");
    // A default replaces a missing key only. An explicit null for cols is a type error and does
    // not become 80.
    EXPECT_EQ(
        session_request(
            R"({"host":"h","port":22,"username":"u","auth":{"type":"password","password":"p"},"cols":null})"),
        "invalid type: null, expected u32");
    EXPECT_EQ(session_request("{}"), "missing field `host`");
    EXPECT_EQ(
        session_request(R"({"host":"h","port":22,"auth":{"type":"password","password":"p"}})"),
        "missing field `username`");
    // 65536 is one above the u16 maximum. The username and auth are missing too, but the bad port
    // is reported first, as fields are converted before absent ones are looked for.
    EXPECT_EQ(session_request(R"({"host":"h","port":65536})"),
              "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(session_request(R"({"host":"h","port":22.5})"),
              "invalid type: floating point `22.5`, expected u16");
}

// Covers the auth value alone: the object form tagged by "type", and the array form whose first
// element is the tag.
TEST(CreateSessionRequest, AuthMethodForms) {
    const std::string head = R"({"host":"h","port":1,"username":"u","auth":)";
    // The head leaves the request object open, so the closing brace is added after the auth text.
    auto with = [&](const char* auth) { return session_request(head + auth + "}"); };
    EXPECT_EQ(with(R"({"type":"key_file","path":"/k"})"), "h:1 u 80x24 gw=- key=/k pass=-");
    EXPECT_EQ(with(R"({"type":"key_file","path":"/k","passphrase":"s"})"),
              "h:1 u 80x24 gw=- key=/k pass=s");
    // A key that belongs to the other variant is ignored, not rejected.
    EXPECT_EQ(with(R"({"type":"password","password":"p","passphrase":"x"})"),
              "h:1 u 80x24 gw=- password=p");
    // Variant names match by exact case.
    EXPECT_EQ(with(R"({"type":"Password","password":"p"})"),
              "unknown variant `Password`, expected `password` or `key_file`");
    EXPECT_EQ(with(R"({"password":"p"})"), "missing field `type`");
    EXPECT_EQ(with("null"), "invalid type: null, expected internally tagged enum AuthMethod");
    EXPECT_EQ(with(R"({"type":5})"), "invalid type: integer `5`, expected variant identifier");
    EXPECT_EQ(with(R"(["password","pw"])"), "h:1 u 80x24 gw=- password=pw");
    // The length in these errors counts the elements after the tag, so an array holding only the
    // tag has length 0.
    EXPECT_EQ(with(R"(["password"])"),
              "invalid length 0, expected struct variant AuthMethod::Password with 1 element");
    EXPECT_EQ(with(R"(["password","a","b"])"), "invalid length 2, expected 1 element in sequence");
    // As an object a key_file may omit its passphrase, but as an array it needs both elements,
    // with null standing for no passphrase.
    EXPECT_EQ(with(R"(["key_file","/k"])"),
              "invalid length 1, expected struct variant AuthMethod::KeyFile with 2 elements");
    EXPECT_EQ(with(R"(["key_file","/k",null,1])"),
              "invalid length 3, expected 2 elements in sequence");
    EXPECT_EQ(with(R"({"type":"key_file"})"), "missing field `path`");
}

TEST(CreateSessionRequest, ArrayForm) {
    const char* auth = R"(["password","p"])";
    // The first four elements are fixed and the tail adds the optional ones in order: cols, rows,
    // gateway_id. An empty tail leaves all three at their defaults.
    auto arr = [&](const std::string& tail) {
        return session_request(std::string(R"(["h",22,"u",)") + auth + tail + "]");
    };
    EXPECT_EQ(arr(""), "h:22 u 80x24 gw=- password=p");
    EXPECT_EQ(arr(",100"), "h:22 u 100x24 gw=- password=p");
    EXPECT_EQ(arr(",100,40"), "h:22 u 100x40 gw=- password=p");
    EXPECT_EQ(arr(",100,40,\"g\""), "h:22 u 100x40 gw=g password=p");
    // Four fixed elements plus four in the tail make 8, one more than the struct has fields.
    EXPECT_EQ(arr(",100,40,\"g\",1"), "invalid length 8, expected fewer elements in array");
    // Four elements would be enough, yet the message names the full field count of 7.
    EXPECT_EQ(session_request(R"(["h",22,"u"])"),
              "invalid length 3, expected struct CreateSessionRequest with 7 elements");
    EXPECT_EQ(session_request(R"(["h"])"),
              "invalid length 1, expected struct CreateSessionRequest with 7 elements");
    // The request also round-trips, although the core only reads it.
    CreateSessionRequest r{"h", 22, "u", AuthMethod::key_file("/k", "s"), 120, 30, "g"};
    expect_round_trips(r);
    EXPECT_EQ(json::write(r.auth), R"({"type":"key_file","path":"/k","passphrase":"s"})");
}

TEST(CreateLocalSessionRequest, Forms) {
    // The key "working_directory" is unknown and ignored, so working_dir stays null. Missing
    // optional fields are written out as null, or as {} for the map.
    EXPECT_EQ(
        value_outcome<CreateLocalSessionRequest>(
            R"({"cols":80,"rows":24,"working_directory":"/x"})"),
        R"(ok {"cols":80,"rows":24,"shell_path":null,"working_dir":null,"env_overrides":{}})");
    EXPECT_EQ(value_outcome<CreateLocalSessionRequest>(R"({"cols":80})"), "missing field `rows`");
    // Here cols is a u16, so the 100000 that the remote request accepts is out of range.
    EXPECT_EQ(value_outcome<CreateLocalSessionRequest>(R"({"cols":100000,"rows":1})"),
              "invalid value: integer `100000`, expected u16");
    // A missing env_overrides becomes an empty map, but an explicit null is refused.
    EXPECT_EQ(
        value_outcome<CreateLocalSessionRequest>(R"({"cols":1,"rows":1,"env_overrides":null})"),
        "invalid type: null, expected a map");
    EXPECT_EQ(
        value_outcome<CreateLocalSessionRequest>(R"([80,24,"/bin/sh","/tmp"])"),
        R"(ok {"cols":80,"rows":24,"shell_path":"/bin/sh","working_dir":"/tmp","env_overrides":{}})");
    // In array form only the final env_overrides may be left off. The nullable working_dir must
    // still hold its place, so three elements are too few while four are enough.
    EXPECT_EQ(value_outcome<CreateLocalSessionRequest>(R"([80,24,null])"),
              "invalid length 3, expected struct CreateLocalSessionRequest with 5 elements");
    EXPECT_EQ(value_outcome<CreateLocalSessionRequest>(R"([80,24,null,null,{},1])"),
              "invalid length 6, expected fewer elements in array");
    CreateLocalSessionRequest r{100, 40, "/bin/bash", "/home", {{"K", "V"}}};
    expect_round_trips(r);
}
