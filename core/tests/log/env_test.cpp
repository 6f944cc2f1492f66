// Runs the emitter program with different NUVREL_LOG / NO_COLOR settings and
// checks what reaches standard error (the log) and standard output (nothing of it).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

// The status stays -1 when the emitter could not be started or did not exit normally, so it cannot
// be mistaken for one of the emitter's own exit codes: 0, 2 or 3.
struct EmitterRun {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> lines;  // the log's lines on standard error
};

// A file that cannot be opened reads as an empty string, so callers check the exit status as well.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts the emitter with the current environment minus NUVREL_LOG and
// NO_COLOR, plus the given settings (nullopt: variable unset).
EmitterRun run_emitter(std::optional<std::string> filter, std::optional<std::string> no_color) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("NUVREL_LOG=", 0) == 0 || entry.rfind("NO_COLOR=", 0) == 0) continue;
        env.push_back(entry);
    }
    if (filter) env.push_back("NUVREL_LOG=" + *filter);
    if (no_color) env.push_back("NO_COLOR=" + *no_color);
    std::vector<char*> envp;
    // The pointers refer into the strings of env, so env must be complete by now: another
    // push_back could reallocate it and leave them dangling.
    for (auto& e : env)
        envp.push_back(e.data());
    // The spawned program finds the end of its environment by this null pointer.
    envp.push_back(nullptr);

    // mkdtemp replaces the X characters in place, which needs a writable array, and gives each run
    // a directory of its own.
    char dir_template[] = "/tmp/nuvrel-log-test-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string out_path = dir + "/out", err_path = dir + "/err";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The redirections take effect in the child only, so the test's own output streams stay as
    // they are.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    char program[] = NUVREL_LOG_EMITTER;
    char* argv[] = {program, nullptr};
    pid_t pid;
    EmitterRun run;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, envp.data()) == 0) {
        int status = 0;
        // Waiting for the child to end guarantees that both output files are complete before they
        // are read.
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    // The files go first because rmdir removes only an empty directory.
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    rmdir(dir.c_str());
    std::istringstream lines(run.err);
    // Reports about bad filter entries are not log events, so they are left out here and remain
    // visible in err.
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("ignoring `")) run.lines.push_back(line);
    return run;
}

// The target and message of each line, without time and colour.
std::vector<std::string> events(const EmitterRun& run) {
    // Level names are padded to five characters, hence the leading space in " INFO" and " WARN".
    // The regex is static so that it is compiled once.
    static const std::regex plain(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) ([\w:]+): (.*)$)");
    std::vector<std::string> out;
    for (const auto& line : run.lines) {
        std::smatch m;
        if (!std::regex_match(line, m, plain)) {
            // A line of another shape, such as a coloured one, is kept with a marker so that the
            // comparison fails and shows it.
            out.push_back("unparsed: " + line);
            continue;
        }
        // The result looks like " WARN nuvrel_core::session::actor", with the level's padding
        // kept.
        out.push_back(m[1].str() + " " + m[2].str());
    }
    return out;
}

const std::vector<std::string> kErrorOnly = {"ERROR nuvrel_core::app::supervisor",
                                             "ERROR other_crate::net"};

TEST(LogEnvironment, UnsetEmptyOrInvalidFilterLogsErrorsOnly) {
    struct Case {
        std::optional<std::string> filter;
        bool reports_entry;
    };
    // Blank entries, as in " , ", are dropped silently; only the unknown level "chatty" produces a
    // report.
    for (const Case& c : {Case{std::nullopt, false}, Case{"", false}, Case{" , ", false},
                          Case{"nuvrel_core=chatty", true}}) {
        const EmitterRun run = run_emitter(c.filter, "1");
        SCOPED_TRACE(c.filter.value_or("<unset>"));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(events(run), kErrorOnly);
        // The filtered-out debug event's message was never built, and nothing of the log
        // reached standard output.
        EXPECT_EQ(run.out, "");
        // Position 0 means that the report comes before every log line.
        EXPECT_EQ(run.err.find("ignoring"), c.reports_entry ? 0u : std::string::npos) << run.err;
    }
}

TEST(LogEnvironment, TargetDirectiveEnablesItsModulesDownToTheLevel) {
    // The directive leaves out two of the six events: the actor's trace event is below debug, and
    // other_crate::net matches no directive, so even its error is dropped.
    const EmitterRun run = run_emitter("nuvrel_core=debug", "1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(events(run), (std::vector<std::string>{
                               "ERROR nuvrel_core::app::supervisor",
                               " WARN nuvrel_core::session::actor",
                               " INFO nuvrel_core::mcp::client",
                               "DEBUG nuvrel_core::mcp::client",
                           }));
    // Stops the test here on a wrong count, since the checks below index into lines.
    ASSERT_EQ(run.lines.size(), 4u);
    EXPECT_TRUE(run.lines[0].ends_with(
        "ERROR nuvrel_core::app::supervisor: 저장 실패 session_id=\"s-1\" code=7"))
        << run.lines[0];
    EXPECT_TRUE(run.lines[1].ends_with("재연결 시도 session_id=\"s-1\" attempt=2")) << run.lines[1];
    EXPECT_TRUE(run.lines[2].ends_with("서버 시작 server_id=\"fetch-builtin\"")) << run.lines[2];
    EXPECT_TRUE(run.lines[3].ends_with("디버그 메시지 ratio=0.5 ok=true")) << run.lines[3];
    // The debug event passes the filter this time, so its message is built, and exactly once.
    EXPECT_EQ(run.out, "EVALUATED\n");
}

TEST(LogEnvironment, BadDirectiveIsReportedAndSkippedWhileTheGoodOneApplies) {
    const EmitterRun run = run_emitter("nuvrel_core::session=trace,nuvrel_core::mcp=loud", "1");
    EXPECT_EQ(run.status, 0);
    // The rejected mcp entry enables nothing, and the supervisor's error is missing too, because
    // the errors-only default does not apply once a usable directive exists.
    EXPECT_EQ(events(run), (std::vector<std::string>{" WARN nuvrel_core::session::actor",
                                                     "TRACE nuvrel_core::session::actor"}));
    EXPECT_TRUE(run.err.starts_with(
        "ignoring `nuvrel_core::mcp=loud`: invalid level: expected one of trace, debug, "
        "info, warn, error, off\n"))
        << run.err;
}

TEST(LogEnvironment, ColourUnlessNoColorIsNonEmpty) {
    struct Case {
        std::optional<std::string> no_color;
        bool colour;
    };
    // An empty value counts as unset, and so do the bytes ff fe, which are not valid UTF-8.
    for (const Case& c :
         {Case{std::nullopt, true}, Case{"", true}, Case{"1", false}, Case{"\xff\xfe", true}}) {
        const EmitterRun run = run_emitter(std::nullopt, c.no_color);
        SCOPED_TRACE(c.no_color.value_or("<unset>"));
        // With no filter set, only the two error events appear. They are counted rather than
        // passed to events(), whose pattern does not accept colour codes.
        ASSERT_EQ(run.lines.size(), 2u) << run.err;
        EXPECT_EQ(run.err.find('\x1b') != std::string::npos, c.colour);
        if (c.colour) {
            EXPECT_NE(run.lines[0].find("\x1b[31mERROR\x1b[0m"), std::string::npos) << run.lines[0];
        }
    }
}

}  // namespace
