#include "ssh/remote_bridge.hpp"

#include <fmt/format.h>

#include "model/relay.hpp"
#include "ssh/exec.hpp"

namespace nuvrel_core::ssh {

namespace {

constexpr std::size_t kInstallOutputCap = 64 * 1024;

// Writes standard input to `path` (a "~/" path) with `mode`, through a temporary file in the same
// folder. umask 077 makes the folder and the temporary file private from the start.
std::string install_command(std::string_view path, std::string_view mode) {
    std::string_view rest = path.substr(2);  // after "~/"
    return fmt::format(
        "umask 077 && mkdir -p ~/.nuvrel && t=$(mktemp ~/.nuvrel/.install.XXXXXX) && "
        "{{ cat > \"$t\" && chmod {} \"$t\" && mv -f \"$t\" ~/{}; }} || {{ rm -f \"$t\"; exit 1; "
        "}}",
        mode, rest);
}

runtime::Task<json::Result<void, SshError>> write_remote_file(SshConnection& connection,
                                                              std::string_view path,
                                                              std::string_view mode,
                                                              std::string content) {
    auto job = exec_collect(connection, install_command(path, mode),
                            Bytes(content.begin(), content.end()), kInstallOutputCap);
    auto result = co_await std::move(job);
    if (!result) co_return json::unexpected(std::move(result).error());
    if (!result->exit_code || *result->exit_code != 0) {
        std::string output(result->output.begin(), result->output.end());
        co_return json::unexpected(
            SshError::remote_command(result->exit_code.value_or(1), std::move(output)));
    }
    co_return json::Result<void, SshError>{};
}

}  // namespace

std::string bridge_script_text() {
    // The token goes to curl in a header file (-H @file) so that it never shows in the process
    // list; --data-raw sends a line that begins with "@" as it is instead of reading a file. A
    // reply without a body (a notification's 202) prints nothing: an empty line is no message.
    const std::string relay_port = std::to_string(model::kDefaultRelayPort);
    return "#!/bin/bash\n"
           "auth=()\n"
           "if [ -n \"$NUVREL_MCP_TOKEN\" ]; then\n"
           "  hdr=$(umask 077 && mktemp \"${TMPDIR:-/tmp}/nuvrel-mcp.XXXXXX\") || exit 1\n"
           "  trap 'rm -f \"$hdr\"' EXIT\n"
           "  trap 'exit 129' HUP INT TERM\n"
           "  printf 'X-Nuvrel-Token: %s\\n' \"$NUVREL_MCP_TOKEN\" > \"$hdr\" || exit 1\n"
           "  auth=(-H \"@$hdr\")\n"
           "fi\n"
           "while IFS= read -r line; do\n"
           "  [ -z \"$line\" ] && continue\n"
           "  reply=$(curl -s -X POST \"http://localhost:${NUVREL_MCP_PORT:-" +
           relay_port +
           "}/mcp\" "
           "-H \"Content-Type: application/json\" \"${auth[@]}\" --data-raw \"$line\")\n"
           "  [ -n \"$reply\" ] && printf '%s\\n' \"$reply\"\n"
           "done\n";
}

std::string bridge_env_text(std::uint32_t port, const std::optional<std::string>& token) {
    std::string text = fmt::format("export NUVREL_MCP_PORT={}\n", port);
    if (token) text += "export NUVREL_MCP_TOKEN=" + shell_quote(*token) + "\n";
    return text;
}

std::string bridge_source_line() {
    // Appended rather than `string + ...`, which g++ 12 misreads as writing past the string.
    std::string line = ". ";
    line += kBridgeEnvPath;
    line += '\r';
    return line;
}

runtime::Task<json::Result<void, SshError>> install_remote_bridge(
    SshConnection& connection, std::uint32_t port, std::optional<std::string> token) {
    // Named first: g++ 12 mishandles temporaries in a co_await's arguments.
    std::string script_text = bridge_script_text();
    auto script =
        co_await write_remote_file(connection, kBridgeScriptPath, "755", std::move(script_text));
    if (!script) co_return script;
    std::string env_text = bridge_env_text(port, token);
    co_return co_await write_remote_file(connection, kBridgeEnvPath, "600", std::move(env_text));
}

}  // namespace nuvrel_core::ssh
