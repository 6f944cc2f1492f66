#include "desktop/page_extension_directory.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace nuvrel_app_lib::desktop {
namespace {

namespace fs = std::filesystem;

// The extension is written whole into a directory only this user may enter, under the user's
// runtime directory when that is private, and goes with the object.
TEST(PageExtensionDirectory, WrittenWholeIntoAPrivateDirectoryAndRemovedAfter) {
    const fs::path runtime = fs::path(testing::TempDir()) / ("runtime-" + std::to_string(getpid()));
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = before ? before : "";
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    fs::path made;
    {
        std::string error;
        auto directory = PageExtensionDirectory::create(error);
        ASSERT_TRUE(directory) << error;
        made = directory->path();
        EXPECT_EQ(made.parent_path(), runtime);
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        std::ifstream in(made / PageExtensionDirectory::kFileName, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_EQ(bytes.size(), kPageExtensionSize);
        EXPECT_EQ(bytes.substr(0, 4), "\177ELF");
    }
    EXPECT_FALSE(fs::exists(made));

    // A runtime directory others may enter is not used.
    fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_exec,
                    fs::perm_options::replace);
    {
        std::string error;
        auto directory = PageExtensionDirectory::create(error);
        ASSERT_TRUE(directory) << error;
        EXPECT_NE(fs::path(directory->path()).parent_path(), runtime);
    }
    if (before)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(runtime);
}

// A process that makes the directory and waits, its directory's path on `out`. With
// `ignore_hangup` it ignores SIGHUP first, as a program started under nohup does.
pid_t process_with_directory(const fs::path& runtime, int out, bool ignore_hangup) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (ignore_hangup) ::signal(SIGHUP, SIG_IGN);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string error;
    auto directory = PageExtensionDirectory::create(error);
    const std::string line = (directory ? directory->path() : "failed: " + error) + "\n";
    if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(2);
    for (;;)
        ::pause();
}

std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// Ended by a signal as a logout, `kill` or Ctrl+C ends it, the process leaves neither the
// extension nor its directory behind, and still ends by that signal. A signal it ignores
// (nohup's SIGHUP) stays ignored.
TEST(PageExtensionDirectory, RemovedWhenASignalEndsTheProcess) {
    const fs::path runtime = fs::path(testing::TempDir()) / ("signals-" + std::to_string(getpid()));
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    struct Case {
        std::vector<int> sent;
        bool ignore_hangup;
        int ended_by;
    } cases[] = {
        {{SIGTERM}, false, SIGTERM},
        {{SIGINT}, false, SIGINT},
        {{SIGHUP}, false, SIGHUP},
        {{SIGHUP, SIGTERM}, true, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ended by " << c.ended_by);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = process_with_directory(runtime, fds[1], c.ignore_hangup);
        ::close(fds[1]);
        const fs::path made = read_line(fds[0]);
        ::close(fds[0]);
        ASSERT_TRUE(fs::exists(made / PageExtensionDirectory::kFileName)) << made;
        for (int sig : c.sent)
            ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.ended_by);
        EXPECT_FALSE(fs::exists(made));
    }
    EXPECT_TRUE(fs::is_empty(runtime));
    fs::remove_all(runtime);
}

}  // namespace
}  // namespace nuvrel_app_lib::desktop
