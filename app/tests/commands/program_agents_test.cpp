// The real program under agents: sixteen MCP clients (the SDK's, over Streamable HTTP) make their
// calls through the relay at once and close. Once they have, the program's descriptors are those
// it had before they came, and its memory is back near where it was; a second wave of them leaves
// it there. What stays is bounded: the audit log's open file and its newest entries in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include "../../../core/tests/mcp/client_support.hpp"
#include "../../../core/tests/support/eventually.hpp"
#include "../../../core/tests/support/proc_file.hpp"
#include "served_program.hpp"
#include "ssh/sh_script.hpp"

namespace nuvrel_app_lib {
namespace {

// Under a sanitizer the program keeps freed memory aside and shadow memory of its own: its
// memory says nothing about what it holds, so only the descriptors are checked there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryTellsWhatIsHeld = false;
#else
constexpr bool kMemoryTellsWhatIsHeld = true;
#endif

namespace fs = std::filesystem;
using nuvrel_core::json::JsonValue;
using nuvrel_test_support::eventually;
using testing::byte_array;
using testing::ServedProgram;
using testing::ServedProgramOptions;

constexpr int kAgents = 16;
constexpr int kCallsEach = 250;

// What each descriptor of the process leads to ("socket:[...]", a path), by number.
std::map<int, std::string> descriptors(pid_t pid) {
    std::map<int, std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code gone;
        auto target = fs::read_symlink(it->path(), gone);
        if (!gone) out[std::stoi(it->path().filename().string())] = target.string();
    }
    return out;
}

std::string added(const std::map<int, std::string>& before, const std::map<int, std::string>& now) {
    std::string text;
    for (const auto& [fd, target] : now)
        if (auto was = before.find(fd); was == before.end() || was->second != target)
            text += std::to_string(fd) + " -> " + target + "\n";
    return text;
}

// A line of the process's status in KiB ("RssAnon": its own memory, not the files it maps).
std::size_t status_kib(pid_t pid, const std::string& key) {
    auto status = nuvrel_test_support::read_proc_file("/proc/" + std::to_string(pid) + "/status");
    if (!status) return 0;
    std::istringstream lines(*status);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key + ":")) return std::stoul(line.substr(key.size() + 1));
    return 0;
}

JsonValue run_agents(std::uint64_t port, const std::string& token, int agents = kAgents,
                     int calls_each = kCallsEach) {
    const std::string command =
        nuvrel_core::ssh::shell_quote(mcp_test::node_path()) + " " +
        nuvrel_core::ssh::shell_quote(
            (fs::path(NUVREL_SOURCE_DIR) / "app/tests/commands/sdk_agents.mjs").string()) +
        " " + nuvrel_core::ssh::shell_quote(mcp_test::test_npm_dir().string()) + " " +
        std::to_string(port) + " " + token + " " + std::to_string(agents) + " " +
        std::to_string(calls_each) + " system_time";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "re")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        ::pclose(p);
    }
    return nuvrel_core::json::parse(out).value_or(JsonValue());
}

bool ok(const std::optional<JsonValue>& reply) {
    return reply && reply->get("ok");
}

TEST(ProgramAgents, DescriptorsAndMemoryComeBackOnceAgentsClose) {
    SKIP_WITHOUT_NODE();
    testing::RelayPortLock relay_port;
    if (!testing::RelayPortLock::port_free())
        GTEST_SKIP() << "127.0.0.1:9800 is held by another program; the relay cannot bind it";
    ServedProgram program({.env = {testing::kInspectable}});
    ASSERT_TRUE(program.serving());
    ASSERT_TRUE(program.connect());
    auto started = program.call("mcp_start_relay", JsonValue::object());
    ASSERT_TRUE(ok(started)) << (started ? nuvrel_core::json::to_string(*started) : "none");
    const std::uint64_t port = *started->get("ok")->as_u64();

    // The agents' token: a local shell's, as an agent started in that shell sends it.
    auto created = program.call(
        "create_local_session",
        JsonValue::object(
            {{"request",
              JsonValue::object({{"cols", 200}, {"rows", 24}, {"shell_path", "/bin/bash"}})}}));
    ASSERT_TRUE(ok(created));
    const std::string sid = std::string(created->get("ok")->string_or_empty());
    program.watch(sid);
    ASSERT_TRUE(program.call("session_write",
                             JsonValue::object({{"sessionId", sid},
                                                {"data", byte_array("printf 'tok=%s;\\n' "
                                                                    "\"$NUVREL_MCP_TOKEN\"\n")}})));
    const std::regex shown("tok=([A-Za-z0-9]{43});");
    std::smatch found;
    const std::string output = program.output_until(sid, ";\r\n");
    ASSERT_TRUE(std::regex_search(output, found, shown)) << output;
    const std::string token = found[1];

    struct Sample {
        std::map<int, std::string> descriptors;
        std::size_t kib, rss_kib;
    };
    auto sample = [&] {
        return Sample{descriptors(program.pid()), status_kib(program.pid(), "RssAnon"),
                      status_kib(program.pid(), "VmRSS")};
    };
    // One call first: the audit log's file, opened with the first entry, stays open.
    ASSERT_EQ(run_agents(port, token, 1, 1)["calls"], JsonValue(1));
    const Sample start = sample();
    ASSERT_GT(start.kib, 0u);

    auto wave = [&](const char* name) {
        SCOPED_TRACE(name);
        auto result = run_agents(port, token);
        EXPECT_EQ(result["calls"], JsonValue(kAgents * kCallsEach))
            << nuvrel_core::json::to_string(result);
        EXPECT_EQ(result["failed"], JsonValue(0)) << nuvrel_core::json::to_string(result);
        // The agents' connections close with their processes; the relay lets go of each.
        EXPECT_TRUE(eventually(
            [&] { return descriptors(program.pid()).size() <= start.descriptors.size(); },
            std::chrono::seconds(20)))
            << "held since:\n"
            << added(start.descriptors, descriptors(program.pid()));
        return sample();
    };
    const Sample first = wave("first");
    const Sample second = wave("second");
    std::cout << "agents' figures: descriptors " << start.descriptors.size() << " -> "
              << first.descriptors.size() << " -> " << second.descriptors.size()
              << ", anonymous memory KiB " << start.kib << " -> " << first.kib << " -> "
              << second.kib << ", resident KiB " << start.rss_kib << " -> " << first.rss_kib
              << " -> " << second.rss_kib << std::endl;
    // Near the start: what the first wave leaves behind is bounded (the audit history, whose
    // newest 10,000 entries stay in memory for the page and which these calls fill, and the
    // allocator's pools sized for sixteen connections at once), and the second wave adds
    // nothing to it.
    if (kMemoryTellsWhatIsHeld) {
        EXPECT_LE(first.kib, start.kib + 16 * 1024);
        EXPECT_LE(second.kib, first.kib + 2 * 1024);
    }
}

}  // namespace
}  // namespace nuvrel_app_lib
