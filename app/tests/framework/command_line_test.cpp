// The program's command line: what each argument list asks for, and how the real program
// answers --help, --version and a wrong argument (standard streams and exit status).
#include "framework/command_line.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/app_version.hpp"

namespace nuvrel_app_lib {
namespace {

namespace fs = std::filesystem;

// Lets a test write its arguments as a braced list. The first element is the first real argument,
// not the program's name, so an empty list means a plain start.
CommandLine parse(std::vector<std::string_view> args) {
    return parse_command_line(args);
}

TEST(CommandLine, ArgumentsToWhatTheyAskFor) {
    // The port may follow as its own argument or after an equals sign, and may come before
    // --serve. An explicit 0 gives the same result as no port, and 65535 is the largest value a
    // 16-bit port holds.
    struct Case {
        std::vector<std::string_view> args;
        bool serve;
        std::uint16_t port;
    } runs[] = {
        {{}, false, 0},
        {{"--serve"}, true, 0},
        {{"--serve", "--port", "8123"}, true, 8123},
        {{"--port=65535", "--serve"}, true, 65535},
        {{"--serve", "--port", "0"}, true, 0},
    };
    for (const auto& c : runs) {
        const auto line = parse(c.args);
        // The kind is asserted first because std::get throws when the variant holds another
        // alternative.
        ASSERT_TRUE(std::holds_alternative<RunProgram>(line)) << c.args.size();
        EXPECT_EQ(std::get<RunProgram>(line).serve, c.serve);
        EXPECT_EQ(std::get<RunProgram>(line).port, c.port);
    }
    // Help and version win wherever they stand, as long as nothing wrong comes first.
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse({"--help"})));
    // Reading stops at -h, so the wrong option after it is never reported.
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse({"--serve", "-h", "--bogus"})));
    // When both are given, the first one decides.
    EXPECT_TRUE(std::holds_alternative<ShowVersion>(parse({"--version", "--help"})));
}

TEST(CommandLine, WrongArgumentsSayWhatIsWrong) {
    // The first wrong argument wins, even over a later --help. A --port at the very end lacks its
    // value, while --port= has an empty one, and the two get different messages. The -1 is read as
    // the port's value, not as another option. The last case shows that giving --port counts as
    // using it even when its value equals the default of 0.
    struct Case {
        std::vector<std::string_view> args;
        const char* message;
    } cases[] = {
        {{"--bogus"}, "unknown option `--bogus`"},
        {{"-v"}, "unknown option `-v`"},
        {{"serve"}, "unexpected argument `serve`"},
        {{"--bogus", "--help"}, "unknown option `--bogus`"},
        {{"--serve", "--port"}, "--port needs a number"},
        {{"--serve", "--port", "65536"}, "--port needs a number from 0 to 65535"},
        {{"--serve", "--port="}, "--port needs a number from 0 to 65535"},
        {{"--serve", "--port", "80x"}, "--port needs a number from 0 to 65535"},
        {{"--serve", "--port", "-1"}, "--port needs a number from 0 to 65535"},
        {{"--port", "8123"}, "--port is only used with --serve"},
        {{"--port", "0"}, "--port is only used with --serve"},
    };
    for (const auto& c : cases) {
        const auto line = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<BadCommandLine>(line)) << c.message;
        EXPECT_EQ(std::get<BadCommandLine>(line).message, c.message);
    }
}

// The status stays -1 when the program could not be started or was ended by a signal. No real exit
// status can be negative, so this cannot be mistaken for one.
struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty text.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the built program with `args` to its end, its output streams in files.
Finished run_program(const std::vector<std::string>& args) {
    // The process id keeps test processes that run side by side apart. Within one process each
    // call uses the same directory and removes it at the end, so calls must not overlap.
    const fs::path dir = fs::path(::testing::TempDir()) / ("cli-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string out = (dir / "out").string(), err = (dir / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are opened in the child before the program starts; standard input is
    // inherited unchanged.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program = NUVREL_BINARY_DIR "/app/nuvrel";
    // The casts only satisfy the char* signature. The pointers refer to program and args, which
    // both live until the call has returned.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end with a null pointer.
    argv.push_back(nullptr);
    Finished done;
    pid_t pid = 0;
    // posix_spawn returns 0 on success and an error number otherwise, in which case there is no
    // child to wait for.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // WEXITSTATUS has a meaning only after WIFEXITED has confirmed a normal exit.
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) done.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read after the child has ended, so the texts are complete, and before the directory is
    // removed.
    done.out = read_all(out);
    done.err = read_all(err);
    fs::remove_all(dir);
    return done;
}

TEST(CommandLine, TheProgramAnswersHelpAndVersionOnStandardOutput) {
    const auto help = run_program({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, help_text());
    EXPECT_TRUE(help.out.starts_with("Usage: nuvrel [--serve [--port N]]\n")) << help.out;
    EXPECT_EQ(help.err, "");

    const auto version = run_program({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "nuvrel " + std::string(kAppVersion) + "\n");
    EXPECT_EQ(version.err, "");

    // A wrong argument leaves standard output empty and exits with 2, distinct from the 1 that a
    // failed write gives.
    const auto wrong = run_program({"--colour"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err,
              "nuvrel: unknown option `--colour`\nTry 'nuvrel --help' for more information.\n");
}

TEST(CommandLine, AHelpThatCannotBeWrittenFails) {
    // /dev/full takes no byte: the answer is lost, so the program must not say it succeeded.
    const std::string program = NUVREL_BINARY_DIR "/app/nuvrel";
    // The single quotes keep a build path with spaces in one piece. std::system returns a wait
    // status, so the exit code has to be taken out with the same macros as above.
    const int status = std::system(("'" + program + "' --help >/dev/full 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace nuvrel_app_lib
