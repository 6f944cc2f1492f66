/*
 * Pins the JSON forms of the session, gateway and local profiles. Records are written and read
 * back through expect_round_trips, then hand-written JSON is read and its outcome, the record
 * written again or the error, is matched as text. Most inputs go through both, which expects one
 * message from the text reader and the value reader; text_outcome and value_outcome are used alone
 * where the position matters or the readers differ. Records may also come as arrays, where the
 * reported length depends on which fields have defaults.
 */
#include "model/profile.hpp"
#include "model/gateway.hpp"
#include "model/local_profile.hpp"

#include "helpers.hpp"

using namespace nuvrel_core::model;
using namespace model_test;

namespace {
// Sets all eleven fields, so one lost by the reader or writer shows up; the quotes in the name
// need escaping.
SessionProfile sample_profile() {
    SessionProfile p;
    p.id = "p1";
    p.name = "web \"prod\"";
    p.host = "10.0.0.1";
    p.port = 2222;
    p.username = "deploy";
    p.auth_type = "key_file";
    p.key_path = "/home/u/.ssh/id_ed25519";
    p.credential_stored = true;
    p.auto_forwards = {{3000, "127.0.0.1", 3000}, {8080, "db", 5432}};
    p.gateway_id = "g1";
    p.last_connected = 1700000000;
    return p;
}
}  // namespace

TEST(SessionProfile, RoundTripsAndFullText) {
    expect_round_trips(sample_profile());
    expect_round_trips(SessionProfile{});
    EXPECT_EQ(
        json::write(sample_profile()),
        R"({"id":"p1","name":"web \"prod\"","host":"10.0.0.1","port":2222,"username":"deploy","auth_type":"key_file",)"
        R"("key_path":"/home/u/.ssh/id_ed25519","credential_stored":true,"auto_forwards":[{"local_port":3000,)"
        R"("remote_host":"127.0.0.1","remote_port":3000},{"local_port":8080,"remote_host":"db","remote_port":5432}],)"
        R"("gateway_id":"g1","last_connected":1700000000})");
}

TEST(SessionProfile, AbsentOptionalsAreWrittenAsNull) {
    // The unknown "x" is skipped. An absent key_path, gateway_id or last_connected reads as unset
    // and is written as null, while an absent credential_stored becomes false.
    EXPECT_EQ(
        both<SessionProfile>(
            R"({"id":"i","name":"n","host":"h","port":22,"username":"u","auth_type":"password","auto_forwards":[],"x":1})"),
        R"(ok {"id":"i","name":"n","host":"h","port":22,"username":"u","auth_type":"password","key_path":null,)"
        R"("credential_stored":false,"auto_forwards":[],"gateway_id":null,"last_connected":null})");
    EXPECT_EQ(both<SessionProfile>(
                  R"({"id":"i","name":"n","host":"h","port":22,"username":"u","auth_type":"p"})"),
              "missing field `auto_forwards`");
    // Several other fields are missing too; the first one in member order is reported.
    EXPECT_EQ(both<SessionProfile>(R"({"host":"h"})"), "missing field `id`");
    EXPECT_EQ(both<SessionProfile>(
                  R"({"id":"i","name":"n","host":"h","auth_type":"p","auto_forwards":[]})"),
              "missing field `port`");
    EXPECT_EQ(
        both<SessionProfile>(
            R"({"id":"i","name":"n","host":"h","port":22,"username":"u","auth_type":"p","auto_forwards":null})"),
        "invalid type: null, expected a sequence");
    // A default covers an absent key, not a null one: credential_stored may be left out, but null
    // is refused.
    EXPECT_EQ(both<SessionProfile>(
                  R"({"id":"i","name":"n","host":"h","port":22,"username":"u","auth_type":"p",)"
                  R"("credential_stored":null,"auto_forwards":[]})"),
              "invalid type: null, expected a boolean");
    EXPECT_EQ(both<SessionProfile>(
                  R"({"id":"i","name":"n","host":"h","port":22,"username":"u","auth_type":"p",)"
                  R"("auto_forwards":[{"local_port":1,"remote_port":2}]})"),
              "missing field `remote_host`");
    EXPECT_EQ(both<SessionProfile>(
                  R"({"id":"i","name":"n","host":"h","port":22,"username":"u","auth_type":"p",)"
                  R"("auto_forwards":[],"last_connected":-1})"),
              "invalid value: integer `-1`, expected u64");
    // Column 14 is the closing quote of the second "id" key, so the error is raised before its
    // value is read. both would strip that position.
    EXPECT_EQ(text_outcome<SessionProfile>(R"({"id":"i","id":"j"})"),
              "duplicate field `id` at line 1 column 14");
}

TEST(SessionProfile, ArrayLengths) {
    const char* fields[] = {R"("i")", R"("n")", R"("h")", "22",   R"("u")", R"("password")",
                            "null",   "false",  "[]",     "null", "0"};
    // Builds a JSON array of the first n fields in member order; n must not exceed the 11 entries
    // of fields.
    auto array_of = [&](int n) {
        std::string s = "[";
        for (int i = 0; i < n; ++i)
            s += (i ? "," : "") + std::string(fields[i]);
        return s + "]";
    };
    EXPECT_EQ(
        both<SessionProfile>(array_of(11)),
        R"(ok {"id":"i","name":"n","host":"h","port":22,"username":"u","auth_type":"password","key_path":null,)"
        R"("credential_stored":false,"auto_forwards":[],"gateway_id":null,"last_connected":0})");
    // Seven elements end at key_path. credential_stored is filled from its default and still
    // counts as one, so the read stops at auto_forwards with length 8.
    EXPECT_EQ(both<SessionProfile>(array_of(7)),
              "invalid length 8, expected struct SessionProfile with 11 elements");
    // Nine elements end at auto_forwards. gateway_id is filled in the same way and last_connected
    // is then missing, giving 10: an object may omit last_connected, an array may not.
    EXPECT_EQ(both<SessionProfile>(array_of(9)),
              "invalid length 10, expected struct SessionProfile with 11 elements");
    EXPECT_EQ(both<SessionProfile>(array_of(10)),
              "invalid length 10, expected struct SessionProfile with 11 elements");
    EXPECT_EQ(both<SessionProfile>(array_of(3)),
              "invalid length 3, expected struct SessionProfile with 11 elements");
    EXPECT_EQ(text_outcome<SessionProfile>("\"x\""),
              "invalid type: string \"x\", expected struct SessionProfile at line 1 column 3");
    EXPECT_EQ(both<AutoForwardRule>("[1,\"h\"]"),
              "invalid length 2, expected struct AutoForwardRule with 3 elements");
    EXPECT_EQ(both<AutoForwardRule>("[1,\"h\",2]"),
              R"(ok {"local_port":1,"remote_host":"h","remote_port":2})");
    // The readers report a surplus element differently, which rules out both here. From text the
    // record is complete after its third element and the 3 at column 10 is left over; the value
    // reader knows the array holds four.
    EXPECT_EQ(text_outcome<AutoForwardRule>("[1,\"h\",2,3]"),
              "trailing characters at line 1 column 10");
    EXPECT_EQ(value_outcome<AutoForwardRule>("[1,\"h\",2,3]"),
              "invalid length 4, expected fewer elements in array");
}

TEST(GatewayProfile, FormsAndDefaults) {
    GatewayProfile g;
    g.id = "g";
    g.name = "jump";
    g.host = "bastion";
    g.port = 22;
    g.username = "ops";
    g.auth_type = "password";
    g.connection_type = GatewayConnectionType::ProxyJump;
    g.credential_stored = true;
    g.created_at = 1700000000;
    expect_round_trips(g);
    expect_round_trips(GatewayProfile{});
    // A variant without data may also be given as an object holding null, and is written back as
    // the bare name. "password" and "passphrase" are unknown keys here, so the record written
    // again carries neither.
    EXPECT_EQ(
        both<GatewayProfile>(
            R"({"id":"g","name":"n","host":"h","port":8022,"auth_type":"x","connection_type":{"proxy_jump":null},)"
            R"("password":"secret","passphrase":"p"})"),
        R"(ok {"id":"g","name":"n","host":"h","port":8022,"username":null,"auth_type":"x","key_path":null,)"
        R"("connection_type":"proxy_jump","credential_stored":false,"created_at":null})");
    EXPECT_EQ(both<GatewayProfile>("{}"), "missing field `id`");
    EXPECT_EQ(both<GatewayProfile>(R"({"id":"g","name":"n","host":"h","port":1,"auth_type":"x"})"),
              "missing field `connection_type`");
    EXPECT_EQ(
        both<GatewayProfile>(
            R"({"id":"g","name":"n","host":"h","port":1,"auth_type":"x","connection_type":"TCP_PROXY"})"),
        "unknown variant `TCP_PROXY`, expected `tcp_proxy` or `proxy_jump`");
    // 70000 is past the u16 limit of 65535 and fails as port is read, before the missing auth_type
    // is noticed.
    EXPECT_EQ(both<GatewayProfile>(R"({"id":"g","name":"n","host":"h","port":70000})"),
              "invalid value: integer `70000`, expected u16");
    EXPECT_EQ(both<GatewayProfile>(R"({"id":"g","created_at":1.5})"),
              "invalid type: floating point `1.5`, expected u64");
    const char* arr9 = R"(["g","n","h",22,null,"password",null,"tcp_proxy",false])";
    const char* arr8 = R"(["g","n","h",22,null,"password",null,"tcp_proxy"])";
    const char* arr7 = R"(["g","n","h",22,null,"password",null])";
    EXPECT_EQ(both<GatewayProfile>(arr9),
              "invalid length 9, expected struct GatewayProfile with 10 elements");
    // Eight elements plus the default for credential_stored make 9, and created_at is then
    // missing. Seven stop at connection_type, which has no default.
    EXPECT_EQ(both<GatewayProfile>(arr8),
              "invalid length 9, expected struct GatewayProfile with 10 elements");
    EXPECT_EQ(both<GatewayProfile>(arr7),
              "invalid length 7, expected struct GatewayProfile with 10 elements");
}

TEST(LocalProfile, FormsAndDefaults) {
    LocalProfile p;
    p.id = "l";
    p.name = "zsh";
    p.shell_path = "/bin/zsh";
    p.working_directory = "/tmp";
    p.env_overrides = {{"A", "1"}, {"B", "two"}};
    // The largest u64. Passing it through a double would round it to 2^64 and break the round
    // trip.
    p.last_connected = 18446744073709551615ULL;
    expect_round_trips(p);
    // "working_dir" is no alias: it is skipped and working_directory stays null.
    EXPECT_EQ(
        both<LocalProfile>(R"({"id":"l","name":"n","working_dir":"/x"})"),
        R"(ok {"id":"l","name":"n","shell_path":null,"working_directory":null,"env_overrides":{},"last_connected":null})");
    EXPECT_EQ(both<LocalProfile>(R"({"id":"l"})"), "missing field `name`");
    EXPECT_EQ(both<LocalProfile>(R"({"id":"l","name":"n","env_overrides":null})"),
              "invalid type: null, expected a map");
    EXPECT_EQ(both<LocalProfile>(R"({"id":"l","name":"n","env_overrides":{"A":1}})"),
              "invalid type: integer `1`, expected a string");
    // A repeated key inside a map is allowed and the last value wins, unlike a repeated record
    // field, which is an error.
    EXPECT_EQ(
        text_outcome<LocalProfile>(R"({"id":"l","name":"n","env_overrides":{"A":"1","A":"2"}})"),
        R"(ok {"id":"l","name":"n","shell_path":null,"working_directory":null,"env_overrides":{"A":"2"},"last_connected":null})");
    EXPECT_EQ(both<LocalProfile>(R"(["l","n",null,null,{}])"),
              "invalid length 5, expected struct LocalProfile with 6 elements");
    // env_overrides is filled from its default and counted, so four elements report 5, just as
    // five do.
    EXPECT_EQ(both<LocalProfile>(R"(["l","n",null,null])"),
              "invalid length 5, expected struct LocalProfile with 6 elements");
    EXPECT_EQ(both<LocalProfile>(R"(["l","n",null])"),
              "invalid length 3, expected struct LocalProfile with 6 elements");
    EXPECT_EQ(
        both<LocalProfile>(R"(["l","n",null,null,{},null])"),
        R"(ok {"id":"l","name":"n","shell_path":null,"working_directory":null,"env_overrides":{},"last_connected":null})");
}
