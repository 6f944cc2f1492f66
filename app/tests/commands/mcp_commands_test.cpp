// The MCP server commands against a real supervisor, real MCP servers (the line server
// fixture and server-everything, both on node) and an in-process handler.
#include "commands/mcp_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "../../../core/tests/app/log_capture.hpp"
#include "../../../core/tests/mcp/builtin/fake_http_server.hpp"
#include "../../../core/tests/mcp/client_support.hpp"
#include "../../../core/tests/mcp/test_handler.hpp"
#include "../../../core/tests/support/small_file_system.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/protocol/server_config_store.hpp"

namespace nuvrel_app_lib {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace app = nuvrel_core::app;
namespace mcp = nuvrel_core::mcp;
namespace rt = nuvrel_core::runtime;
using nuvrel_core::testing::LogCapture;

// One emitted event; payload is the JSON text exactly as the command passed it.
struct Event {
    std::string name;
    std::string payload;
};

// Keeps the events for the test to look at. The lock is needed because a command spawned on the
// runtime holds the same emitter as the test thread.
class RecordingEmitter final : public nuvrel_core::bus::PageEmitter {
public:
    void emit(std::string_view event, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::string(payload)});
    }
    // Hands over the events and leaves the list empty, so each check sees just what was emitted
    // since the take before it.
    std::vector<Event> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

// Gives each test its own home folder, runtime and emitter. The supervisor is missing until the
// test calls start_up.
class McpCommandsTest : public ::testing::Test {
protected:
    // Makes the folder only, so that a test can first put a configuration file in it or point
    // config_dir_ elsewhere.
    void SetUp() override {
        char tmpl[] = "/tmp/nuvrel-mcp-cmd-XXXXXX";
        home_ = ::mkdtemp(tmpl);
        config_dir_ = home_ / ".nuvrel";
    }
    void TearDown() override {
        // A test skipped before start_up has no supervisor. Otherwise the servers still running
        // are stopped before their folder is removed.
        if (state_.supervisor) {
            for (const auto& id : running_ids())
                (void)run(mcp_stop_server(sup(), emitter_, id));
        }
        fs::remove_all(home_);
    }

    // A second call stands for a restart: a new supervisor replaces the old one and has nothing
    // but the folder to start from.
    void start_up() { state_ = app::AppState::from(app::AppSupervisor::create_in(config_dir_)); }
    const app::SharedSupervisor& sup() { return state_.supervisor; }
    CommandResult run(Task<CommandResult> task) { return mcp_test::run(rt_, std::move(task)); }

    // The reply as the page gets it: JSON text, or "error: " and the error text.
    std::string reply(Task<CommandResult> task) {
        auto r = run(std::move(task));
        if (!r) return "error: " + r.error();
        // Only a success gets this far. The responder writes the reply into out while finish runs,
        // which is why out can be returned directly after it.
        PageCall call;
        std::string out;
        call.reply = Responder([&](Reply rep) { rep.write_value(out); });
        detail::finish(call, std::move(r));
        return out;
    }
    json::JsonValue servers() { return json::parse(reply(mcp_list_servers(sup()))).value(); }
    // The status is the string "running" for a live server but an object for one that failed to
    // start, so failed ones are passed over. TearDown relies on this too, hence the empty result
    // when the list cannot be parsed.
    std::vector<std::string> running_ids() {
        std::vector<std::string> ids;
        auto r = json::parse(reply(mcp_list_servers(sup())));
        if (!r) return ids;
        for (const auto& v : *r->as_array())
            if (v["status"].string_or_empty() == "running")
                ids.emplace_back(v["config"]["id"].string_or_empty());
        return ids;
    }
    // The whole configuration file as text, or an empty string when it cannot be opened.
    std::string file() {
        std::ifstream in(config_dir_ / std::string(mcp::kMcpServersFile));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // The ids in file order; text that is not JSON gives an empty list.
    std::vector<std::string> file_ids() {
        std::vector<std::string> ids;
        auto v = json::parse(file());
        if (v)
            for (const auto& c : *v->as_array())
                ids.emplace_back(c["id"].string_or_empty());
        return ids;
    }
    mcp::McpServerConfig line(const std::string& mode, const std::string& id) {
        return mcp_test::line_server(mode, id);
    }
    // Leaves one mcp:server_started event in the emitter for the caller to take. A failed ASSERT
    // ends this helper only, and the calling test goes on.
    void register_and_start(const mcp::McpServerConfig& config) {
        ASSERT_TRUE(run(mcp_register_server(sup(), config)));
        auto r = run(mcp_start_server(sup(), emitter_, config.id));
        ASSERT_TRUE(r) << r.error();
    }

    // First of the members, so it is destroyed last, after the supervisor and the emitter.
    rt::Runtime rt_{3};
    fs::path home_;
    fs::path config_dir_;
    app::AppState state_;
    std::shared_ptr<RecordingEmitter> emitter_ = std::make_shared<RecordingEmitter>();
};

TEST_F(McpCommandsTest, StartUpHasTheNineBuiltInDefaultsAndAStoredOneWins) {
    // The stored file has to be in place before start_up, which is when it is combined with the
    // built-in defaults.
    fs::create_directories(config_dir_);
    fs::copy_file(fs::path(NUVREL_SOURCE_DIR) / "core/tests/mcp/data/mcp-servers-gmail.json",
                  config_dir_ / "mcp-servers.json");
    std::string stored = file();
    json::JsonValue edited = json::parse(stored).value();
    start_up();
    // The raw text is kept because member order is lost on a parsed value. rfind with position 0
    // can match at the very start only, so a result of 0 means that the list begins with the
    // calendar entry.
    const std::string text = reply(mcp_list_servers(sup()));
    // Views keep their declared member order, null for what a stopped server lacks.
    EXPECT_EQ(
        text.rfind(R"([{"config":{"id":"calendar-builtin","name":"Google Calendar",)"
                   R"("transport":{"type":"builtin","handler_id":"calendar"},"autoStart":false},)"
                   R"("status":"registered","serverInfo":null,"capabilities":null,)"
                   R"("tools":[],"resources":[],"prompts":[]},)",
                   0),
        0u)
        << text;
    auto list = json::parse(text).value();
    // Still nine with a stored file present: a stored configuration takes the place of the default
    // with its id and does not add a tenth.
    ASSERT_EQ(list.size(), 9u);
    std::vector<std::string> auto_started;
    // Even the two marked autoStart are merely registered here: creating the supervisor does not
    // launch them.
    for (const auto& v : *list.as_array()) {
        EXPECT_EQ(v["status"].string_or_empty(), "registered");
        if (v["config"]["autoStart"].as_bool() == true)
            auto_started.emplace_back(v["config"]["id"].string_or_empty());
    }
    EXPECT_EQ(auto_started, (std::vector<std::string>{"fetch-builtin", "system-builtin"}));

    // A built-in server without its handler yet, and an unknown handler id.
    mcp::McpServerConfig nowhere = mcp::McpServerConfig{};
    // Registering accepts a handler id that nobody provides. The handler is looked up at the
    // start, and that is where the error appears.
    nowhere.id = "nowhere";
    nowhere.name = "Nowhere";
    nowhere.transport = mcp::TransportType::builtin("nowhere");
    ASSERT_TRUE(run(mcp_register_server(sup(), nowhere)));
    EXPECT_EQ(reply(mcp_start_server(sup(), emitter_, "nowhere")),
              "error: 클라이언트 에러: 초기화 실패: 내장 핸들러를 찾을 수 없습니다: nowhere");
}

TEST_F(McpCommandsTest, ConfigurationCommandsRewriteTheFile) {
    start_up();
    // "null" is the reply of a command that succeeds without a value.
    EXPECT_EQ(reply(mcp_register_server(sup(), line("plain", "mine"))), "null");
    auto ids = file_ids();
    // The nine defaults and the new one: the file is written with the full set, not with the added
    // server alone.
    EXPECT_EQ(ids.size(), 10u);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "mine"), ids.end());
    // The mask leaves the read, write and execute bits of owner, group and others. The owner's
    // read and write must be the only ones set.
    EXPECT_EQ(fs::status(config_dir_ / "mcp-servers.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Register and update have the same signature, so a plain function pointer is enough to put
    // both into one table.
    struct Case {
        Task<CommandResult> (*command)(app::SharedSupervisor, mcp::McpServerConfig);
        mcp::McpServerConfig config;
        std::string answer;
    };
    auto renamed = line("plain", "mine");
    renamed.name = "Renamed";
    auto gmail = line("plain", "gmail-builtin");
    // The order matters, since the rows share one registry. "mine" was registered above, so
    // registering it again fails while updating it works; a built-in id is taken just like one the
    // user added.
    std::vector<Case> cases{
        {mcp_register_server, line("plain", "mine"), "error: 서버가 이미 등록되어 있습니다: mine"},
        {mcp_register_server, gmail, "error: 서버가 이미 등록되어 있습니다: gmail-builtin"},
        {mcp_update_server, line("plain", "ghost"), "error: 서버를 찾을 수 없습니다: ghost"},
        {mcp_update_server, renamed, "null"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(reply(c.command(sup(), c.config)), c.answer);
    }
    // The space after the colon shows that the file is written indented, unlike the replies to the
    // page.
    EXPECT_NE(file().find("\"name\": \"Renamed\""), std::string::npos) << file();

    EXPECT_EQ(reply(mcp_unregister_server(sup(), "mine")), "null");
    EXPECT_EQ(file_ids().size(), 9u);
    // An unregister that fails must leave the file byte for byte as it was.
    const std::string before = file();
    EXPECT_EQ(reply(mcp_unregister_server(sup(), "mine")), "error: 서버를 찾을 수 없습니다: mine");
    EXPECT_EQ(file(), before);

    // The next start-up reads the file back.
    ASSERT_TRUE(run(mcp_register_server(sup(), renamed)));
    // The new supervisor knows "Renamed" from the file alone.
    start_up();
    EXPECT_NE(reply(mcp_list_servers(sup())).find("\"Renamed\""), std::string::npos);
}

// On a full disk a configuration change fails with the store's error and the registry stays as
// it was: no new server, the updated one in its old form, the one to be removed still there and
// still running. A restart from the same folder has the same configurations.
TEST_F(McpCommandsTest, OnAFullDiskAChangeFailsAndLeavesTheRegistry) {
    nuvrel_test::SmallFileSystem disk;
    NUVREL_NEED_SMALL_DISK(disk);
    // Moved to the small disk before start_up, because the supervisor takes its folder from here.
    config_dir_ = disk.path() / ".nuvrel";
    start_up();
    ASSERT_EQ(reply(mcp_register_server(sup(), line("plain", "mine"))), "null");
    // Started while there is still space, so that one case can try to remove a running server. The
    // list would differ if that server were stopped before the store had failed.
    ASSERT_EQ(reply(mcp_start_server(sup(), emitter_, "system-builtin")), "null");
    // The state every failed change is measured against, both as the page sees it and as it is on
    // disk.
    const std::string listed = reply(mcp_list_servers(sup()));
    const std::string stored = file();
    disk.fill();

    auto renamed = line("plain", "mine");
    renamed.name = "Renamed";
    // Each entry builds its task when called, since running a task uses it up.
    const struct {
        const char* name;
        std::function<Task<CommandResult>()> command;
    } cases[] = {
        {"register", [&] { return mcp_register_server(sup(), line("plain", "other")); }},
        {"update", [&] { return mcp_update_server(sup(), renamed); }},
        {"unregister a running one",
         [&] { return mcp_unregister_server(sup(), "system-builtin"); }},
        {"unregister", [&] { return mcp_unregister_server(sup(), "mine"); }},
    };
    // The full list and file are compared after each case, so a change left behind by one is
    // reported under that case's own name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reply(c.command()),
                  "error: MCP 서버 설정 디스크 저장 실패: IO error: 디스크에 남은 공간이 없습니다 "
                  "(os error 28)");
        EXPECT_EQ(reply(mcp_list_servers(sup())), listed);
        EXPECT_EQ(file(), stored);
    }

    // Only the configurations can be compared across a restart: system-builtin is running before
    // it and merely registered after it.
    auto configs_of = [](const json::JsonValue& views) {
        std::vector<json::JsonValue> out;
        for (const auto& v : *views.as_array())
            out.push_back(v["config"]);
        return out;
    };
    const auto before = configs_of(servers());
    // The disk is still full here, so starting up must manage with what is already stored.
    start_up();
    EXPECT_EQ(configs_of(servers()), before);
}

TEST_F(McpCommandsTest, StartListCallAndStopThroughTheCommands) {
    // Comes before start_up, so a machine without node leaves nothing to stop.
    SKIP_WITHOUT_NODE();
    start_up();
    register_and_start(line("plain", "line"));
    // server_name is the name the server gives itself in the handshake, the same one that
    // serverInfo shows further down.
    auto events = emitter_->take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "mcp:server_started");
    EXPECT_EQ(events[0].payload,
              R"({"server_id":"line","server_name":"line-server","tools_count":4})");

    // Kept in a variable because line_view points into it.
    auto view = servers();
    const json::JsonValue* line_view = nullptr;
    for (const auto& v : *view.as_array())
        if (v["config"]["id"].string_or_empty() == "line") line_view = &v;
    ASSERT_TRUE(line_view);
    EXPECT_EQ((*line_view)["status"].string_or_empty(), "running");
    EXPECT_EQ((*line_view)["serverInfo"]["name"].string_or_empty(), "line-server");

    auto tools = json::parse(reply(mcp_list_tools(sup()))).value();
    ASSERT_EQ(tools.size(), 4u);
    // Compared as text, which also fixes the member order the page receives.
    EXPECT_EQ(
        json::to_string(mcp_test::element(tools, 0)),
        R"({"serverId":"line","serverName":"line-server","tool":{"annotations":{"destructiveHint":false,)"
        R"("idempotentHint":false,"openWorldHint":false,"readOnlyHint":true},"description":"Echoes",)"
        R"("inputSchema":{"type":"object"},"name":"echo"}})");
    EXPECT_EQ(json::parse(reply(mcp_list_prompts(sup()))).value().size(), 1u);

    // The server's extra result members do not reach the page; isError is always there.
    EXPECT_EQ(
        reply(mcp_call_tool(sup(), emitter_, "echo", json::JsonValue::object({{"k", 1}}))),
        R"({"content":[{"text":"{\"arguments\":{\"k\":1},\"name\":\"echo\"}","type":"text"}],)"
        R"("isError":false})");
    // A call that succeeds emits nothing; events are for failures and for servers starting and
    // stopping.
    EXPECT_TRUE(emitter_->take().empty());

    struct Failure {
        const char* tool;
        std::string text;
    };
    // An unknown tool is turned down before any server is asked, so its text has no prefix. A
    // fault in the server's answer passes through the client and the registry, and each puts its
    // own words in front.
    for (const Failure& f :
         {Failure{"nope", "도구를 찾을 수 없습니다: nope"},
          Failure{"no-result",
                  "레지스트리 에러: 클라이언트 에러: 예상치 못한 응답: tools/call 응답에 "
                  "result가 없습니다"}}) {
        EXPECT_EQ(reply(mcp_call_tool(sup(), emitter_, f.tool, json::JsonValue())),
                  "error: " + f.text);
        // The event carries the same text as the reply, without the "error: " that the helper
        // adds.
        auto e = emitter_->take();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].name, "mcp:tool_error");
        EXPECT_EQ(json::parse(e[0].payload).value(),
                  json::JsonValue::object({{"error", f.text}, {"tool_name", f.tool}}));
    }

    // A second start is refused and reported as an event, but the running server is not disturbed:
    // the stop further down still finds it.
    EXPECT_EQ(reply(mcp_start_server(sup(), emitter_, "line")),
              "error: 서버가 이미 실행 중입니다: line");
    EXPECT_EQ(emitter_->take().at(0).payload,
              R"({"error":"서버가 이미 실행 중입니다: line","server_id":"line"})");
    EXPECT_EQ(reply(mcp_start_server(sup(), emitter_, "ghost")),
              "error: 서버를 찾을 수 없습니다: ghost");
    EXPECT_EQ(emitter_->take().at(0).name, "mcp:server_error");

    EXPECT_EQ(reply(mcp_stop_server(sup(), emitter_, "line")), "null");
    EXPECT_EQ(emitter_->take().at(0).payload, R"({"server_id":"line"})");
    // The configuration is still registered, yet a stop looks among the running servers only, so
    // the second one fails. Unlike a failed start it emits no event.
    EXPECT_EQ(reply(mcp_stop_server(sup(), emitter_, "line")),
              "error: 서버를 찾을 수 없습니다: line");
    EXPECT_TRUE(emitter_->take().empty());
    // A stopped server takes its tools out of the list.
    EXPECT_EQ(reply(mcp_list_tools(sup())), "[]");
}

// A start that fails gives the nested error, and the list shows it as the server's status until
// the server is started again.
TEST_F(McpCommandsTest, AFailedStartShowsItsReasonInTheList) {
    start_up();
    auto bad = line("plain", "bad");
    // No such program exists, so the start fails before any MCP message is exchanged. This part
    // needs no node.
    bad.command = "/nonexistent/mcp-server";
    ASSERT_TRUE(run(mcp_register_server(sup(), bad)));
    const std::string text =
        "클라이언트 에러: 트랜스포트 에러 (stdio): 프로세스 시작 실패: /nonexistent/mcp-server: "
        "파일이나 폴더가 없습니다 (os error 2)";
    EXPECT_EQ(reply(mcp_start_server(sup(), emitter_, "bad")), "error: " + text);
    auto e = emitter_->take();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(json::parse(e[0].payload).value()["error"].string_or_empty(), text);
    // Asks for a new list each time and returns the JSON value itself, because a failed server has
    // an object with the error as its status where others have a string.
    auto status_of = [&](const std::string& id) {
        const auto listed = servers();
        for (const auto& v : *listed.as_array())
            if (v["config"]["id"].string_or_empty() == id) return v["status"];
        return json::JsonValue();
    };
    EXPECT_EQ(status_of("bad"), json::JsonValue::object({{"error", text}}));
    // A server over HTTP that refuses the handshake with 401.
    builtin_test::FakeHttpServer refusing;
    // Every request gets the 401, so the handshake fails at its first message.
    refusing.on_request([](const builtin_test::RecordedRequest&) {
        auto reply = builtin_test::FakeReply::json(401, R"({"error":"invalid_token"})");
        reply.reason = "Unauthorized";
        return reply;
    });
    mcp::McpServerConfig locked;
    locked.id = "locked";
    locked.name = "Locked";
    locked.transport = mcp::TransportType::http(refusing.url("/mcp"));
    ASSERT_TRUE(run(mcp_register_server(sup(), locked)));
    const std::string unauthorized = reply(mcp_start_server(sup(), emitter_, "locked"));
    ASSERT_TRUE(unauthorized.starts_with("error: ")) << unauthorized;
    EXPECT_NE(unauthorized.find("401"), std::string::npos) << unauthorized;
    // The list holds the reason without the helper's "error: ", which is 7 characters long.
    EXPECT_EQ(status_of("locked"), json::JsonValue::object({{"error", unauthorized.substr(7)}}));
    // Another server's start leaves both reasons where they are.
    EXPECT_EQ(reply(mcp_start_server(sup(), emitter_, "system-builtin")), "null");
    EXPECT_EQ(status_of("bad"), json::JsonValue::object({{"error", text}}));
    EXPECT_EQ(status_of("locked"), json::JsonValue::object({{"error", unauthorized.substr(7)}}));
    // The rest needs node. A plain return and not a skip, since the checks above have already run.
    if (mcp_test::node_path().empty()) return;
    // Servers that end or refuse during the handshake.
    for (const char* mode : {"exit", "init-error"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(run(mcp_register_server(sup(), line(mode, mode))));
        const std::string started = reply(mcp_start_server(sup(), emitter_, mode));
        ASSERT_TRUE(started.starts_with("error: ")) << started;
        EXPECT_EQ(status_of(mode), json::JsonValue::object({{"error", started.substr(7)}}));
    }
    // The next start clears it: the server runs.
    auto fixed = line("plain", "bad");
    ASSERT_TRUE(run(mcp_update_server(sup(), fixed)));
    EXPECT_EQ(reply(mcp_start_server(sup(), emitter_, "bad")), "null");
    EXPECT_EQ(status_of("bad"), json::JsonValue("running"));
    EXPECT_EQ(reply(mcp_stop_server(sup(), emitter_, "bad")), "null");
}

TEST_F(McpCommandsTest, AHungCallDoesNotHoldTheOtherCommands) {
    SKIP_WITHOUT_NODE();
    start_up();
    // The fixture server writes the requests it gets to this log, whose path it learns from its
    // environment. That is how the test knows that the call has arrived.
    mcp_test::LineServerLog log;
    auto server = line("plain", "line");
    server.env["LINE_SERVER_LOG"] = log.path();
    register_and_start(server);
    // Empty until the call ends. It is shared with the spawned task, so it outlives the test body
    // if an ASSERT leaves early.
    auto call = std::make_shared<std::optional<CommandResult>>();
    // The lambda captures nothing and gets everything as parameters, which stay in the coroutine's
    // frame after the lambda object is gone.
    rt_.spawn([](app::SharedSupervisor s, std::shared_ptr<RecordingEmitter> em,
                 std::shared_ptr<std::optional<CommandResult>> out) -> Task<void> {
        *out = co_await mcp_call_tool(s, em, "hang", json::JsonValue::object());
    }(sup(), emitter_, call));
    // The call is with the server, which never answers it.
    ASSERT_TRUE(mcp_test::eventually([&] { return log.count("tools/call") == 1; }));
    // The clock covers both list commands. They would wait for as long as the call does if the
    // call kept a lock that they need.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(servers().size(), 9u + 1u);
    EXPECT_EQ(json::parse(reply(mcp_list_tools(sup()))).value().size(), 4u);
    EXPECT_LT(mcp_test::seconds_since(start), 1.0);
    // Still pending, which proves that the lists were answered during the call and not after it.
    EXPECT_FALSE(call->has_value());
    // Stopping the server ends the waiting call at once.
    EXPECT_EQ(reply(mcp_stop_server(sup(), emitter_, "line")), "null");
    ASSERT_TRUE(mcp_test::eventually([&] { return call->has_value(); }, 5s));
    ASSERT_FALSE(**call);
    // The waiting call fails with the closed connection, wrapped by client and registry like other
    // server errors.
    EXPECT_EQ((*call)->error(),
              "레지스트리 에러: 클라이언트 에러: 트랜스포트 에러 (stdio): 연결이 닫혔습니다");
}

TEST_F(McpCommandsTest, ANameClashIsLoggedAndTheFirstServerServes) {
    SKIP_WITHOUT_NODE();
    start_up();
    // b-line is started first on purpose: the checks below expect a-line to serve, so "first" goes
    // by id and not by the order of starting.
    register_and_start(line("tools-only", "b-line"));
    register_and_start(line("tools-only", "a-line"));
    // Drops the lines logged while starting, so that the counts below belong to this one call.
    LogCapture::instance().take();
    auto r = run(mcp_call_tool(sup(), emitter_, "echo", json::JsonValue::object()));
    ASSERT_TRUE(r) << r.error();
    const char* target = "nuvrel_core::mcp::router";
    auto lines = LogCapture::instance().take();
    auto warnings = LogCapture::select(lines, "WARN", target);
    // One call gives one warning, which names both servers, and one info line with the server that
    // was used.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("도구 이름 충돌, 첫 번째 서버 사용"), std::string::npos);
    EXPECT_NE(warnings[0].find(R"(servers="[\"a-line\",\"b-line\"]")"), std::string::npos)
        << warnings[0];
    auto infos = LogCapture::select(lines, "INFO", target);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_NE(infos[0].find(R"(server="a-line")"), std::string::npos) << infos[0];
    // Each name once, as the server a call of it reaches.
    auto routed = json::parse(reply(mcp_list_tools(sup()))).value();
    // Both servers run in the same mode and offer the same names, so four entries remain, all of
    // them from a-line.
    ASSERT_EQ(routed.size(), 4u);
    for (const auto& tool : *routed.as_array())
        EXPECT_EQ(tool["serverId"], json::JsonValue("a-line"));
}

TEST_F(McpCommandsTest, ABuiltInServerRunsThroughTheSameCommands) {
    start_up();
    {
        // The registry pointer is copied out under the supervisor's lock, which is released before
        // the registry's own lock is taken.
        auto access = rt_.block_on([](app::SharedSupervisor s) -> Task<mcp::SharedMcpRegistry> {
            auto guard = co_await s->lock();
            co_return guard->mcp_registry;
        }(sup()));
        // Has to happen before the start, which looks the handler up by the id in the transport.
        rt_.block_on([](mcp::SharedMcpRegistry r) -> Task<void> {
            auto guard = co_await r->lock();
            guard->register_builtin_handler(std::make_shared<mcp_test::SayHandler>());
        }(access));
    }
    mcp::McpServerConfig say;
    say.id = "say-builtin";
    say.name = "Say";
    say.transport = mcp::TransportType::builtin("say");
    register_and_start(say);
    // The raw string needs its own delimiter x: the server name ends in a bracket followed by a
    // quote, which would close a plain one.
    EXPECT_EQ(emitter_->take().at(0).payload,
              R"x({"server_id":"say-builtin","server_name":"Say (내장)","tools_count":2})x");
    EXPECT_EQ(reply(mcp_call_tool(sup(), emitter_, "say", *json::parse(R"({"text":"hi"})"))),
              R"({"content":[{"text":"hi","type":"text"}],"isError":false})");
    // A failure inside the handler reaches the page in the form of a server error with code
    // -32000, as if a separate process had sent it.
    EXPECT_EQ(
        reply(mcp_call_tool(sup(), emitter_, "break", json::JsonValue::object())),
        "error: 레지스트리 에러: 클라이언트 에러: 서버 에러 (code=-32000): API 호출 실패: down");
}

TEST_F(McpCommandsTest, ServerEverythingStartsAndAnswersThroughTheCommands) {
    SKIP_WITHOUT_NODE();
    start_up();
    mcp::McpServerConfig everything;
    everything.id = "everything";
    everything.name = "Everything";
    // node is the command and the package's script its first argument; "stdio" makes the script
    // talk over its standard streams.
    everything.command = mcp_test::node_path();
    everything.args = {
        (mcp_test::test_npm_dir() / "@modelcontextprotocol/server-everything/dist/index.js")
            .string(),
        "stdio"};
    register_and_start(everything);
    auto started = json::parse(emitter_->take().at(0).payload).value();
    // A lower bound only, because the number of tools is up to the package.
    EXPECT_GT(started["tools_count"].as_u64().value_or(0), 5u);
    auto sum = json::parse(
        reply(mcp_call_tool(sup(), emitter_, "get-sum", *json::parse(R"({"a":20,"b":22})"))));
    ASSERT_TRUE(sum);
    // 20 + 22 = 42. Only the number is looked for, so the wording around it may change.
    EXPECT_NE(json::to_string((*sum)["content"]).find("42"), std::string::npos);
}

}  // namespace
}  // namespace nuvrel_app_lib
