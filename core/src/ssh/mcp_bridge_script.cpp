#include "ssh/mcp_bridge_script.hpp"

#include <fmt/format.h>

#include "model/relay.hpp"
#include "ssh/exec.hpp"
#include "ssh/sh_script.hpp"

namespace nuvrel_core::ssh {

namespace {

constexpr std::size_t kInstallOutputCap = 64 * 1024;

// Printed by the checks when they ran to their end: a login shell that ran nothing at all
// (fish refuses POSIX syntax and still exits 0) prints nothing and so cannot pass.
constexpr std::string_view kChecked = "nuvrel-bridge-checked";

// What the script needs on the host: bash runs it, curl carries its messages.
const std::string kPreflight = fmt::format(
    "test -x /bin/bash || echo 'missing /bin/bash'; "
    "command -v curl >/dev/null 2>&1 || echo 'missing curl'; echo {}",
    kChecked);

const std::string kInstalledCheck = fmt::format("if test -f {} && test -f {}; then echo {}; fi",
                                                kMcpBridgeScriptPath, kMcpBridgeEnvPath, kChecked);

// Writes standard input to `path` (a "~/" path) with `mode`, through a temporary file in the same
// folder. umask 077 makes the folder and the temporary file private from the start.
std::string install_script(std::string_view path, std::string_view mode) {
    std::string_view rest = path.substr(2);  // after "~/"
    return fmt::format(
        "umask 077 && mkdir -p ~/.nuvrel && t=$(mktemp ~/.nuvrel/.install.XXXXXX) && "
        "{{ cat > \"$t\" && chmod {} \"$t\" && mv -f \"$t\" ~/{}; }} || {{ rm -f \"$t\"; exit 1; "
        "}}",
        mode, rest);
}

// Runs `script` under sh, whatever the user's login shell is: the server hands the command line
// to that shell, and fish or csh would read POSIX syntax their own way, so the command line is
// fixed and the script travels on standard input ahead of `input` (see ShScript). The output
// (what came before the script's marker dropped), or the failure's text.
runtime::Task<json::Result<std::string, std::string>> run_under_sh(SshConnection& connection,
                                                                   std::string_view script,
                                                                   std::string input = {}) {
    const ShScript run(script, {});
    auto job = exec_script(connection, run, Bytes(input.begin(), input.end()), kInstallOutputCap);
    auto result = co_await std::move(job);
    if (!result) co_return json::unexpected(result.error().display());
    std::string output(result->output.begin(), result->output.end());
    if (!result->exit_code || *result->exit_code != 0)
        co_return json::unexpected(
            SshError::remote_command(result->exit_code.value_or(1), std::move(output)).display());
    co_return output;
}

bool has_line(std::string_view output, std::string_view line) {
    for (std::size_t at = output.find(line); at != std::string_view::npos;
         at = output.find(line, at + 1)) {
        const bool starts = at == 0 || output[at - 1] == '\n';
        const std::size_t end = at + line.size();
        if (starts && (end == output.size() || output[end] == '\n' || output[end] == '\r'))
            return true;
    }
    return false;
}

json::Result<void, std::string> preflight_outcome(const std::string& output) {
    if (has_line(output, "missing /bin/bash"))
        return json::unexpected(std::string(
            "원격 호스트에 /bin/bash가 없습니다 (브릿지 스크립트를 실행하는 데 필요합니다)"));
    if (has_line(output, "missing curl"))
        return json::unexpected(std::string(
            "원격 호스트에 curl이 없습니다 (브릿지 스크립트가 릴레이에 요청을 보내는 데 "
            "필요합니다)"));
    if (!has_line(output, kChecked))
        return json::unexpected("원격 셸이 확인 명령을 실행하지 않았습니다: " + output);
    return {};
}

runtime::Task<json::Result<void, std::string>> write_remote_file(SshConnection& connection,
                                                                 std::string_view path,
                                                                 std::string_view mode,
                                                                 std::string content) {
    auto written =
        co_await run_under_sh(connection, install_script(path, mode), std::move(content));
    if (!written) co_return json::unexpected(std::move(written).error());
    co_return json::Result<void, std::string>{};
}

}  // namespace

std::string mcp_bridge_script_text() {
    // Each message goes out as soon as it is read, in its own background job, so that a slow
    // call holds up no other. A splitter cuts the input into one file per message: perl when the
    // host has it (its line reads return a line as soon as it has come, in linear time), else
    // awk (mawk only when interactive, else it holds a short message back until its buffer
    // fills). bash itself would read a long line one byte at a time, and no message passes
    // through a command line, which is capped at 128 KiB.
    // A job's curl is started before its message comes (a spare), so its start-up is not paid by
    // the message: it waits reading its config from a FIFO, and gets the relay's URL there when
    // the message's file is whole; it then reads the file itself. The one waiting spare gets an
    // empty config at the end of the input (or EOF if the script dies), and exits without a URL.
    // The config is curl's to parse, so the port goes into it only if it is all digits.
    // A job copies its reply, as it comes, straight to the agent while it holds the one token of
    // the lock FIFO; it takes the token only once the reply's status line and first byte are
    // there, so a slow call holds it no longer than its reply takes to pass. Replies never
    // interleave, whatever their size. curl's -w ends each reply with the newline that makes it
    // a line (the relay writes compact JSON, with no newline of its own). A reply without a body
    // (a notification's 202) prints nothing.
    // Everything the script writes is private (umask 077). The token goes to curl in a header
    // file (-H @file), so that it never shows in the process list, and leaves the environment
    // of every process the script starts. curl reads no .curlrc (-q) and takes no proxy from the
    // environment, so the token goes nowhere but the forward; it sends no "Expect:
    // 100-continue", which the relay does not answer and for which curl would hold back any
    // body over 1 MiB for a second.
    // rpc_id finds a message's own "id" (the top-level one, not one inside its params): the last
    // member when the message ends with it (as the TypeScript SDK sends), else by reading the
    // JSON token by token; it only runs when the relay gave no answer.
    return fmt::format(
        R"SH(#!/bin/bash
umask 077
work=$(mktemp -d "${{TMPDIR:-/tmp}}/nuvrel-mcp.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP INT TERM
auth=()
if [ -n "$NUVREL_MCP_TOKEN" ]; then
  printf 'X-Nuvrel-Token: %s\n' "$NUVREL_MCP_TOKEN" > "$work/header" || exit 1
  auth=(-H "@$work/header")
fi
unset NUVREL_MCP_TOKEN
port=${{NUVREL_MCP_PORT:-{port}}}
case $port in ''|*[!0-9]*) port=0 ;; esac
url="http://{host}:$port/mcp"
rpc_id() {{
  local LC_ALL=C rest=$1 depth=0 tok key= want=key
  local str='^"([^"\\]|\\.)*"' num='^-?[0-9][-+.eE0-9]*' lit='^(true|false|null)'
  local inner='^[^][{{}}"]+'
  local last='[{{,][[:space:]]*"id"[[:space:]]*:[[:space:]]*("([^"\\]|\\.)*"|-?[0-9][-+.eE0-9]*|null)[[:space:]]*\}}[[:space:]]*$'
  [[ $rest =~ ^[[:space:]]*\{{ ]] || return 0
  if [[ $rest =~ $last ]]; then printf '%s' "${{BASH_REMATCH[1]}}"; return 0; fi
  while [ -n "$rest" ]; do
    if [[ $rest =~ ^[[:space:]]+ ]] || {{ [ $depth -ge 2 ] && [[ $rest =~ $inner ]]; }}; then
      rest=${{rest:${{#BASH_REMATCH}}}}
      continue
    fi
    if [[ $rest =~ $str || $rest =~ $num || $rest =~ $lit ]]; then tok=$BASH_REMATCH; else tok=${{rest:0:1}}; fi
    rest=${{rest:${{#tok}}}}
    case $tok in
      '{{'|'[') [ $depth -eq 1 ] && want=key; depth=$((depth + 1)); continue ;;
      '}}'|']') depth=$((depth - 1)); [ $depth -eq 0 ] && return 0; continue ;;
    esac
    [ $depth -eq 1 ] || continue
    case $want:$tok in
      key:\"*) key=$tok; want=colon ;;
      colon::) want=value ;;
      value:*) [ "$key" = '"id"' ] && {{ printf '%s' "$tok"; return 0; }}; want=key ;;
    esac
  done
}}
rpc_fail() {{
  local id msg=${{2//\\/\\\\}}
  id=$(rpc_id "$1")
  [ -n "$id" ] || return 0
  msg=${{msg//\"/\\\"}}
  msg=${{msg//[[:cntrl:]]/ }}
  printf '{{"jsonrpc":"2.0","id":%s,"error":{{"code":-32000,"message":"%s"}}}}\n' "$id" "$msg"
}}
lock() {{ local token; read -r -n 1 -u 4 token; }}
unlock() {{ printf x >&4; }}
locked_fail() {{ lock; rpc_fail "$(< "$1")" "$2"; unlock; }}
deliver() {{
  local LC_ALL=C line code first body status_line='^HTTP/[^ ]* ([0-9]+)'
  IFS= read -r line || return 1
  [[ $line =~ $status_line ]] || return 1
  code=${{BASH_REMATCH[1]}}
  while IFS= read -r line && [ -n "${{line%$'\r'}}" ]; do :; done
  if [ "$code" -ge 400 ]; then
    body=$(cat)
    locked_fail "$1" "Nuvrel 릴레이가 요청을 거부했습니다 (HTTP $code): $body"
    return 1
  fi
  IFS= read -r -n 1 -d '' first || return 1
  [ "$first" != $'\n' ] || return 1
  lock
  printf '%s' "$first"
  cat
  return 0
}}
spare() {{
  local request=$work/request.$1 status
  curl -q -s -i --noproxy '*' -X POST -H "Content-Type: application/json" -H 'Expect:' "${{auth[@]}}" -K - --data-binary "@$request" -w '\n' 2>/dev/null | deliver "$request"
  status=("${{PIPESTATUS[@]}}")
  [ -f "$request" ] || return 0
  if [ "${{status[1]}}" -eq 0 ]; then
    [ "${{status[0]}}" -eq 0 ] || rpc_fail "$(< "$request")" "Nuvrel 릴레이에 연결할 수 없습니다 (curl 종료 코드 ${{status[0]}})"
    unlock
  elif [ "${{status[0]}}" -ne 0 ]; then
    locked_fail "$request" "Nuvrel 릴레이에 연결할 수 없습니다 (curl 종료 코드 ${{status[0]}})"
  fi
  rm -f "$request" "$work/go.$1"
}}
fifos() {{
  local names=() i
  for ((i = $1; i < $1 + 32; i++)); do names+=("$work/go.$i"); done
  mkfifo "${{names[@]}}"
}}
cut_input() {{
  if command -v perl > /dev/null 2>&1; then
    perl -e '$| = 1; my $n = 0; while (defined(my $l = <STDIN>)) {{ chomp $l; next if $l eq ""; open(my $f, ">", "$ARGV[0]/request." . ++$n) or exit 1; print $f $l; close $f or exit 1; print "$n\n"; }}' "$work"
    return
  fi
  local opts=()
  case $(awk -W version 2>&1) in mawk*) opts=(-W interactive) ;; esac
  LC_ALL=C awk "${{opts[@]}}" -v dir="$work" 'length($0) {{ f = dir "/request." ++n; printf "%s", $0 > f; close(f); print n; fflush() }}'
}}
mkfifo "$work/lock" || exit 1
exec 4<> "$work/lock"
unlock
cut_input | {{
  fifos 1 || exit 1
  spare 1 < "$work/go.1" &
  exec 5> "$work/go.1"
  while IFS= read -r k; do
    printf 'url = "%s"\n' "$url" >&5
    exec 5>&-
    next=$((k + 1))
    [ $((next % 32)) -ne 1 ] || fifos $next || exit 1
    spare $next < "$work/go.$next" &
    exec 5> "$work/go.$next"
  done
  exec 5>&-
  wait
}}
)SH",
        fmt::arg("host", kMcpBridgeRelayHost), fmt::arg("port", model::kDefaultRelayPort));
}

std::string mcp_bridge_env_text(std::uint32_t port, const std::optional<std::string>& token) {
    std::string text = fmt::format("export NUVREL_MCP_HOST={}\nexport NUVREL_MCP_PORT={}\n",
                                   kMcpBridgeRelayHost, port);
    if (token) text += "export NUVREL_MCP_TOKEN=" + shell_quote(*token) + "\n";
    return text;
}

std::string mcp_bridge_source_line() {
    // Appended rather than `string + ...`, which g++ 12 misreads as writing past the string.
    std::string line = ". ";
    line += kMcpBridgeEnvPath;
    line += '\r';
    return line;
}

runtime::Task<json::Result<void, std::string>> install_mcp_bridge_script(
    SshConnection& connection, std::uint32_t port, std::optional<std::string> token) {
    using R = json::Result<void, std::string>;
    auto checked = co_await run_under_sh(connection, kPreflight);
    if (!checked) co_return R(json::unexpected(std::move(checked).error()));
    if (auto ready = preflight_outcome(*checked); !ready) co_return ready;
    // Named first: g++ 12 mishandles temporaries in a co_await's arguments.
    std::string script_text = mcp_bridge_script_text();
    auto script =
        co_await write_remote_file(connection, kMcpBridgeScriptPath, "755", std::move(script_text));
    if (!script) co_return script;
    std::string env_text = mcp_bridge_env_text(port, token);
    auto env =
        co_await write_remote_file(connection, kMcpBridgeEnvPath, "600", std::move(env_text));
    if (!env) co_return env;
    auto installed = co_await run_under_sh(connection, kInstalledCheck);
    if (!installed) co_return R(json::unexpected(std::move(installed).error()));
    if (!has_line(*installed, kChecked))
        co_return R(json::unexpected(fmt::format("브릿지 파일이 원격 호스트에 없습니다: {}, {}",
                                                 kMcpBridgeScriptPath, kMcpBridgeEnvPath)));
    co_return R();
}

}  // namespace nuvrel_core::ssh
