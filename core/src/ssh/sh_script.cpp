#include "ssh/sh_script.hpp"

#include <fmt/format.h>

#include "runtime/ids.hpp"
#include "ssh/connection.hpp"

namespace nuvrel_core::ssh {

namespace {

// Read ahead of every script: the header, then each argument with `dd bs=1`, which takes exactly
// the bytes asked for from a pipe (a shell's own reads and `head` may take more). "." keeps
// $(...) from eating an argument's trailing line feeds. The marker is printed as its halves in
// the other order, so a server that echoes its input back does not print it.
constexpr std::string_view kPrelude = R"SH(nuvrel_h=$(dd bs=1 count=8 2>/dev/null) || exit 125
nuvrel_h=$(dd bs=1 count=$nuvrel_h 2>/dev/null) || exit 125
set -- $nuvrel_h
nuvrel_m=$2$1
shift 2
nuvrel_n=$*
set --
for nuvrel_l in $nuvrel_n; do
  nuvrel_v=.
  if [ $nuvrel_l -gt 0 ]; then nuvrel_v=$(dd bs=1 count=$nuvrel_l 2>/dev/null; echo .) || exit 125; fi
  set -- "$@" "${nuvrel_v%.}"
done
printf '%s\n' "$nuvrel_m"
printf '%s\n' "$nuvrel_m" >&2
unset nuvrel_h nuvrel_m nuvrel_n nuvrel_l nuvrel_v
)SH";

void append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// The marker line's end in `bytes`, or npos.
std::size_t after_marker(std::span<const std::uint8_t> bytes, std::string_view line) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto at = text.find(line);
    if (at == std::string_view::npos) return at;
    return at + line.size();
}

}  // namespace

std::string sh_script_command(std::size_t script_size) {
    // Letters, digits, spaces and a single-quoted word holding no quote, backslash, "!" or line
    // break: every login shell passes it to `sh` unchanged.
    return fmt::format(R"SH(sh -c 'eval "$(dd bs=1 count={} 2>/dev/null)"' nuvrel)SH", script_size);
}

ShScript::ShScript(std::string_view script, std::vector<std::string> arguments) {
    std::string text(kPrelude);
    text += script;
    command_ = sh_script_command(text.size());
    const std::string first = runtime::random_alphanumeric(16);
    const std::string second = runtime::random_alphanumeric(16);
    marker_ = "nuvrel-" + second + first;
    std::string header = first + " nuvrel-" + second;
    for (const auto& argument : arguments)
        header += " " + std::to_string(argument.size());
    append(head_, text);
    append(head_, fmt::format("{:<8}", header.size()));
    append(head_, header);
    for (const auto& argument : arguments)
        append(head_, argument);
}

Bytes MarkedStream::feed(std::span<const std::uint8_t> bytes) {
    if (marked_) return Bytes(bytes.begin(), bytes.end());
    seen_.insert(seen_.end(), bytes.begin(), bytes.end());
    const auto end = after_marker(seen_, line_);
    if (end == std::string_view::npos) {
        // Only a tail that could still begin the marker needs keeping.
        if (seen_.size() > kBannerAllowance + line_.size())
            seen_.erase(seen_.begin(), seen_.end() - static_cast<std::ptrdiff_t>(line_.size()));
        return {};
    }
    marked_ = true;
    Bytes payload(seen_.begin() + static_cast<std::ptrdiff_t>(end), seen_.end());
    seen_ = Bytes();
    return payload;
}

ScriptResult unmark(ExecResult result, std::string_view marker, std::size_t max_output) {
    const std::string line = std::string(marker) + "\n";
    ScriptResult out;
    if (auto end = after_marker(result.error_output, line); end != std::string_view::npos)
        result.error_output.erase(result.error_output.begin(),
                                  result.error_output.begin() + static_cast<std::ptrdiff_t>(end));
    if (auto end = after_marker(result.output, line); end != std::string_view::npos) {
        out.marked = true;
        result.output.erase(result.output.begin(),
                            result.output.begin() + static_cast<std::ptrdiff_t>(end));
        if (result.output.size() > max_output) {
            result.output.resize(max_output);
            result.truncated = true;
        }
    }
    out.result = std::move(result);
    return out;
}

runtime::Task<json::Result<ExecResult, SshError>> exec_script(SshConnection& connection,
                                                              const ShScript& script, Bytes payload,
                                                              std::size_t max_output) {
    Bytes input = script.input_head();
    input.insert(input.end(), payload.begin(), payload.end());
    payload = Bytes();
    auto job = exec_collect(connection, script.command(), std::move(input),
                            max_output + script.marker().size() + 1 + kBannerAllowance);
    auto ran = co_await std::move(job);
    if (!ran) co_return json::unexpected(std::move(ran).error());
    auto unmarked = unmark(std::move(*ran), script.marker(), max_output);
    if (!unmarked.marked) {
        if (!unmarked.result.exit_code) co_return json::unexpected(SshError::channel_closed());
        co_return json::unexpected(SshError::not_our_command());
    }
    co_return std::move(unmarked.result);
}

}  // namespace nuvrel_core::ssh
