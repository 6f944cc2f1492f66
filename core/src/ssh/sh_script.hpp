// Remote scripts run by `sh` whatever the account's login shell is, with every name, path and
// size handed over as data. sshd gives the command line to the login shell (sh, bash, zsh, fish,
// csh, tcsh, busybox sh each parse it their own way), so the command line is one fixed text that
// all of them read alike: `sh` reading its script from standard input. The script, its
// arguments and the payload follow one another on standard input; nothing from outside is ever
// part of the command line or of the script text.
//
//   ShScript script(kMyScript, {path, size});        // $1, $2 in the script
//   auto r = co_await exec_script(conn, script, payload, 1 << 20);
//   if (!r) ...r.error().display()...;               // also: the server ran something else
//   r->output                                        // what the script printed, no more
//
// Each run prints a random marker of its own before anything else on standard output and
// standard error; what came before it (a banner an rc file prints) is dropped, and output
// without it means the server did not run the command (ForceCommand): an error.
//
// On standard input, after the script text: an eight-byte length (decimal, padded with spaces)
// of a header line of letters, digits and spaces — the marker's two halves and the byte length
// of each argument — then the arguments' bytes one after another, then the payload.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "runtime/task.hpp"
#include "ssh/error.hpp"
#include "ssh/exec.hpp"

namespace nuvrel_core::ssh {

class SshConnection;

class ShScript {
public:
    ShScript(std::string_view script, std::vector<std::string> arguments);

    // The fixed command line: sh -c 'eval "$(dd bs=1 count=N 2>/dev/null)"' nuvrel
    const std::string& command() const { return command_; }
    // What goes on standard input ahead of the payload.
    const Bytes& input_head() const { return head_; }
    // The line the script prints first on both outputs (without its line feed).
    const std::string& marker() const { return marker_; }

private:
    std::string command_;
    Bytes head_;
    std::string marker_;
};

// The fixed command line that runs a script of `script_size` bytes read from standard input.
std::string sh_script_command(std::size_t script_size);

// Standard output streamed through: bytes up to and with the marker line are dropped.
class MarkedStream {
public:
    explicit MarkedStream(std::string marker) : line_(std::move(marker) + "\n") {}
    // The payload bytes in `bytes` (none while the marker has not passed).
    Bytes feed(std::span<const std::uint8_t> bytes);
    bool marked() const { return marked_; }

private:
    std::string line_;
    Bytes seen_;  // before the marker: kept until it shows (a banner is short)
    bool marked_ = false;
};

// Output beyond the cap kept for what the login shell prints before the marker.
inline constexpr std::size_t kBannerAllowance = 64 * 1024;

// The result of a script run with its marker lines taken out of both outputs; `marked` says
// whether standard output had one (else the output is kept as it came).
struct ScriptResult {
    ExecResult result;
    bool marked = false;
};
ScriptResult unmark(ExecResult result, std::string_view marker, std::size_t max_output);

// Runs the script with `payload` after its head; standard output is capped at `max_output`.
// An error when the server ran something else.
runtime::Task<json::Result<ExecResult, SshError>> exec_script(SshConnection& connection,
                                                              const ShScript& script, Bytes payload,
                                                              std::size_t max_output);

}  // namespace nuvrel_core::ssh
