// The relay through the real program: one running when the program ends runs again when the
// program starts with the same home, and a local shell's token keeps working across a stop and a
// start of the relay while the shell lives.
#include <gtest/gtest.h>

#include <filesystem>

#include "../../../core/tests/support/eventually.hpp"
#include "served_program.hpp"

namespace nuvrel_app_lib {
namespace {

namespace fs = std::filesystem;
using nuvrel_core::json::JsonValue;
using nuvrel_test_support::eventually;
using testing::byte_array;
using testing::ServedProgram;
using testing::ServedProgramOptions;

// Runs the program twice on one temporary home folder. The first run starts the relay and is ended
// with it running; the second is never told to start it, yet must report it running. A shell
// opened in the second run then calls the relay with curl before and after a stop and a start,
// using the token from its unchanged environment. The folder is declared before both programs, so
// it is removed after they are gone.
struct TestHome {
    TestHome() {
        char tmpl[] = "/tmp/nuvrel-restart-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a
        // string literal.
        path = ::mkdtemp(tmpl);
    }
    ~TestHome() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Asks whether the reply has an "ok" member, whatever its value. No reply at all counts as
// failure.
bool ok(const std::optional<JsonValue>& reply) {
    return reply && reply->get("ok");
}

// Gives false for a failed call too, so it can be polled while the relay is still coming up.
bool relay_running(ServedProgram& program) {
    auto status = program.call("mcp_relay_status", JsonValue::object());
    return ok(status) && (*status->get("ok"))["running"] == JsonValue(true);
}

TEST(ProgramRelayRestart, ARelayRunningAtExitRunsAgainAndShellsKeepTheirTokens) {
    // Taken before the port is probed and held to the end of the test, because both runs use the
    // fixed relay port.
    testing::RelayPortLock relay_port;
    if (!testing::RelayPortLock::port_free())
        GTEST_SKIP() << "127.0.0.1:9800 is held by another program; the relay cannot bind it";
    TestHome home;
    {
        // The inner scope ends this run before the second one opens the same home.
        ServedProgram first(ServedProgramOptions{.home = home.path});
        ASSERT_TRUE(first.serving());
        ASSERT_TRUE(first.connect());
        auto started = first.call("mcp_start_relay", JsonValue::object());
        ASSERT_TRUE(ok(started)) << (started ? nuvrel_core::json::to_string(*started) : "none");
    }  // killed with the relay running

    ServedProgram again(ServedProgramOptions{.home = home.path});
    ASSERT_TRUE(again.serving());
    ASSERT_TRUE(again.connect());
    EXPECT_TRUE(eventually([&] { return relay_running(again); }, std::chrono::seconds(30)));

    auto created = again.call(
        "create_local_session",
        JsonValue::object(
            {{"request",
              JsonValue::object({{"cols", 200}, {"rows", 24}, {"shell_path", "/bin/bash"}})}}));
    ASSERT_TRUE(ok(created));
    const std::string sid = std::string(created->get("ok")->string_or_empty());
    again.watch(sid);
    // The shell's agent asks the relay with the token its environment holds.
    int asked = 0;
    // Each call has its own number, so an earlier answer cannot match. The typed line holds
    // "ASKED1=%{http_code}", so waiting for "ASKED1=2" skips its echo and stops at a 2xx status;
    // the three characters after the last mark are the status, such as "200".
    auto ask = [&] {
        const std::string mark = "ASKED" + std::to_string(++asked) + "=";
        again.send(
            "session_write",
            JsonValue::object(
                {{"sessionId", sid},
                 {"data", byte_array("curl -s -o /dev/null -w 'ASKED" + std::to_string(asked) +
                                     "=%{http_code}\\n' -H \"X-Nuvrel-Token: "
                                     "$NUVREL_MCP_TOKEN\" -H 'Content-Type: "
                                     "application/json' -d "
                                     "'{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}' "
                                     "http://127.0.0.1:$NUVREL_MCP_PORT/mcp\n")}}));
        auto out = again.output_until(sid, mark + "2", std::chrono::seconds(20));
        auto at = out.rfind(mark);
        return at == std::string::npos ? std::string() : out.substr(at + mark.size(), 3);
    };
    EXPECT_EQ(ask(), "200");
    ASSERT_TRUE(ok(again.call("mcp_stop_relay", JsonValue::object())));
    ASSERT_TRUE(ok(again.call("mcp_start_relay", JsonValue::object())));
    // Still the same shell, so the token is the one issued before the relay was stopped.
    EXPECT_EQ(ask(), "200");
}

}  // namespace
}  // namespace nuvrel_app_lib
