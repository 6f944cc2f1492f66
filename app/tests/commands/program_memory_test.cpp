// The real program keeps its memory (passwords, tokens, serve mode's secret) to itself: it is
// not dumpable, so it leaves no core dump and no other process of its user may read it, unless
// NUVREL_ALLOW_CORE_DUMPS is set to a non-empty value. The kernel shows which by the owner of
// the files in the process's /proc folder: root for a process that may not be dumped, else its
// user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "served_program.hpp"

namespace nuvrel_app_lib {
namespace {

using testing::ServedProgram;
using testing::ServedProgramOptions;

TEST(ProgramMemory, NotDumpableUnlessCoreDumpsAreAllowed) {
    // As root the files would be root's either way: the program then runs as another user.
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
    struct Case {
        std::optional<std::string> allow;
        bool dumpable;
    } cases[] = {{std::nullopt, false}, {"", false}, {"1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allow ? "NUVREL_ALLOW_CORE_DUMPS=" + *c.allow : "unset");
        ServedProgramOptions options{.user = user};
        if (c.allow) options.env.push_back("NUVREL_ALLOW_CORE_DUMPS=" + *c.allow);
        ServedProgram program(options);
        ASSERT_TRUE(program.serving());
        struct stat info {};
        ASSERT_EQ(::stat(("/proc/" + std::to_string(program.pid()) + "/status").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, c.dumpable ? user : 0u);
    }
}

}  // namespace
}  // namespace nuvrel_app_lib
