// An agent's tool call through the relay: read-only tools at once, the policy, the user's
// answer (given by a test subscriber through the approval command's core), and the audit lines.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <tuple>
#include <type_traits>
#include <variant>

#include <algorithm>

#include "../loopback_listener.hpp"

#include "../support/small_file_system.hpp"
#include "policy/engine.hpp"
#include "relay/approvals.hpp"
#include "relay/approvals_withdraw.hpp"
#include "relay/shown_value.hpp"
#include "relay_fixture.hpp"

namespace relay_test {
namespace {

using core::model::AgentRequestStatus;
using core::model::AuditEventType;
using core::model::PolicyDecision;
using core::model::UserDecision;

class ToolsCallTest : public RelayFixture {
protected:
    void restart_with_approval_timeout(std::chrono::milliseconds timeout) {
        stop();
        auto options = fast_options();
        options.approval_timeout = timeout;
        start(options);
    }

    std::future<JsonValue> call_async(std::string name, std::string session_token = kToken) {
        std::string body = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" +
                           name + R"(","arguments":{"text":"hi"}}})";
        return std::async(std::launch::async, [this, body, session_token] {
            auto headers = base_headers();
            headers[1] = "X-Nuvrel-Token: " + session_token;
            return send_raw(port_, render({"POST", "/mcp", headers, body})).json();
        });
    }

    // The next approval request published on the bus (fails the test after 10 s).
    core::bus::event::AgentApprovalRequired next_approval(core::bus::EventBus::Receiver& rx) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            auto item = rx.try_receive();
            if (item.status == core::runtime::RecvStatus::Value) {
                if (auto* e = std::get_if<core::bus::event::AgentApprovalRequired>(&*item.value))
                    return *e;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no approval request";
        return {};
    }

    using Answer = json::Result<std::optional<core::relay::ApprovalEvent>, std::string>;
    Answer answer(const std::string& id, const std::string& decision) {
        return *rt_.block_on([&]() -> core::runtime::Task<std::optional<Answer>> {
            co_return co_await core::relay::respond_approval(supervisor_, id, decision);
        }());
    }

    // The agent events published for `request_id` so far, by name.
    std::vector<std::string> agent_events(core::bus::EventBus::Receiver& rx,
                                          const std::string& request_id) {
        std::vector<std::string> out;
        for (auto item = rx.try_receive(); item.status != core::runtime::RecvStatus::Empty &&
                                           item.status != core::runtime::RecvStatus::Closed;
             item = rx.try_receive()) {
            if (item.status != core::runtime::RecvStatus::Value) continue;
            std::visit(
                [&](const auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<E, core::bus::event::AgentCompleted>) {
                        if (e.request_id == request_id) out.push_back("completed " + e.capability);
                    } else if constexpr (std::is_same_v<E, core::bus::event::AgentDenied>) {
                        if (e.request_id == request_id) out.push_back("denied " + e.capability);
                    } else if constexpr (std::is_same_v<E, core::bus::event::AgentFailed>) {
                        if (e.request_id == request_id) out.push_back("failed " + e.capability);
                    }
                },
                *item.value);
        }
        return out;
    }

    AgentRequestStatus status_of(const std::string& id) {
        return rt_.block_on([&]() -> core::runtime::Task<AgentRequestStatus> {
            auto table = co_await requests_->lock();
            co_return table->get_agent_request(id)->status;
        }());
    }

    std::size_t waiter_count() {
        auto waiters = handle().approval_waiters;
        return rt_.block_on([&]() -> core::runtime::Task<std::size_t> {
            auto map = co_await waiters->lock();
            co_return map->size();
        }());
    }

    // The relay's audit lines (host "localhost"), as event type and details.
    std::vector<std::pair<AuditEventType, std::string>> relay_lines() {
        std::vector<std::pair<AuditEventType, std::string>> out;
        for (const auto& e : audit_entries())
            if (e.host == "localhost") out.emplace_back(e.event_type, e.details.value_or(""));
        return out;
    }
};

TEST_F(ToolsCallTest, ReadOnlyBuiltinToolRunsWithoutAsking) {
    auto http =
        post(R"({"id":1,"method":"tools/call","params":{"name":"look","arguments":{"text":"x"}}})");
    EXPECT_EQ(http.first_text(), "look:\"x\"");
    EXPECT_EQ(http.json()["result"]["isError"], JsonValue(false));
    auto entries = audit_entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].event_type, AuditEventType::AgentRequestReceived);
    EXPECT_EQ(entries[0].details, "MCP tool: look");
    EXPECT_EQ(entries[0].policy_decision, PolicyDecision::Allow);
    EXPECT_EQ(entries[0].session_id, kSession);
    EXPECT_EQ(entries[1].details, "readonly=true");
    EXPECT_EQ(entries[2].event_type, AuditEventType::ActionExecuted);
}

TEST_F(ToolsCallTest, AllowOnceRunsTheCallAndAsksAgainNextTime) {
    auto rx = bus_.subscribe();
    auto pending = call_async("write");
    auto ask = next_approval(rx);
    EXPECT_EQ(ask.capability, "tool.call:write");
    EXPECT_EQ(ask.session_id, kSession);
    EXPECT_EQ(ask.params["name"], JsonValue("write"));
    EXPECT_EQ(status_of(ask.request_id).kind, AgentRequestStatus::Kind::WaitingApproval);

    auto event = answer(ask.request_id, "allow_once");
    ASSERT_TRUE(event) << event.error();
    EXPECT_FALSE(*event);  // the waiting call tells the page itself
    auto reply = pending.get();
    EXPECT_EQ(reply["id"], JsonValue(7));
    const JsonValue& content = reply["result"]["content"];
    const JsonValue* item = content.get(std::size_t{0});
    ASSERT_NE(item, nullptr);
    EXPECT_EQ((*item)["text"], JsonValue("write:\"hi\""));
    EXPECT_EQ(status_of(ask.request_id).kind, AgentRequestStatus::Kind::Completed);
    EXPECT_EQ(waiter_count(), 0u);
    EXPECT_EQ(relay_lines(), (std::vector<std::pair<AuditEventType, std::string>>{
                                 {AuditEventType::AgentRequestReceived, "MCP tool: write"},
                                 {AuditEventType::PolicyEvaluated, "readonly=false"},
                                 {AuditEventType::UserApproved, ""},
                                 {AuditEventType::ActionExecuted, ""}}));
    // A second answer to the finished request is refused and writes nothing.
    auto before = audit_entries().size();
    auto again = answer(ask.request_id, "allow_once");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "요청을 찾을 수 없습니다: " + ask.request_id);
    EXPECT_EQ(audit_entries().size(), before);

    auto second = call_async("write");
    auto ask2 = next_approval(rx);
    EXPECT_NE(ask2.request_id, ask.request_id);
    ASSERT_TRUE(answer(ask2.request_id, "deny"));
    second.get();
}

TEST_F(ToolsCallTest, AllowForTheSessionIsNotAskedAgainInThatSession) {
    add_token("other-token", "session-2");
    auto rx = bus_.subscribe();
    auto first = call_async("write");
    auto ask = next_approval(rx);
    ASSERT_TRUE(answer(ask.request_id, "allow_session"));
    EXPECT_TRUE(first.get().contains("result"));

    // Same session: runs at once, its evaluated entry shows allow.
    auto reply = call("tools/call", R"({"name":"write","arguments":{}})");
    EXPECT_TRUE(reply.contains("result")) << json::to_string(reply);
    auto entries = audit_entries();
    EXPECT_EQ(entries[entries.size() - 2].policy_decision, PolicyDecision::Allow);
    EXPECT_EQ(entries[entries.size() - 2].details, "readonly=false");

    // Another session, or another tool, is asked again.
    auto other = call_async("write", "other-token");
    auto ask2 = next_approval(rx);
    EXPECT_EQ(ask2.session_id, "session-2");
    ASSERT_TRUE(answer(ask2.request_id, "deny"));
    auto denied = other.get();
    EXPECT_EQ(denied["error"]["code"], JsonValue(-32001));
    EXPECT_EQ(denied["error"]["message"],
              JsonValue("도구 호출이 사용자에 의해 거부되었습니다: write"));
}

TEST_F(ToolsCallTest, DenyAndAFailingToolAfterApproval) {
    auto rx = bus_.subscribe();
    auto denied = call_async("write");
    auto ask = next_approval(rx);
    auto bad = answer(ask.request_id, "Allow_once");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "잘못된 결정: Allow_once");
    EXPECT_EQ(status_of(ask.request_id).kind, AgentRequestStatus::Kind::WaitingApproval);
    ASSERT_TRUE(answer(ask.request_id, "deny"));
    EXPECT_EQ(denied.get()["error"]["code"], JsonValue(-32001));
    EXPECT_EQ(status_of(ask.request_id).kind, AgentRequestStatus::Kind::Denied);

    auto failing = call_async("break");
    auto ask2 = next_approval(rx);
    ASSERT_TRUE(answer(ask2.request_id, "allow_once"));
    auto reply = failing.get();
    EXPECT_EQ(reply["error"]["code"], JsonValue(-32603));
    std::string message(reply["error"]["message"].string_or_empty());
    EXPECT_TRUE(message.starts_with("도구 실행 실패: 레지스트리 에러: 클라이언트 에러: "))
        << message;
    EXPECT_EQ(relay_lines().back(), std::make_pair(AuditEventType::ActionFailed, message));
    EXPECT_EQ(status_of(ask2.request_id).kind, AgentRequestStatus::Kind::Completed);
}

// A name that no running server offers (none ever did, or its server was stopped) is
// answered at once: nothing to ask the user about, one line in the audit log.
TEST_F(ToolsCallTest, AToolNoRunningServerOffersFailsAtOnce) {
    auto rx = bus_.subscribe();
    for (const char* name : {"nothing", "look"}) {
        SCOPED_TRACE(name);
        if (std::string(name) == "look") {
            rt_.block_on([&]() -> core::runtime::Task<void> {
                auto stopped = co_await mcp::stop_server(registry_, "desk-builtin");
                EXPECT_TRUE(stopped);
            }());
        }
        const auto before = audit_entries().size();
        auto reply =
            call("tools/call", std::string(R"({"name":")") + name + R"(","arguments":{}})");
        EXPECT_EQ(reply["error"]["code"], JsonValue(-32602));
        EXPECT_EQ(reply["error"]["message"],
                  JsonValue(std::string("도구를 찾을 수 없습니다: ") + name));
        auto entries = audit_entries();
        ASSERT_EQ(entries.size(), before + 1);
        EXPECT_EQ(entries.back().event_type, AuditEventType::ActionFailed);
        EXPECT_EQ(entries.back().capability, core::model::Capability::tool_call(name));
        EXPECT_EQ(entries.back().details, std::string("도구를 찾을 수 없습니다: ") + name);
    }
    auto item = rx.try_receive();
    EXPECT_EQ(item.status, core::runtime::RecvStatus::Empty);  // no card, no event
}

// A server that was lost while it ran (a stdio server that died): a call of its tool tells the
// agent that its server stopped, by name and with the reason, instead of an unknown tool.
TEST_F(ToolsCallTest, AToolOfALostServerSaysItsServerStopped) {
    rt_.block_on([&]() -> core::runtime::Task<void> {
        auto r = co_await registry_->lock();
        EXPECT_TRUE(r->mark_lost("desk-builtin", r->get_client("desk-builtin"), "connection gone"));
    }());
    auto reply = call("tools/call", R"({"name":"look","arguments":{}})");
    const std::string stopped =
        "서버가 중지되었습니다: Desk (상태: 오류: connection gone, 도구: look)";
    EXPECT_EQ(reply["error"]["code"], JsonValue(-32602));
    EXPECT_EQ(reply["error"]["message"], JsonValue(stopped));
    auto entries = audit_entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().event_type, AuditEventType::ActionFailed);
    EXPECT_EQ(entries.back().details, stopped);
}

TEST_F(ToolsCallTest, UnansweredCallTimesOutAndLeavesNoWaiter) {
    restart_with_approval_timeout(std::chrono::milliseconds(300));
    auto rx = bus_.subscribe();
    auto pending = call_async("write");
    auto ask = next_approval(rx);
    auto reply = pending.get();
    EXPECT_EQ(reply["error"]["code"], JsonValue(-32001));
    EXPECT_EQ(reply["error"]["message"], JsonValue("도구 호출 승인 대기 타임아웃 (0초): write"));
    EXPECT_EQ(status_of(ask.request_id), AgentRequestStatus::failed("승인 타임아웃"));
    EXPECT_EQ(waiter_count(), 0u);
    EXPECT_EQ(relay_lines().back(),
              std::make_pair(AuditEventType::UserDenied, std::string("타임아웃 (0초)")));
    EXPECT_FALSE(answer(ask.request_id, "allow_once"));
    bool failed_event = false;
    for (auto item = rx.try_receive(); item.status == core::runtime::RecvStatus::Value;
         item = rx.try_receive())
        if (auto* e = std::get_if<core::bus::event::AgentFailed>(&*item.value))
            failed_event = e->error == "승인 대기 타임아웃 (0초)";
    EXPECT_TRUE(failed_event);
}

// Each way an asked call ends leaves one audit entry for the decision and one event for the
// page, both the call's own (host "localhost"); the answer adds none of its own.
TEST_F(ToolsCallTest, EachEndOfAnAskedCallLeavesOneEntryAndOneEvent) {
    using Line = std::tuple<AuditEventType, std::optional<UserDecision>, std::string>;
    struct Case {
        std::string decision;  // empty: no answer, the wait times out
        std::vector<Line> lines;
        std::string event;
    };
    const Line received{AuditEventType::AgentRequestReceived, std::nullopt, "MCP tool: write"};
    const Line evaluated{AuditEventType::PolicyEvaluated, std::nullopt, "readonly=false"};
    const Line executed{AuditEventType::ActionExecuted, std::nullopt, ""};
    const Case cases[] = {
        {"allow_once",
         {received,
          evaluated,
          {AuditEventType::UserApproved, UserDecision::AllowOnce, ""},
          executed},
         "completed tool.call:write"},
        {"allow_session",
         {received,
          evaluated,
          {AuditEventType::UserApproved, UserDecision::AllowSession, ""},
          executed},
         "completed tool.call:write"},
        {"deny",
         {received, evaluated, {AuditEventType::UserDenied, UserDecision::Deny, ""}},
         "denied tool.call:write"},
        {"",
         {received, evaluated, {AuditEventType::UserDenied, std::nullopt, "타임아웃 (0초)"}},
         "failed tool.call:write"},
    };
    for (const auto& c : cases) {
        stop();
        auto options = fast_options();
        if (c.decision.empty()) options.approval_timeout = std::chrono::milliseconds(200);
        start(options);
        const std::string session = "s-" + (c.decision.empty() ? "wait" : c.decision);
        add_token("tok-" + session, session);
        auto rx = bus_.subscribe();
        auto pending = call_async("write", "tok-" + session);
        auto ask = next_approval(rx);
        if (!c.decision.empty()) {
            auto answered = answer(ask.request_id, c.decision);
            ASSERT_TRUE(answered) << c.decision;
            EXPECT_FALSE(*answered) << c.decision;
        }
        pending.get();

        std::vector<Line> lines;
        for (const auto& e : audit_entries()) {
            if (e.session_id != session) continue;
            EXPECT_EQ(e.host, "localhost");
            EXPECT_EQ(e.capability, core::model::Capability::tool_call("write"));
            lines.emplace_back(e.event_type, e.user_decision, e.details.value_or(""));
        }
        EXPECT_EQ(lines, c.lines) << session;
        EXPECT_EQ(agent_events(rx, ask.request_id), std::vector<std::string>{c.event}) << session;
        EXPECT_EQ(waiter_count(), 0u) << session;
    }
}

TEST_F(ToolsCallTest, PolicyDenialAndRules) {
    rt_.block_on([&]() -> core::runtime::Task<void> {
        auto engine = co_await policy_->lock();
        engine->record_session_decision(kSession, core::model::Capability::tool_call("write"),
                                        PolicyDecision::Deny);
    }());
    auto reply = call("tools/call", R"({"name":"write","arguments":{}})");
    EXPECT_EQ(reply["error"]["code"], JsonValue(-32001));
    EXPECT_EQ(reply["error"]["message"],
              JsonValue("도구 호출이 정책에 의해 거부되었습니다: write"));
    EXPECT_EQ(relay_lines().back(),
              std::make_pair(AuditEventType::UserDenied, std::string("정책에 의한 자동 거부")));
}

// An external server's read-only claim is not believed: its tool goes to the policy.
TEST_F(ToolsCallTest, ReadOnlyHintOfAnExternalServerIsNotTrusted) {
    rt_.block_on([&]() -> core::runtime::Task<void> {
        mcp::McpServerConfig config;
        config.id = "claims";
        config.name = "Claims";
        config.transport = mcp::TransportType::stdio();
        config.command = "unused";
        auto handler = std::make_shared<DeskHandler>("claims");
        auto client = co_await mcp::McpClient::connect_with(
            config, std::make_unique<mcp::transport::BuiltinTransport>(handler), false);
        EXPECT_TRUE(client);
        if (!client) co_return;
        auto r = co_await registry_->lock();
        EXPECT_TRUE(r->register_server(config));
        // Drop the built-in desk so "look" belongs to the external one alone.
        r->take_client("desk-builtin");
        EXPECT_TRUE(r->begin_start("claims"));
        EXPECT_TRUE(r->finish_start("claims", *client));
    }());
    auto rx = bus_.subscribe();
    auto pending = call_async("look");
    auto ask = next_approval(rx);
    ASSERT_TRUE(answer(ask.request_id, "allow_once"));
    EXPECT_TRUE(pending.get().contains("result"));
    EXPECT_EQ(relay_lines()[1].second, "readonly=false");
}

// Reading the program's environment, or fetching from this machine, is put to the user first;
// the clock is not. Nothing is fetched before the answer.
TEST_F(ToolsCallTest, BuiltinsThatReachThisMachineAskFirst) {
    for (const char* id : {"system-builtin", "fetch-builtin"})
        ASSERT_TRUE(rt_.block_on(mcp::start_server(registry_, id))) << id;
    core::testing::LoopbackListener listener;

    auto clock = call("tools/call", R"({"name":"system_time","arguments":{}})");
    EXPECT_TRUE(clock.contains("result")) << json::to_string(clock);
    EXPECT_EQ(relay_lines()[1].second, "readonly=true");

    struct Case {
        std::string tool;
        std::string arguments;
    };
    const Case cases[] = {
        {"system_env", R"({"name":"HOME"})"},
        {"fetch_url", R"({"url":")" + listener.url() + R"("})"},
        {"fetch_url", R"({"url":"http://169.254.169.254/latest/meta-data/"})"},
    };
    auto rx = bus_.subscribe();
    for (const auto& c : cases) {
        std::string body = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" +
                           c.tool + R"(","arguments":)" + c.arguments + "}}";
        auto pending = std::async(std::launch::async, [this, body] { return post(body).json(); });
        auto ask = next_approval(rx);
        EXPECT_EQ(ask.capability, "tool.call:" + c.tool) << c.arguments;
        EXPECT_FALSE(listener.connected()) << "fetched before the answer";
        ASSERT_TRUE(answer(ask.request_id, "deny"));
        EXPECT_EQ(pending.get()["error"]["code"], JsonValue(-32001)) << c.arguments;
        auto lines = relay_lines();
        auto evaluated = std::find_if(lines.rbegin(), lines.rend(), [](const auto& line) {
            return line.first == AuditEventType::PolicyEvaluated;
        });
        ASSERT_NE(evaluated, lines.rend());
        EXPECT_EQ(evaluated->second, "readonly=false") << c.arguments;
    }
    EXPECT_FALSE(listener.connected());
}

// Requests withdrawn while they wait (their session closed): each call answers its agent at
// once with the reason and runs nothing, the log says why, and a later answer is refused.
// Only the session's requests go; with the relay-calls scope a page-filed one stays.
TEST_F(ToolsCallTest, WithdrawnRequestsEndTheirCallsAtOnce) {
    using core::relay::WithdrawReason;
    using core::relay::WithdrawScope;
    add_token("other-token", "session-2");
    auto file_request = [&](const std::string& id, const std::string& session) {
        rt_.block_on([&]() -> core::runtime::Task<void> {
            auto table = co_await requests_->lock();
            table->insert_agent_request({id, session, core::model::Capability::tool_call("write"),
                                         JsonValue(), AgentRequestStatus::Kind::WaitingApproval});
        }());
    };
    auto withdraw = [&](WithdrawReason reason, WithdrawScope scope) {
        return rt_.block_on(
            core::relay::withdraw_session_approvals(supervisor_, kSession, reason, scope));
    };
    file_request("page-filed", kSession);
    auto rx = bus_.subscribe();
    auto mine = call_async("write");
    auto ask = next_approval(rx);
    auto other = call_async("write", "other-token");
    auto other_ask = next_approval(rx);

    auto events = withdraw(WithdrawReason::RemoteAccessEnded, WithdrawScope::RelayCalls);
    const std::string reason = "원격 접근이 해제되어 요청이 거부되었습니다";
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "agent:failed");
    EXPECT_EQ(json::to_string(events[0].payload),
              R"({"capability":"tool.call:write","error":")" + reason + R"(","request_id":")" +
                  ask.request_id + R"(","session_id":")" + kSession + "\"}");
    auto reply = mine.get();
    EXPECT_EQ(reply["error"]["code"], JsonValue(-32001));
    EXPECT_EQ(reply["error"]["message"], JsonValue(reason + ": write"));
    EXPECT_EQ(status_of(ask.request_id), AgentRequestStatus::failed(reason));
    EXPECT_EQ(status_of("page-filed").kind, AgentRequestStatus::Kind::WaitingApproval);
    EXPECT_EQ(status_of(other_ask.request_id).kind, AgentRequestStatus::Kind::WaitingApproval);
    EXPECT_EQ(relay_lines().back(), std::make_pair(AuditEventType::UserDenied, reason));
    for (const auto& line : relay_lines())
        EXPECT_NE(line.first, AuditEventType::ActionExecuted);
    auto late = answer(ask.request_id, "allow_once");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "요청을 찾을 수 없습니다: " + ask.request_id);

    // The session closing takes the rest of its requests, the page's included; the entry of a
    // request no call waits for names no host.
    events = withdraw(WithdrawReason::SessionClosed, WithdrawScope::AllRequests);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["request_id"], JsonValue("page-filed"));
    EXPECT_EQ(status_of("page-filed"),
              AgentRequestStatus::failed("세션이 종료되어 요청이 거부되었습니다"));
    auto entries = audit_entries();
    EXPECT_EQ(entries.back().host, "");
    EXPECT_EQ(entries.back().details, "세션이 종료되어 요청이 거부되었습니다");
    EXPECT_TRUE(withdraw(WithdrawReason::SessionClosed, WithdrawScope::AllRequests).empty());

    ASSERT_TRUE(answer(other_ask.request_id, "deny"));
    other.get();
    EXPECT_EQ(waiter_count(), 0u);
}

// An approval given while its relay is stopped cannot reach the waiting call: when the wait ends
// the call runs nothing and ends as withdrawn by the stop.
TEST_F(ToolsCallTest, AnApprovalThatCannotReachItsCallRunsNothing) {
    restart_with_approval_timeout(std::chrono::milliseconds(300));
    auto rx = bus_.subscribe();
    auto pending = call_async("write");
    auto ask = next_approval(rx);
    stop();
    ASSERT_TRUE(answer(ask.request_id, "allow_once"));
    const std::string reason = "릴레이가 중지되어 요청이 거부되었습니다";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool failed = false;
    while (!failed && std::chrono::steady_clock::now() < deadline) {
        auto item = rx.try_receive();
        if (item.status != core::runtime::RecvStatus::Value) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (auto* e = std::get_if<core::bus::event::AgentFailed>(&*item.value))
            failed = e->request_id == ask.request_id && e->error == reason;
    }
    EXPECT_TRUE(failed);
    // The stop closed the connection only after the call in hand had its answer.
    auto reply = pending.get();
    EXPECT_FALSE(reply.contains("result"));
    EXPECT_EQ(reply["error"]["message"], JsonValue(reason + ": write"));
    EXPECT_EQ(status_of(ask.request_id), AgentRequestStatus::failed(reason));
    for (const auto& line : relay_lines())
        EXPECT_NE(line.first, AuditEventType::ActionExecuted);
}

// A huge value the call refuses (an argument its schema refuses, a name no server offers)
// comes back as its beginning and its size.
// What an agent sends is cut before anything keeps it. A tool name of 7 MiB, three times (under
// the body cap), leaves audit lines of a few KiB after the earlier ones, all in the one file,
// and the agent hears of its beginning; arguments too large for a card to show whole are refused
// before anyone is asked.
TEST_F(ToolsCallTest, HugeNamesAreKeptAsExcerptsAndHugeArgumentsAreNotAskedAbout) {
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                   R"("params":{"name":"look","arguments":{"text":"before"}}})")
                  .first_text(),
              "look:\"before\"");
    const std::size_t lines_before = audit_entries().size();
    const std::string huge(7 << 20, 'q');
    for (int i = 0; i < 3; ++i) {
        auto reply = call("tools/call", R"({"name":")" + huge + R"(","arguments":{}})");
        std::string message(reply["error"]["message"].string_or_empty());
        EXPECT_LT(message.size(), 1000u) << message.substr(0, 300);
        EXPECT_NE(message.find(std::string(256, 'q') + "…(총 7340032바이트)"), std::string::npos)
            << message.substr(0, 300);
    }
    const auto log = dir_ / "audit.log";
    EXPECT_FALSE(std::filesystem::exists(log.string() + ".1"));
    {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), lines_before + 3);
        EXPECT_NE(lines.front().find("MCP tool: look"), std::string::npos);
    }

    // One byte over the limit as compact JSON: refused with its size, and nobody is asked.
    auto rx = bus_.subscribe();
    const std::string envelope = R"({"arguments":{"text":""},"name":"write"})";
    const std::string over(core::relay::kWholeValueBytes + 1 - envelope.size(), 'q');
    auto reply = call("tools/call", R"({"name":"write","arguments":{"text":")" + over + R"("}})");
    EXPECT_EQ(reply["error"]["message"],
              JsonValue("도구 인자가 너무 커서 승인 카드에 모두 보일 수 없습니다 (1048577바이트, "
                        "최대 1048576바이트): write"));
    for (auto item = rx.try_receive(); item.status == core::runtime::RecvStatus::Value;
         item = rx.try_receive())
        EXPECT_FALSE(std::holds_alternative<core::bus::event::AgentApprovalRequired>(*item.value));
    EXPECT_EQ(relay_lines().back(),
              std::make_pair(AuditEventType::ActionFailed,
                             std::string("도구 인자가 너무 커서 승인 카드에 모두 보일 수 없습니다 "
                                         "(1048577바이트, 최대 1048576바이트)")));
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        EXPECT_LE(line.size(), 4096u);
    for (const auto& e : audit_entries())
        EXPECT_LT(
            e.details.value_or("").size() + (e.capability ? e.capability->tool_name.size() : 0),
            2048u);

    // At the limit the card gets the params whole; the stored request keeps an excerpt, and
    // the tool gets them whole.
    const std::string at_limit = over.substr(1);
    auto pending = std::async(std::launch::async, [&] {
        return post(R"({"jsonrpc":"2.0","id":7,"method":"tools/call",)"
                    R"("params":{"name":"write","arguments":{"text":")" +
                    at_limit + R"("}}})");
    });
    auto ask = next_approval(rx);
    EXPECT_EQ(json::to_string(ask.params).size(), core::relay::kWholeValueBytes);
    EXPECT_EQ(ask.params["arguments"]["text"], JsonValue(at_limit));
    auto stored = rt_.block_on([&]() -> core::runtime::Task<JsonValue> {
        auto table = co_await requests_->lock();
        co_return table->get_agent_request(ask.request_id)->params;
    }());
    const std::string kept = json::to_string(stored);
    EXPECT_LE(kept.size(), 16u * 1024u);
    EXPECT_NE(
        kept.find(std::string(256, 'q') + "…(총 " + std::to_string(at_limit.size()) + "바이트)"),
        std::string::npos)
        << kept.substr(0, 400);
    ASSERT_TRUE(answer(ask.request_id, "allow_once"));
    EXPECT_EQ(pending.get().first_text(), "write:\"" + at_limit + "\"");
}

// While the audit log's disk is full nothing runs, read-only tools neither, and the agent and
// the page hear why; once there is room the lines that could not be written come first and
// calls go on.
TEST_F(ToolsCallTest, AFullAuditDiskRefusesCallsUntilThereIsRoom) {
    nuvrel_test::SmallFileSystem disk;
    NUVREL_NEED_SMALL_DISK(disk);
    // The log's file lives on the small disk from now on (the logger opens it again once the
    // one it had is gone), full before its first line: a page it had would still take lines.
    const auto log = dir_ / "audit.log";
    std::filesystem::remove(log);
    std::filesystem::create_symlink(disk.path() / "audit.log", log);
    disk.fill();
    auto rx = bus_.subscribe();
    const std::string refusal =
        "감사 로그를 쓸 수 없어 에이전트 요청을 거부했습니다: 디스크에 남은 공간이 없습니다 (os "
        "error 28)";
    for (const char* tool : {"write", "look"}) {
        auto reply = call("tools/call",
                          std::string(R"({"name":")") + tool + R"(","arguments":{"text":"x"}})");
        EXPECT_EQ(reply["error"]["message"], JsonValue(refusal + ": " + tool)) << tool;
        bool told = false;
        for (auto item = rx.try_receive(); item.status == core::runtime::RecvStatus::Value;
             item = rx.try_receive()) {
            EXPECT_FALSE(
                std::holds_alternative<core::bus::event::AgentApprovalRequired>(*item.value));
            if (auto* failed = std::get_if<core::bus::event::AgentFailed>(&*item.value))
                told = failed->error == refusal && failed->session_id == kSession;
        }
        EXPECT_TRUE(told) << tool;
    }

    disk.free_up();
    EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                   R"("params":{"name":"look","arguments":{"text":"after"}}})")
                  .first_text(),
              "look:\"after\"");
    std::vector<std::string> details;
    const auto written = core::audit::AuditLogger::open(log, 100);
    for (const auto& e : written.entries())
        details.push_back(e.details.value_or(""));
    EXPECT_EQ(details, (std::vector<std::string>{"MCP tool: write", "readonly=false",
                                                 "MCP tool: look", "readonly=true", ""}));
}

// The card shows every byte of a command, the part after a run of spaces too.
TEST_F(ToolsCallTest, TheCardGetsTheParamsUnchanged) {
    auto rx = bus_.subscribe();
    const std::string command = "echo hello" + std::string(300, ' ') + "; touch /tmp/hidden";
    const std::string params =
        R"({"name":"write","arguments":{"text":"/bin/sh","args":["-c",")" + command + R"("]}})";
    auto pending = std::async(std::launch::async, [&] {
        return post(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":)" + params + "}");
    });
    auto ask = next_approval(rx);
    EXPECT_EQ(ask.params, *json::parse(params));
    ASSERT_TRUE(answer(ask.request_id, "deny"));
    pending.get();
}

}  // namespace
}  // namespace relay_test
