// The page and the program name the same commands: the page calls each core command from one
// operation of ui/src/api/commands.ts, and the program's table answers them. Every name the page
// sends is in the table, and every command of the table is called by the page or listed here as
// one that other callers use; a command added on one side only fails until the other follows.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "commands/register_all.hpp"

namespace nuvrel_app_lib {
namespace {

// Commands of the table that no page operation calls: the program answers them for other
// callers (agents and scripts over serve mode, the tests).
const std::set<std::string> kNotCalledByThePage = {
    "agent_request",          "delete_profile_credential",
    "find_merge_target",      "get_audit_log",
    "get_window_info",        "list_forwards",
    "list_pending_approvals", "mcp_call_tool",
    "oauth_list_providers",
};

// The names the page's operations call: `call<Reply>('name', ...)`.
std::set<std::string> page_command_names() {
    std::ifstream in(NUVREL_SOURCE_DIR "/ui/src/api/commands.ts");
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    const std::regex call(R"(\bcall\b[^(;]*\(\s*'([a-z_]+)')");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), call);
         it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

TEST(CommandNames, ThePageAndTheProgramNameTheSameCommands) {
    const std::set<std::string> page = page_command_names();
    ASSERT_GT(page.size(), 50u) << "the page's operations were read";
    const auto table = application_commands().names();
    const std::set<std::string> program(table.begin(), table.end());

    for (const auto& name : page)
        EXPECT_TRUE(program.contains(name))
            << "the page calls `" << name << "`, which the program lacks";
    for (const auto& name : program)
        EXPECT_TRUE(page.contains(name) || kNotCalledByThePage.contains(name))
            << "the program has `" << name << "`, which no page operation calls";
    for (const auto& name : kNotCalledByThePage) {
        EXPECT_TRUE(program.contains(name)) << "`" << name << "` is listed but not in the table";
        EXPECT_FALSE(page.contains(name)) << "`" << name << "` is listed but the page calls it";
    }
}

}  // namespace
}  // namespace nuvrel_app_lib
