// One remote command on its own exec channel, run to its end. File work runs fixed scripts
// (run_script: every name and size is an argument passed as data); run_remote takes a command
// line as it is, for commands that hold nothing from outside.
//
//   auto out = co_await run_script(conn, kScript, {path}, kSmallOutput);
//   if (!out) reply(out.error().display());   // channel refused, or a non-zero exit status
//   out->bytes, out->truncated (more than the cap was printed)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "runtime/task.hpp"
#include "ssh/connection.hpp"
#include "ssh/error.hpp"
#include "ssh/exec.hpp"
#include "ssh/sh_script.hpp"

namespace nuvrel_core::remotefs {

// The cap for commands that print a line or two (a path, a size, a type).
inline constexpr std::size_t kSmallOutput = 64 * 1024;

struct RemoteOutput {
    ssh::Bytes bytes;
    bool truncated = false;
};

// Whether a command that ends without an exit status succeeded: for most it did, but a save
// whose success must be stated was killed on its way.
enum class ExitStatus { MayBeMissing, Required };

// A non-zero exit status becomes SshError::RemoteCommand with failure_text() as its text; a
// channel that ends without a status counts as success, or with ExitStatus::Required as
// SshError::channel_closed().
runtime::Task<json::Result<RemoteOutput, ssh::SshError>> run_remote(
    ssh::SshConnection& connection, std::string command, std::size_t max_output,
    ssh::Bytes input = {}, ExitStatus status = ExitStatus::MayBeMissing);

// Runs `script` under sh with `arguments` as $1... and `input` after them on standard input.
// Output without the script's marker is SshError::not_our_command().
runtime::Task<json::Result<RemoteOutput, ssh::SshError>> run_script(
    ssh::SshConnection& connection, std::string_view script, std::vector<std::string> arguments,
    std::size_t max_output, ssh::Bytes input = {}, ExitStatus status = ExitStatus::MayBeMissing);

// The reading of a script run that has ended (its output still marked).
json::Result<RemoteOutput, ssh::SshError> script_outcome(const ssh::ShScript& script,
                                                         ssh::ExecResult result,
                                                         std::size_t max_output, ExitStatus status);

// The same reading of a command that has ended.
json::Result<RemoteOutput, ssh::SshError> command_outcome(ssh::ExecResult result,
                                                          ExitStatus status);

// Why a command failed, as far as it said: the first line of its standard error, or its standard
// output when it printed no error.
std::string failure_text(const ssh::ExecResult& result);

// Invalid UTF-8 sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
// Leading and trailing white space removed.
std::string_view trim_space(std::string_view text);
// An unsigned 64-bit decimal number (optional leading "+"), or nothing.
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace nuvrel_core::remotefs
