/*
 * Answers three local tool calls: the wall clock, one environment variable, and a child program
 * run to its end or its time-out. tools() ties each definition to a member, and the members hand
 * their arguments to the free functions, which build the ToolOutcome. A child that cannot be
 * started or waited for becomes an error, while an unset variable, a time-out or a non-zero exit
 * code is still a text result. The members keep no state between calls, so calls may come in any
 * order.
 */
#include "mcp/builtin/system.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "json/excerpt.hpp"
#include "log/log.hpp"
#include "mcp/builtin/child_run.hpp"
#include "mcp/builtin/helpers.hpp"
#include "mcp/builtin/server_info.hpp"
#include "mcp/builtin/text.hpp"
#include "runtime/runtime.hpp"

namespace nuvrel_core::mcp::builtin {
namespace {

constexpr const char* kSystemLog = "nuvrel_core::mcp::builtin::system";
constexpr std::uint64_t kDefaultTimeoutSecs = 30;
// Longer waits are cut to this so the deadline arithmetic cannot overflow.
constexpr std::uint64_t kMaxTimeoutSecs = 366ull * 24 * 3600;

// The sign is split off first so that division and remainder work on a non-negative number: 19800
// gives "+05:30" and -12600 gives "-03:30". Seconds beyond a whole minute are dropped.
std::string offset_text(long gmtoff) {
    char sign = gmtoff < 0 ? '-' : '+';
    long a = gmtoff < 0 ? -gmtoff : gmtoff;
    return fmt::format("{}{:02}:{:02}", sign, a / 3600, (a % 3600) / 60);
}

// Picks the shortest of 0, 3, 6 or 9 digits that loses nothing: 120000000 gives ".120", 1500000
// gives ".001500" and 5 gives ".000000005". `ns` must be below one billion, or the digits no
// longer form a fraction.
std::string fraction_text(std::uint32_t ns) {
    if (ns == 0) return {};
    if (ns % 1'000'000 == 0) return fmt::format(".{:03}", ns / 1'000'000);
    if (ns % 1'000 == 0) return fmt::format(".{:06}", ns / 1'000);
    return fmt::format(".{:09}", ns);
}

ToolOutcome system_env(const ToolArguments& args) {
    auto name = required_string(args, "name", "name이 필요합니다");
    if (!name) return name.error();
    // getenv stops at the first NUL, so a name such as "PATH\0x" would otherwise read PATH; it is
    // answered as unset instead.
    const char* value =
        name->find('\0') == std::string::npos ? std::getenv(name->c_str()) : nullptr;
    // A value that is not valid UTF-8 gets the same answer as an unset one, so its bytes never
    // enter the result. An empty value counts as set and gives "NAME=".
    if (value && is_valid_utf8(value)) return text_result(fmt::format("{}={}", *name, value));
    return text_result(
        fmt::format("환경변수 '{}'이(가) 설정되어 있지 않습니다.", json::excerpt(*name)));
}

// A stream gets its heading only when it wrote something, so a silent command yields the exit code
// line alone.
std::string exec_text(const ChildRunResult& run) {
    std::string text = fmt::format("종료 코드: {}\n", run.exit_code);
    if (!run.stdout_text.empty()) text += "\n--- stdout ---\n" + run.stdout_text;
    if (!run.stderr_text.empty()) text += "\n--- stderr ---\n" + run.stderr_text;
    return text;
}

runtime::Task<ToolOutcome> system_exec(const ToolArguments& args) {
    auto command = required_string(args, "command", "command가 필요합니다");
    if (!command) co_return command.error();
    ChildRunRequest request;
    request.program = *command;
    if (const json::JsonValue* list = optional_array(args, "args"))
        request.args = collect_string_array(*list);
    const std::uint64_t timeout_secs =
        optional_count(args, "timeout_secs").value_or(kDefaultTimeoutSecs);
    // Only the wait is cut: 40000000 asked for becomes 31622400 here, while the log and the
    // time-out text keep the number as asked.
    request.timeout = std::chrono::seconds(std::min(timeout_secs, kMaxTimeoutSecs));

    // The arguments may carry secrets; only their number is logged.
    NUVREL_LOG_INFO(kSystemLog, "시스템 명령 실행", {"command", request.program},
                    {"arg_count", request.args.size()}, {"timeout", timeout_secs});

    // The job owns the request from here on, so nothing below may read `request`, and the log line
    // has to come before. run_child blocks until the program ends or times out, hence the
    // hand-over to spawn_blocking.
    auto job = [request = std::move(request)] { return run_child(request); };
    auto run = co_await runtime::spawn_blocking(std::move(job));
    if (!run) {
        const ChildRunError& e = run.error();
        const char* prefix =
            e.kind == ChildRunError::Kind::Start ? "명령 실행 실패: " : "명령 실행 대기 실패: ";
        co_return BuiltinError::api_failed(prefix + e.text);
    }
    // Tested before the exit code, so a timed-out run is reported as such and its exit code and
    // output are left out.
    if (run->timed_out)
        co_return text_result(
            fmt::format("타임아웃: 명령이 {}초 내에 완료되지 않아 종료되었습니다.", timeout_secs),
            true);
    co_return text_result(exec_text(*run), run->exit_code != 0);
}

}  // namespace

// Both renderings and the offset come from one broken-down time, so they cannot disagree. Instant
// 0 in a zone nine hours ahead gives "1970-01-01T09:00:00+09:00"; the fraction is put in between
// because strftime has no field below seconds.
std::string system_time_text(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
    tzset();  // localtime_r alone may keep a zone read before TZ changed
    time_t t = static_cast<time_t>(unix_seconds);
    struct tm local {};
    localtime_r(&t, &local);
    const std::string offset = offset_text(local.tm_gmtoff);
    char date[64], readable[128];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    strftime(readable, sizeof readable, "%Y년 %m월 %d일 %H시 %M분 %S초", &local);
    return fmt::format("현재 시각:\n  ISO 8601: {}{}{}\n  읽기 쉬운 형식: {}\n  타임존: {} (UTC{})",
                       date, fraction_text(nanoseconds), offset, readable, offset, offset);
}

std::vector<SystemToolsServer::Tool> SystemToolsServer::tools() const {
    std::vector<Tool> tools;
    tools.push_back({tool_definition("system_time", "현재 시각 및 타임존 정보 조회",
                                     object_schema({}, std::nullopt), "현재 시각",
                                     {.read_only = true, .idempotent = true}),
                     &SystemToolsServer::time});
    tools.push_back(
        {tool_definition(
             "system_env", "환경변수 조회",
             object_schema({{.name = "name", .type = "string", .description = "환경변수 이름"}},
                           std::vector<std::string>{"name"}),
             "환경변수 조회", {.read_only = true, .idempotent = true}),
         &SystemToolsServer::env});
    // The default shown to the caller is only a description; system_exec applies
    // kDefaultTimeoutSecs itself, so the two numbers must be changed together.
    tools.push_back(
        {tool_definition(
             "system_exec", "로컬 명령 실행",
             object_schema({{.name = "args",
                             .type = "array",
                             .description = "명령 인자 목록",
                             .items_type = "string"},
                            {.name = "command", .type = "string", .description = "실행할 명령"},
                            {.name = "timeout_secs",
                             .type = "integer",
                             .description = "타임아웃 (초, 기본 30)",
                             .default_value = json::JsonValue(30)}},
                           std::vector<std::string>{"command"}),
             "명령 실행", {.destructive = true, .open_world = true}),
         &SystemToolsServer::exec});
    return tools;
}

// tv_nsec stays below one billion, which fits 32 bits and is the range fraction_text needs.
runtime::Task<ToolOutcome> SystemToolsServer::time(ToolArguments /*none*/) const {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    co_return text_result(system_time_text(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)));
}

runtime::Task<ToolOutcome> SystemToolsServer::env(ToolArguments args) const {
    co_return system_env(args);
}

// system_exec takes its arguments by reference; awaiting it here keeps `args` alive in this
// coroutine's frame until the child is done.
runtime::Task<ToolOutcome> SystemToolsServer::exec(ToolArguments args) const {
    co_return co_await system_exec(args);
}

// The program's environment often holds tokens and keys: reading it is put to the policy.
runtime::Task<std::optional<ToolOutcome>> SystemToolsServer::run_unasked(
    std::string name, ToolArguments arguments) const {
    // The name must stay the same as in tools(), or this test no longer catches the call and the
    // base decides on it.
    if (name == "system_env") co_return std::nullopt;
    co_return co_await BuiltinHandler::run_unasked(std::move(name), std::move(arguments));
}

std::shared_ptr<BuiltinHandler> make_system_tools_server() {
    return std::make_shared<SystemToolsServer>();
}

McpServerConfig system_builtin_config() {
    return builtin_server_config("system", "System Tools");
}

}  // namespace nuvrel_core::mcp::builtin
