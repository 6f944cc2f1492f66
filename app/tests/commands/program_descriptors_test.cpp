// Descriptors of the real program: with a page connected and a shell open, everything the
// program holds is close-on-exec, and the shell holds its terminal and nothing else (no
// listening socket, no page connection).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "../../../core/tests/support/proc_file.hpp"
#include "served_program.hpp"

namespace nuvrel_app_lib {
namespace {

namespace fs = std::filesystem;
using nuvrel_core::json::JsonValue;
using testing::ServedProgram;

// Looks at live processes through /proc: which descriptors a process holds, how they were opened
// and which children it has. The test has the shell print a computed result first, so both
// processes are up before they are inspected. It then checks the program's descriptors for the
// close-on-exec flag, and finds the shell as the program's child to check where its descriptors
// point. A process folder that cannot be opened gives an empty list here, so a caller must not
// take an empty list for a good result.
std::vector<int> open_descriptors(pid_t pid) {
    std::vector<int> fds;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        fds.push_back(std::stoi(entry.path().filename().string()));
    return fds;
}

// A descriptor closed in the meantime leaves the target empty, giving text such as "7 -> " instead
// of an exception.
std::string describe(pid_t pid, int fd) {
    std::error_code ec;
    auto target =
        fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
    return std::to_string(fd) + " -> " + target.string();
}

// The open flags of a descriptor as /proc shows them (octal).
std::optional<unsigned long> open_flags(pid_t pid, int fd) {
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    std::string key;
    // Reads word by word, so the value is the word after "flags:". For "flags: 02000002" base 8
    // gives the bits of O_RDWR and O_CLOEXEC on x86 Linux. A file that is gone fails the first
    // read and gives nullopt.
    while (info >> key) {
        if (key == "flags:") {
            std::string octal;
            info >> octal;
            return std::stoul(octal, nullptr, 8);
        }
    }
    return std::nullopt;
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = nuvrel_test_support::read_proc_file(entry.path() / "stat");
        if (!stat) continue;  // gone meanwhile
        const std::string& text = *stat;
        // The command name stands in parentheses and may itself hold spaces or ")", so parsing
        // starts after the last one: "42 (a) b) S 7" gives state S and parent 7.
        auto rp = text.rfind(')');
        if (rp == std::string::npos) continue;
        std::istringstream rest(text.substr(rp + 1));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) out.push_back(std::stoi(name));
    }
    return out;
}

TEST(ProgramDescriptors, EveryDescriptorIsCloseOnExecAndTheShellHoldsOnlyItsTerminal) {
    ServedProgram program({.env = {testing::kInspectable}});
    ASSERT_TRUE(program.serving());
    ASSERT_TRUE(program.connect());
    auto created = program.call(
        "create_local_session",
        JsonValue::object(
            {{"request",
              JsonValue::object({{"cols", 80}, {"rows", 24}, {"shell_path", "/bin/bash"}})}}));
    ASSERT_TRUE(created);
    const JsonValue* id = created->get("ok");
    ASSERT_TRUE(id && id->as_string()) << nuvrel_core::json::to_string(*created);
    const std::string session_id = *id->as_string();
    program.watch(session_id);
    // The terminal may echo the typed line, but that holds "R$((4+3))". "R7" appears once bash has
    // run it.
    ASSERT_TRUE(program.call(
        "session_write", JsonValue::object({{"sessionId", session_id},
                                            {"data", testing::byte_array("echo R$((4+3))\n")}})));
    auto seen = program.output_until(session_id, "R7");
    ASSERT_NE(seen.find("R7"), std::string::npos) << seen;

    for (int fd : open_descriptors(program.pid())) {
        if (fd <= 2) continue;
        auto flags = open_flags(program.pid(), fd);
        if (!flags) continue;  // closed meanwhile
        EXPECT_TRUE(*flags & O_CLOEXEC) << describe(program.pid(), fd);
    }

    auto shells = children_of(program.pid());
    // Must stop the test on failure, because shells[0] is used next.
    ASSERT_EQ(shells.size(), 1u);
    auto held = open_descriptors(shells[0]);
    // Keeps the loop below from passing on an empty list. More than three is fine, since bash
    // keeps an extra descriptor for its terminal.
    EXPECT_GE(held.size(), 3u);
    for (int fd : held) {
        auto text = describe(shells[0], fd);
        EXPECT_NE(text.find("-> /dev/pts/"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace nuvrel_app_lib
