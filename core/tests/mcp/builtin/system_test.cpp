// System Tools against real programs: /bin/sh, sleeping children, floods of output.
#include "mcp/builtin/system.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "builtin_test_support.hpp"
#include "mcp/builtin/text.hpp"

using namespace builtin_test;
using namespace nuvrel_core::mcp::builtin;

namespace {

// One handler shared by the tests of this file, made on first use. Initialization of a
// function-local static is thread-safe in C++, which matters because ExecCallsRunAtOnce calls this
// from several threads.
std::shared_ptr<BuiltinHandler> server() {
    static auto s = make_system_tools_server();
    return s;
}

// Of the three tools, system_exec alone is marked destructive, open-world and not read-only. The
// schema of system_time has no required key at all, rather than an empty list.
TEST(SystemTools, Catalogue) {
    EXPECT_EQ(tools_json(*server()), compact(R"J([
      {"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,
        "readOnlyHint":true,"title":"현재 시각"},
       "description":"현재 시각 및 타임존 정보 조회",
       "inputSchema":{"properties":{},"type":"object"},"name":"system_time"},
      {"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,
        "readOnlyHint":true,"title":"환경변수 조회"},
       "description":"환경변수 조회",
       "inputSchema":{"properties":{"name":{"description":"환경변수 이름","type":"string"}},
         "required":["name"],"type":"object"},"name":"system_env"},
      {"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,
        "readOnlyHint":false,"title":"명령 실행"},
       "description":"로컬 명령 실행",
       "inputSchema":{"properties":{
          "args":{"description":"명령 인자 목록","items":{"type":"string"},"type":"array"},
          "command":{"description":"실행할 명령","type":"string"},
          "timeout_secs":{"default":30,"description":"타임아웃 (초, 기본 30)","type":"integer"}},
         "required":["command"],"type":"object"},"name":"system_exec"}])J"));
    // The handler's id and the id in its configuration differ, "system" against "system-builtin",
    // so one can't stand in for the other.
    EXPECT_EQ(server()->id(), "system");
    auto info = server()->server_info();
    EXPECT_EQ(info.server_info.name, "System Tools (내장)");
    EXPECT_EQ(system_builtin_config().id, "system-builtin");
}

// Sets the time zone for the life of the object and puts the old one back. TZ belongs to the whole
// process, so no other thread should read or change the environment meanwhile.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        // The value is copied at once, because the setenv that follows may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        // The C library may keep using the zone it loaded before, so a change of TZ is made
        // effective explicitly, here and in the destructor.
        tzset();
    }
    ~ZoneScope() {
        // A variable that was not set is removed again. Setting it to an empty string would be a
        // different state.
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at the start.
    std::optional<std::string> old_;
};

// Passes fixed instants to the formatter for exact comparison, then checks the live tool for the
// parts that do not depend on the clock.
TEST(SystemTools, TimeFormsInAZone) {
    struct Case {
        const char* zone;
        std::int64_t seconds;
        std::uint32_t nanos;
        const char* text;
    };
    // The fraction is printed in groups of three digits, as few as hold the value: none for 0,
    // .500 for 500'000'000, .001500 for 1'500'000 and nine digits for 123'456'789. Offsets include
    // half hours on both sides of UTC: 22:13:20 UTC becomes 18:43:20 at -03:30. The readable form
    // drops the fraction.
    const Case cases[] = {
        {"Asia/Kolkata", 0, 0,
         "현재 시각:\n  ISO 8601: 1970-01-01T05:30:00+05:30\n"
         "  읽기 쉬운 형식: 1970년 01월 01일 05시 30분 00초\n  타임존: +05:30 (UTC+05:30)"},
        {"Asia/Seoul", 1700000000, 500'000'000,
         "현재 시각:\n  ISO 8601: 2023-11-15T07:13:20.500+09:00\n"
         "  읽기 쉬운 형식: 2023년 11월 15일 07시 13분 20초\n  타임존: +09:00 (UTC+09:00)"},
        {"UTC", 1700000000, 1'500'000,
         "현재 시각:\n  ISO 8601: 2023-11-14T22:13:20.001500+00:00\n"
         "  읽기 쉬운 형식: 2023년 11월 14일 22시 13분 20초\n  타임존: +00:00 (UTC+00:00)"},
        {"America/St_Johns", 1700000000, 123'456'789,
         "현재 시각:\n  ISO 8601: 2023-11-14T18:43:20.123456789-03:30\n"
         "  읽기 쉬운 형식: 2023년 11월 14일 18시 43분 20초\n  타임존: -03:30 (UTC-03:30)"},
    };
    for (const auto& c : cases) {
        // Lives for one iteration, so the old zone is back before the next row sets its own.
        ZoneScope zone(c.zone);
        EXPECT_EQ(system_time_text(c.seconds, c.nanos), c.text) << c.zone;
    }
    ZoneScope zone("Asia/Kolkata");
    // The unexpected argument must be ignored, not refused.
    std::string live = shown(call(server(), "system_time", args_of(R"({"ignored":1})")));
    EXPECT_TRUE(live.starts_with("ok: 현재 시각:\n  ISO 8601: ")) << live;
    EXPECT_TRUE(live.ends_with("\n  타임존: +05:30 (UTC+05:30)")) << live;
}

// A variable that can't be read is an ordinary answer marked ok. Just a missing or non-string name
// is a failure.
TEST(SystemTools, Env) {
    // The value itself holds an equals sign and a blank, so cutting at the wrong place would show.
    setenv("NUVREL_TEST_ENV_VALUE", "a=b c", 1);
    // These bytes are not valid UTF-8. The variable exists, yet the tool reports it as not set.
    setenv("NUVREL_TEST_ENV_BAD", "\xff\xfe", 1);
    unsetenv("NUVREL_TEST_ENV_UNSET");
    struct Case {
        const char* args;
        const char* shown;
    };
    // Names are looked up with case. An empty name and one with a NUL inside get the not-set
    // answer too, with the name quoted back unchanged.
    const Case cases[] = {
        {R"({"name":"NUVREL_TEST_ENV_VALUE"})", "ok: NUVREL_TEST_ENV_VALUE=a=b c"},
        {R"({"name":"NUVREL_TEST_ENV_UNSET"})",
         "ok: 환경변수 'NUVREL_TEST_ENV_UNSET'이(가) 설정되어 있지 않습니다."},
        {R"({"name":"NUVREL_TEST_ENV_BAD"})",
         "ok: 환경변수 'NUVREL_TEST_ENV_BAD'이(가) 설정되어 있지 않습니다."},
        {R"({"name":"nuvrel_test_env_value"})",
         "ok: 환경변수 'nuvrel_test_env_value'이(가) 설정되어 있지 않습니다."},
        {R"({"name":""})", "ok: 환경변수 ''이(가) 설정되어 있지 않습니다."},
        {R"({"name":"A\u0000B"})", "ok: 환경변수 'A\0B'이(가) 설정되어 있지 않습니다."},
        {R"({"name":5})", "failure: 잘못된 인자: name이 필요합니다"},
        {R"({})", "failure: 잘못된 인자: name이 필요합니다"},
    };
    for (const auto& c : cases) {
        // strlen stops at the first NUL, so for the row with "A\0B" this gives just the text up to
        // A. The next statement rebuilds that row's expectation.
        std::string expected(c.shown, c.shown + std::strlen(c.shown));
        // The raw string keeps the JSON escape as plain characters, so the row can be found by
        // searching its arguments for u0000.
        if (std::string_view(c.args).find("u0000") != std::string_view::npos)
            expected = std::string("ok: 환경변수 'A") + '\0' + "B'이(가) 설정되어 있지 않습니다.";
        EXPECT_EQ(shown(call(server(), "system_env", args_of(c.args))), expected) << c.args;
    }
    // Needs PATH to be set in the environment of the test run, since a null from getenv can't be
    // appended to a string.
    std::string path = shown(call(server(), "system_env", args_of(R"({"name":"PATH"})")));
    EXPECT_EQ(path, std::string("ok: PATH=") + std::getenv("PATH"));
}

// Three outcomes are kept apart: "ok" for exit code 0, "error" for a program that ran and failed
// or timed out, and "failure" for a call with bad arguments or a program that could not be
// started.
TEST(SystemTools, ExecResults) {
    struct Case {
        const char* args;
        const char* shown;
    };
    // Death by signal 9 shows as 128 + 9 = 137. An output section appears when its stream has
    // text. Timeout 0 is honoured and ends the command at once, so the rows with "0", -5 and 0.5
    // prove by finishing a 0.1 second sleep that such values are not taken as 0. The largest
    // 64-bit value must not wrap into a short wait. An argument ends at an embedded NUL. The byte
    // \377 comes back as the replacement character, and its literal is split because "\xBDa" would
    // read the a as another hex digit.
    const Case cases[] = {
        {R"({"command":"sh","args":["-c","exit 3"]})", "error: 종료 코드: 3\n"},
        {R"({"command":"sh","args":["-c","printf 'hi\n'"]})",
         "ok: 종료 코드: 0\n\n--- stdout ---\nhi\n"},
        {R"({"command":"sh","args":["-c","printf e >&2; exit 1"]})",
         "error: 종료 코드: 1\n\n--- stderr ---\ne"},
        {R"({"command":"sh","args":["-c","printf o; printf e >&2"]})",
         "ok: 종료 코드: 0\n\n--- stdout ---\no\n--- stderr ---\ne"},
        {R"({"command":"sh","args":["-c","exit 255"]})", "error: 종료 코드: 255\n"},
        {R"({"command":"sh","args":["-c","kill -9 $$"]})", "error: 종료 코드: 137\n"},
        // Only the string elements are arguments; no shell between them.
        {R"({"command":"printf","args":[7,"%s|","a b","*",null]})",
         "ok: 종료 코드: 0\n\n--- stdout ---\na b|*|"},
        {R"({"command":"true","args":"x"})", "ok: 종료 코드: 0\n"},
        {R"({"command":"printf","args":["\ud55c\u0000"]})",
         "ok: 종료 코드: 0\n\n--- stdout ---\n한"},
        {R"({"command":"sh","args":["-c","printf '\\377a'"]})",
         "ok: 종료 코드: 0\n\n--- stdout ---\n\xEF\xBF\xBD"
         "a"},
        {R"({"command":"sleep","args":["5"],"timeout_secs":0})",
         "error: 타임아웃: 명령이 0초 내에 완료되지 않아 종료되었습니다."},
        {R"({"command":"sleep","args":["0.1"],"timeout_secs":"0"})", "ok: 종료 코드: 0\n"},
        {R"({"command":"sleep","args":["0.1"],"timeout_secs":-5})", "ok: 종료 코드: 0\n"},
        {R"({"command":"sleep","args":["0.1"],"timeout_secs":0.5})", "ok: 종료 코드: 0\n"},
        {R"({"command":"sleep","args":["0.1"],"timeout_secs":18446744073709551615})",
         "ok: 종료 코드: 0\n"},
        {R"({"command":"nuvrel-no-such-program"})",
         "failure: API 호출 실패: 명령 실행 실패: 파일이나 폴더가 없습니다 (os error 2)"},
        {R"({"command":""})",
         "failure: API 호출 실패: 명령 실행 실패: 파일이나 폴더가 없습니다 (os error 2)"},
        {R"({"command":"/tmp"})",
         "failure: API 호출 실패: 명령 실행 실패: 권한이 없습니다 (os error 13)"},
        {R"({"args":["x"]})", "failure: 잘못된 인자: command가 필요합니다"},
        {R"({"command":["sh"]})", "failure: 잘못된 인자: command가 필요합니다"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(call(server(), "system_exec", args_of(c.args))), c.shown) << c.args;
}

TEST(SystemTools, ExecDrainsBothPipesAndCutsTheMiddle) {
    // 5 MiB on each pipe: far more than a pipe holds, so reading only one would deadlock.
    auto started = std::chrono::steady_clock::now();
    // The final Z makes stdout one character longer than stderr and marks its true end.
    auto out = call(server(), "system_exec", args_of(R"({"command":"sh","args":["-c",
                      "head -c 5242880 /dev/zero | tr '\\0' a; head -c 5242880 /dev/zero | tr '\\0' b >&2; printf Z"],
                      "timeout_secs":60})"));
    // Lies below the 60 seconds given to the command, so a stalled pipe that ends by time-out
    // can't pass as success.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->is_error);
    // Each stream is cut separately and keeps 1000 characters at either end. Stdout has 5242880 +
    // 1 characters, so 5242881 - 2000 = 5240881 are left out and the tail is 999 a's and the Z.
    // Stderr leaves out 5242880 - 2000 = 5240880.
    const std::string a_part = std::string(1000, 'a');
    const std::string expected = "종료 코드: 0\n\n--- stdout ---\n" + a_part +
                                 "\n\n... (5240881자 생략) ...\n\n" + std::string(999, 'a') + "Z" +
                                 "\n--- stderr ---\n" + std::string(1000, 'b') +
                                 "\n\n... (5240880자 생략) ...\n\n" + std::string(1000, 'b');
    EXPECT_EQ(out->content[0].text, expected);
}

// Reads the state letter from Linux's /proc. A zombie counts as dead: it has been killed and
// merely waits to be reaped by its parent.
bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No such file means that the process is gone.
    if (!std::getline(stat, line)) return false;
    // The program name stands in parentheses and may itself contain blanks or parentheses, so the
    // last one is searched for. In "7 (a) b) S" it is at index 7 and the state at index 9.
    auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

// The shell starts a sleep in the background and waits for it. Killing the shell alone would leave
// that sleep running, and holding the output pipes it inherited.
TEST(SystemTools, ExecTimeoutKillsTheWholeGroup) {
    auto dir = std::filesystem::temp_directory_path() / ("nuvrel-exec-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto pid_file = (dir / "grandchild").string();
    auto started = std::chrono::steady_clock::now();
    // $! is the pid of the background sleep, handed to the test through the file. The wait keeps
    // the shell alive until the time-out strikes.
    std::string args = R"({"command":"sh","args":["-c","sleep 30 & echo $! > )" + pid_file +
                       R"(; wait"],"timeout_secs":1})";
    EXPECT_EQ(shown(call(server(), "system_exec", args_of(args))),
              "error: 타임아웃: 명령이 1초 내에 완료되지 않아 종료되었습니다.");
    // Well under the 30 seconds of the sleep, so the call can't have returned by waiting for it to
    // end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    std::ifstream in(pid_file);
    pid_t grandchild = 0;
    in >> grandchild;
    // A pid that could not be read stays 0 or fails to parse, and the polling below would then
    // prove nothing.
    ASSERT_GT(grandchild, 0);
    bool gone = false;
    // Allows up to 100 pauses of 20 ms, about 2 seconds, because a killed process may take a
    // moment to disappear.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = !process_alive(grandchild);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "grandchild " << grandchild << " survived the time-out";
    std::filesystem::remove_all(dir);
}

// Daemons that leave the call's process group and session (setsid), with or without its output
// pipes, end with the call: when the command ends and when its time runs out.
TEST(SystemTools, ExecLeavesNothingBehind) {
    auto dir =
        std::filesystem::temp_directory_path() / ("nuvrel-exec-daemon-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The daemon writes its pid into a file the command waits for, then the command ends.
    const std::string start_daemon =
        "setsid sh -c 'echo $$ > \\\"$0\\\"; exec sleep 600' \\\"$0\\\"";
    // Waits until the file has content, for at most 500 steps of 0.01 seconds, so that the command
    // can't end before the daemon is up. The leading blank separates it from the & before it.
    const std::string wait_for_it =
        " i=0; while [ ! -s \\\"$0\\\" ] && [ $i -lt 500 ]; do i=$((i+1)); sleep 0.01; done; ";
    struct Case {
        const char* name;
        std::string script;
        const char* timeout;
        const char* shown;
    };
    // The first daemon gives up the output pipes. The second keeps them open, so a reader waiting
    // for end of file would hang for as long as it lives. The third outlasts the time limit
    // together with its command.
    const Case cases[] = {
        {"detached", start_daemon + " >/dev/null 2>&1 </dev/null &" + wait_for_it + "true", "30",
         "ok: 종료 코드: 0\n"},
        {"holding-output", start_daemon + " &" + wait_for_it + "exit 4", "30",
         "error: 종료 코드: 4\n"},
        {"timed-out", start_daemon + " >/dev/null 2>&1 &" + wait_for_it + "sleep 600", "1",
         "error: 타임아웃: 명령이 1초 내에 완료되지 않아 종료되었습니다."},
    };
    for (const auto& c : cases) {
        const std::string pid_file = (dir / c.name).string();
        const std::string& script = c.script;
        // Joins the parts into a JSON argument list: the script follows -c, and the pid file after
        // it becomes $0. The timeout is inserted without quotes because a string would not count
        // as a number.
        const std::string args = R"({"command":"sh","args":["-c",")" + script + R"(",")" +
                                 pid_file + R"("],"timeout_secs":)" + c.timeout + "}";
        EXPECT_EQ(shown(call(server(), "system_exec", args_of(args))), c.shown) << c.name;
        std::ifstream in(pid_file);
        pid_t pid = 0;
        in >> pid;
        ASSERT_GT(pid, 0) << c.name;
        // Checked without polling, unlike the group test above: the daemon must already be gone
        // when the call returns.
        EXPECT_FALSE(process_alive(pid)) << c.name << ": daemon " << pid << " survived";
        // Keeps a failed check from leaving a ten-minute sleep on the machine.
        if (process_alive(pid)) ::kill(pid, SIGKILL);
    }
    std::filesystem::remove_all(dir);
}

// A descriptor open in the test process must not pass into the command. Without closing it on the
// way, its number would show up in the list next to 0, 1 and 2.
TEST(SystemTools, ExecChildGetsOnlyTheStandardDescriptors) {
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    // The shell's own descriptors, listed by a child of it: no pipeline, whose pipes the shell
    // holds while it sets it up, and not the last command, which the shell would become.
    auto out = call(server(), "system_exec",
                    args_of(R"({"command":"sh","args":["-c","ls /proc/$$/fd; :"]})"));
    ::close(leaked);
    EXPECT_EQ(shown(out), "ok: 종료 코드: 0\n\n--- stdout ---\n0\n1\n2\n");
}

TEST(SystemTools, ExecCallsRunAtOnce) {
    // Each call leaves a mark and waits until all four have: calls run one after another
    // would each wait in vain for the others, until their bound of 15 seconds ends them.
    auto dir = std::filesystem::temp_directory_path() /
               ("nuvrel-exec-together-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Each shell names its mark after its own pid, so four calls give four files in the directory
    // passed as $0. The bound is 1500 steps of 0.01 seconds and ends with exit code 7, before the
    // default time-out of 30 seconds could hide the cause.
    const std::string arguments = R"J({"command":"sh","args":["-c",
        "touch \"$0/$$\"; i=0; while [ $(ls \"$0\" | wc -l) -lt 4 ]; do i=$((i+1)); [ $i -gt 1500 ] && exit 7; sleep 0.01; done",
        ")J" + dir.string() + R"J("]})J";
    // Declared after arguments and so destroyed before it. A future from std::async waits for its
    // task on destruction, which keeps the captured reference valid even if the test ends early.
    std::vector<std::future<ToolOutcome>> calls;
    // The launch policy is needed: by default a task may be deferred until get is called, which
    // would run the calls one by one.
    for (int i = 0; i < 4; ++i)
        calls.push_back(std::async(std::launch::async, [&arguments] {
            return call(server(), "system_exec", args_of(arguments));
        }));
    for (auto& f : calls)
        EXPECT_EQ(shown(f.get()), "ok: 종료 코드: 0\n");
    std::filesystem::remove_all(dir);
}

TEST(SystemTools, UnknownTool) {
    EXPECT_EQ(shown(call(server(), "system_nothing")), "failure: 알 수 없는 도구: system_nothing");
}

// The limit counts characters at each end, not bytes, and a text of up to twice the limit is left
// whole.
TEST(TruncateMiddle, CutsByCharacters) {
    // One character of three bytes.
    const std::string han = "\xED\x95\x9C";
    std::string korean;
    for (int i = 0; i < 1500; ++i)
        korean += han;
    std::string k2001;
    for (int i = 0; i < 2001; ++i)
        k2001 += han;
    std::string k1000;
    for (int i = 0; i < 1000; ++i)
        k1000 += han;
    struct Case {
        std::string in;
        std::string out;
    };
    // The 1500 Korean characters take 4500 bytes and still pass uncut, which a byte count would
    // not allow. With 2001 characters one is left out, and the cuts fall between characters.
    const Case cases[] = {
        {"", ""},
        {std::string(2000, 'x'), std::string(2000, 'x')},
        {std::string(1000, 'a') + "m" + std::string(1000, 'z'),
         std::string(1000, 'a') + "\n\n... (1자 생략) ...\n\n" + std::string(1000, 'z')},
        {korean, korean},
        {k2001, k1000 + "\n\n... (1자 생략) ...\n\n" + k1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(truncate_middle(c.in, 1000), c.out);
    // Six characters less two at each end leave out 2. The four characters of the next check just
    // fit.
    EXPECT_EQ(truncate_middle("abcdef", 2), "ab\n\n... (2자 생략) ...\n\nef");
    EXPECT_EQ(truncate_middle("abcd", 2), "abcd");
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidPrefix) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = "\xEF\xBF\xBD";
    // E2 82 is a correct start of a longer sequence, so its two bytes give one replacement. After
    // ED the byte A0 is not allowed, so the surrogate breaks up into three errors. C0 can't start
    // a sequence, so C0 AF gives two. A replacement character already in the input passes through
    // unchanged.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xED\x95\x9C", "\xED\x95\x9C"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xE2\x82", r},  // cut off at the end
        {"\xE2\x82"
         "a",
         r + "a"},                    // one error for the truncated sequence
        {"\xED\xA0\x80", r + r + r},  // surrogate: each byte alone
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", r + r},
        {r, r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
        // Decoding changes the text exactly when it is invalid, so equality of both columns also
        // serves as the expected validity.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

}  // namespace
