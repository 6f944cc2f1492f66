/*
 * Checks three steps of setting up a port forward: reading the policy word, listing the local
 * ports to try, and building the record with its JSON form. The last test feeds the first port of
 * the second step into the third. Table rows use EXPECT_EQ, so one failing row does not hide the
 * rows after it.
 */
#include "portforward/records.hpp"

#include <gtest/gtest.h>

#include "json/schema.hpp"

namespace nuvrel_core::portforward {
namespace {

using model::BindPolicy;

TEST(BindPolicyTest, ReadsOnlyTheExactLowerCaseWords) {
    struct Case {
        std::optional<std::string> text;
        BindPolicy expected;
    };
    // Matching is by exact bytes, with no trimming or case folding: "exact " misses because of its
    // trailing space. A miss, like an absent value, yields FallbackNext and not an error.
    const Case cases[] = {
        {"exact", BindPolicy::Exact},
        {"random", BindPolicy::RandomEphemeral},
        {"random_ephemeral", BindPolicy::RandomEphemeral},
        {"fallback_next", BindPolicy::FallbackNext},
        {"Exact", BindPolicy::FallbackNext},
        {"RANDOM", BindPolicy::FallbackNext},
        {"exact ", BindPolicy::FallbackNext},
        {"", BindPolicy::FallbackNext},
        {std::nullopt, BindPolicy::FallbackNext},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_bind_policy(c.text), c.expected) << (c.text ? *c.text : "(none)");
}

TEST(CandidatePortsTest, ListsThePortsOfEachPolicy) {
    struct Case {
        BindPolicy policy;
        std::uint16_t requested;
        std::vector<std::uint16_t> expected;
    };
    // FallbackNext lists ten consecutive 16-bit ports: from 65530, six reach 65535 and the other
    // four wrap to 0, 1, 2, 3.
    const Case cases[] = {
        {BindPolicy::Exact, 8080, {8080}},
        {BindPolicy::Exact, 0, {0}},
        {BindPolicy::RandomEphemeral, 3000, {0}},
        {BindPolicy::FallbackNext,
         3000,
         {3000, 3001, 3002, 3003, 3004, 3005, 3006, 3007, 3008, 3009}},
        {BindPolicy::FallbackNext, 65530, {65530, 65531, 65532, 65533, 65534, 65535, 0, 1, 2, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(candidate_ports(c.policy, c.requested), c.expected) << c.requested;
}

TEST(PortForwardRecordTest, FreshRecordWritesTheTenKeysInOrder) {
    auto record = new_port_forward("f-1", "s-1", 8080, "127.0.0.1", 80, BindPolicy::FallbackNext);
    // Compared as one string, so a changed key order or a label left out instead of written as
    // null fails here.
    EXPECT_EQ(json::write(record),
              R"({"id":"f-1","session_id":"s-1","local_host":"127.0.0.1","local_port":8080,)"
              R"("remote_host":"127.0.0.1","remote_port":80,"status":"Requested",)"
              R"("policy":"FallbackNext","label":null,"suggested_url":"http://127.0.0.1:8080"})");

    // The requested 3000 plays no part under RandomEphemeral: its only candidate is 0, which goes
    // into both local_port and the URL.
    auto random =
        new_port_forward("f-2", "s-1", candidate_ports(BindPolicy::RandomEphemeral, 3000)[0], "db",
                         5432, BindPolicy::RandomEphemeral);
    EXPECT_EQ(random.local_port, 0);
    EXPECT_EQ(random.suggested_url, "http://127.0.0.1:0");
}

}  // namespace
}  // namespace nuvrel_core::portforward
