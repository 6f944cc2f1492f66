/*
 * Drives one table through inserts, status changes and a replacement, checking after each stage
 * which requests are listed as waiting and what single records hold. The stages build on each
 * other, so their order matters.
 */
#include "app/agent_requests.hpp"

#include <gtest/gtest.h>

#include <set>

namespace nuvrel_core::app {
namespace {

using Status = AgentRequestStatus::Kind;

AgentRequest request(std::string id, AgentRequestStatus status) {
    return AgentRequest{std::move(id), "s", model::Capability::tool_call("t"), json::JsonValue(),
                        std::move(status)};
}

TEST(AgentRequestTable, StatusesMoveAndOnlyWaitingOnesAreListed) {
    AgentRequestTable table;
    table.insert_agent_request(request("a", Status::WaitingApproval));
    table.insert_agent_request(request("b", Status::Executing));
    table.insert_agent_request(request("c", Status::WaitingApproval));
    table.insert_agent_request(request("d", AgentRequestStatus::failed("boom")));

    // Lists the table anew at each call. Collecting into a set keeps the comparison free of the
    // order in which the table lists its requests.
    auto ids = [&] {
        std::set<std::string> out;
        for (const auto& r : table.list_agent_requests())
            out.insert(r.id);
        return out;
    };
    EXPECT_EQ(ids(), (std::set<std::string>{"a", "c"}));

    table.set_agent_request_status("a", Status::Denied);
    table.set_agent_request_status("missing", Status::Executing);  // nothing happens
    EXPECT_EQ(ids(), std::set<std::string>{"c"});
    EXPECT_EQ(table.get_agent_request("a")->status, AgentRequestStatus(Status::Denied));
    EXPECT_EQ(table.get_agent_request("missing"), std::nullopt);
    EXPECT_EQ(table.get_agent_request("d")->status.reason, "boom");

    // A failed status loses its reason when it moves on; the same id replaces the record.
    table.set_agent_request_status("d", Status::Completed);
    EXPECT_EQ(table.get_agent_request("d")->status, AgentRequestStatus(Status::Completed));
    // "c" was the last one waiting, so replacing it with an executing record empties the list. The
    // size stays at four because the id was there already.
    table.insert_agent_request(request("c", Status::Executing));
    EXPECT_TRUE(ids().empty());
    EXPECT_EQ(table.size(), 4u);
}

}  // namespace
}  // namespace nuvrel_core::app
