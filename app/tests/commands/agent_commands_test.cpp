#include "commands/agent_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "commands/session_commands.hpp"
#include "window_test_support.hpp"

namespace nuvrel_app_lib {
namespace {

namespace fs = std::filesystem;
namespace app = nuvrel_core::app;
namespace model = nuvrel_core::model;
namespace policy = nuvrel_core::policy;
using testing::Answer;
using testing::CommandFixture;
using Kind = model::Capability::Kind;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AgentCommandsTest : public CommandFixture {
protected:
    void prepare(Builder& builder) override {
        state_ = std::make_shared<app::AppState>(
            app::AppState::from(app::AppSupervisor::create_in(config_dir())));
        builder.manage(state_);
    }
    fs::path config_dir() const { return root_ / "config"; }

    Answer request(const std::string& session, const std::string& capability,
                   const std::string& params = "null") {
        return call("agent_request",
                    R"({"sessionId":)" + json::to_string(JsonValue(session)) + R"(,"capability":)" +
                        json::to_string(JsonValue(capability)) + R"(,"params":)" + params + "}");
    }
    template <class F>
    void with_engine(F f) {
        rt_.block_on([](app::SharedSupervisor s, F fn) -> Task<bool> {
            app::SharedPolicyEngine handle;
            {
                auto guard = co_await s->lock();
                handle = guard->policy_engine;
            }
            auto engine = co_await handle->lock();
            fn(*engine);
            co_return true;
        }(state_->supervisor, std::move(f)));
    }
    void add_session(const std::string& id, const std::string& host) {
        rt_.block_on([](app::SharedSupervisor s, std::string id, std::string host) -> Task<bool> {
            auto guard = co_await s->lock();
            guard->insert_session_info(app::SessionInfo{id, model::SessionKind::Ssh, host, 22, "u",
                                                        app::SessionState::Kind::Running});
            co_return true;
        }(state_->supervisor, id, host));
    }
    std::optional<model::AgentRequest> stored(const std::string& id) {
        return rt_.block_on([](app::SharedSupervisor s,
                               std::string id) -> Task<std::optional<model::AgentRequest>> {
            app::SharedAgentRequests handle;
            {
                auto guard = co_await s->lock();
                handle = guard->agent_requests;
            }
            auto table = co_await handle->lock();
            co_return table->get_agent_request(id);
        }(state_->supervisor, id));
    }
    std::vector<testing::FaultyBackend::Event> agent_events() {
        std::vector<testing::FaultyBackend::Event> out;
        for (auto& e : backend_->events()) {
            if (e.name.starts_with("agent:")) out.push_back(e);
        }
        return out;
    }

    std::shared_ptr<app::AppState> state_;
};

TEST_F(AgentCommandsTest, ThePolicysAnswerGivesTheStatusAndTheEvent) {
    add_session("s-ask", "build.example");
    add_session("s-deny", "build.corp");
    add_session("s-allow", "h");
    with_engine([](policy::PolicyEngine& engine) {
        engine =
            policy::PolicyEngine({{"*.corp", Kind::ScreenCapture, model::PolicyDecision::Deny}},
                                 model::PolicyDecision::Ask);
        engine.record_session_decision("s-allow", Kind::ScreenCapture,
                                       model::PolicyDecision::Allow);
    });

    struct Case {
        std::string session, capability, params;
        model::AgentRequestStatus::Kind status;
        std::string event, payload_rest;
        std::string host;
    };
    const Case cases[] = {
        {"s-ask", "screenshot", R"({"b":[1,2],"a":"x"})",
         model::AgentRequestStatus::Kind::WaitingApproval, "agent:approval_required",
         R"({"auto_approved":false,"capability":"screenshot","params":{"a":"x","b":[1,2]},)",
         "build.example"},
        {"s-allow", "screen.capture", "null", model::AgentRequestStatus::Kind::Executing,
         "agent:approval_required",
         R"({"auto_approved":true,"capability":"screen.capture","params":null,)", "h"},
        {"s-deny", "screen_capture", "7", model::AgentRequestStatus::Kind::PolicyDenied,
         "agent:denied", R"({"capability":"screen_capture",)", "build.corp"},
    };
    for (const auto& c : cases) {
        auto before = agent_events().size();
        auto a = request(c.session, c.capability, c.params);
        ASSERT_TRUE(a.ok) << a.error;
        const std::string id = *a.value.as_string();
        EXPECT_TRUE(std::regex_match(
            id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

        auto record = stored(id);
        ASSERT_TRUE(record) << c.capability;
        EXPECT_EQ(record->status.kind, c.status) << c.capability;
        EXPECT_EQ(record->session_id, c.session);
        EXPECT_EQ(record->capability, model::Capability(Kind::ScreenCapture));
        EXPECT_EQ(json::to_string(record->params), json::to_string(*json::parse(c.params)));

        auto events = agent_events();
        ASSERT_EQ(events.size(), before + 1) << c.capability;
        EXPECT_EQ(events.back().name, c.event);
        EXPECT_EQ(events.back().payload, c.payload_rest + R"("request_id":")" + id +
                                             R"(","session_id":")" + c.session + R"("})");
    }

    // Only the one waiting for the user is pending.
    auto pending = call("list_pending_approvals");
    ASSERT_TRUE(pending.ok) << pending.error;
    ASSERT_EQ(pending.value.as_array()->size(), 1u);
    const auto& waiting = (*pending.value.as_array())[0];
    EXPECT_EQ(json::to_string(waiting["status"]), R"("waiting_approval")");
    EXPECT_EQ(json::to_string(waiting["capability"]), R"("screen_capture")");
    EXPECT_EQ(json::to_string(waiting["session_id"]), R"("s-ask")");

    // Each request wrote its audit line with the session's host and the answer.
    auto log = call("get_audit_log");
    ASSERT_TRUE(log.ok);
    ASSERT_EQ(log.value.as_array()->size(), 3u);
    std::size_t i = 0;
    for (const auto& c : cases) {
        const auto& e = (*log.value.as_array())[i++];
        EXPECT_EQ(*e["host"].as_string(), c.host);
        EXPECT_EQ(*e["event_type"].as_string(), "agent_request_received");
        EXPECT_TRUE(e["user_decision"].is_null());
    }
    EXPECT_EQ(*(*log.value.as_array())[1]["policy_decision"].as_string(), "allow");
    EXPECT_EQ(*(*log.value.as_array())[2]["policy_decision"].as_string(), "deny");
    auto file = read_text(config_dir() / "audit.log");
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3);
}

TEST_F(AgentCommandsTest, UnknownCapabilitiesChangeNothing) {
    for (const char* name : {"screen-capture", "Screenshot", "tool_call:x", " notify", ""}) {
        auto a = request("s", name);
        EXPECT_FALSE(a.ok) << name;
        EXPECT_EQ(a.error, std::string("지원하지 않는 capability: ") + name);
    }
    EXPECT_TRUE(agent_events().empty());
    EXPECT_EQ(call("get_audit_log").text(), "[]");
    EXPECT_EQ(call("list_pending_approvals").text(), "[]");
    EXPECT_FALSE(fs::exists(config_dir() / "audit.log"));

    auto missing = call("agent_request", R"({"sessionId":"s","capability":"notify"})");
    EXPECT_EQ(missing.error,
              "invalid args `params` for command `agent_request`: command agent_request missing "
              "required key params");
}

TEST_F(AgentCommandsTest, ToolCallGrantsNameOneToolAndEndWithTheSession) {
    with_engine([](policy::PolicyEngine& engine) {
        engine.record_session_decision("s1", model::Capability::tool_call("R"),
                                       model::PolicyDecision::Allow);
    });
    auto status_of = [&](const Answer& a) {
        EXPECT_TRUE(a.ok) << a.error;
        return stored(*a.value.as_string())->status.kind;
    };
    using S = model::AgentRequestStatus::Kind;
    EXPECT_EQ(status_of(request("s1", "tool.call:R")), S::Executing);
    EXPECT_EQ(status_of(request("s1", "tool.call:R2")), S::WaitingApproval);
    EXPECT_EQ(status_of(request("s2", "tool.call:R")), S::WaitingApproval);

    auto empty = request("s1", "tool.call:");
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(stored(*empty.value.as_string())->capability, model::Capability::tool_call(""));

    // Closing the session drops what was allowed for it.
    rt_.block_on(close_session(state_->supervisor, "s1"));
    EXPECT_EQ(status_of(request("s1", "tool.call:R")), S::WaitingApproval);
}

TEST_F(AgentCommandsTest, IdenticalRequestsAreTwoRecordsAndTheLogFiltersBySession) {
    auto first = request("s1", "notify", "null");
    auto second = request("s1", "notify", "null");
    auto other = request("s2", "clipboard.read", R"({"k":"값"})");
    ASSERT_TRUE(first.ok && second.ok && other.ok);
    EXPECT_NE(first.text(), second.text());
    EXPECT_TRUE(stored(*first.value.as_string()));
    EXPECT_TRUE(stored(*second.value.as_string()));
    EXPECT_EQ(call("list_pending_approvals").value.as_array()->size(), 3u);
    // An unknown session has no host: the request goes on with an empty one.
    auto events = agent_events();
    EXPECT_NE(events[0].payload.find(R"("params":null)"), std::string::npos);

    struct Case {
        std::string args;
        std::size_t count;
    };
    const Case cases[] = {
        {"{}", 3},
        {R"({"sessionId":null})", 3},
        {R"({"sessionId":"s1"})", 2},
        {R"({"sessionId":"s2"})", 1},
        {R"({"sessionId":"nobody"})", 0},
        {R"({"sessionId":"S1"})", 0},
    };
    for (const auto& c : cases) {
        auto a = call("get_audit_log", c.args);
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(a.value.as_array()->size(), c.count) << c.args;
    }
    auto s2 = call("get_audit_log", R"({"sessionId":"s2"})");
    const std::string entry = json::to_string((*s2.value.as_array())[0]);
    std::regex form(
        R"re(\{"capability":"clipboard_read","details":null,"event_type":"agent_request_received",)re"
        R"re("host":"","policy_decision":"ask","session_id":"s2","timestamp":"[1-9][0-9]*",)re"
        R"re("user_decision":null\})re");
    EXPECT_TRUE(std::regex_match(entry, form)) << entry;
    EXPECT_EQ(call("get_audit_log", R"({"sessionId":3})").error,
              "invalid args `sessionId` for command `get_audit_log`: invalid type: integer `3`, "
              "expected a string");
}

TEST_F(AgentCommandsTest, TheLogIsRestoredAtStartUp) {
    ASSERT_TRUE(request("s1", "upload").ok);
    ASSERT_TRUE(request("s1", "open_browser").ok);
    auto again = app::AppSupervisor::create_in(config_dir());
    auto restored = rt_.block_on([](app::SharedAuditLog log) -> Task<std::size_t> {
        auto guard = co_await log->lock();
        co_return guard->entries().size();
    }(again.audit_log));
    EXPECT_EQ(restored, 2u);
}

}  // namespace
}  // namespace nuvrel_app_lib
