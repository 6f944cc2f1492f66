/*
 * Runs a remote command or script to its end and turns its exit status and output into either
 * bytes or an SshError. Both runners await the collected result and hand it to command_outcome,
 * the one place where the exit status is judged; script_outcome does the same for a result whose
 * marker has yet to be removed. The text helpers below make remote bytes fit for messages and for
 * reading numbers.
 */
#include "remotefs/remote_exec.hpp"

#include <algorithm>
#include <charconv>

#include "json/utf8.hpp"

namespace nuvrel_core::remotefs {

// The coroutine keeps `connection` as a reference, so the caller must keep it alive until the task
// has finished.
runtime::Task<json::Result<RemoteOutput, ssh::SshError>> run_remote(ssh::SshConnection& connection,
                                                                    std::string command,
                                                                    std::size_t max_output,
                                                                    ssh::Bytes input,
                                                                    ExitStatus status) {
    auto job = ssh::exec_collect(connection, std::move(command), std::move(input), max_output);
    auto result = co_await std::move(job);
    if (!result) co_return json::unexpected(std::move(result).error());
    co_return command_outcome(std::move(*result), status);
}

runtime::Task<json::Result<RemoteOutput, ssh::SshError>> run_script(
    ssh::SshConnection& connection, std::string_view script, std::vector<std::string> arguments,
    std::size_t max_output, ssh::Bytes input, ExitStatus status) {
    // A local of the coroutine, so it stays alive across the await below.
    const ssh::ShScript run(script, std::move(arguments));
    auto job = ssh::exec_script(connection, run, std::move(input), max_output);
    auto result = co_await std::move(job);
    if (!result) co_return json::unexpected(std::move(result).error());
    co_return command_outcome(std::move(*result), status);
}

json::Result<RemoteOutput, ssh::SshError> script_outcome(const ssh::ShScript& script,
                                                         ssh::ExecResult result,
                                                         std::size_t max_output,
                                                         ExitStatus status) {
    auto unmarked = ssh::unmark(std::move(result), script.marker(), max_output);
    // Without the marker the output cannot be taken as the script's. No exit status then means the
    // channel closed early, whatever `status` allows; with one, even 0, something else answered.
    if (!unmarked.marked) {
        if (!unmarked.result.exit_code) return json::unexpected(ssh::SshError::channel_closed());
        return json::unexpected(ssh::SshError::not_our_command());
    }
    return command_outcome(std::move(unmarked.result), status);
}

json::Result<RemoteOutput, ssh::SshError> command_outcome(ssh::ExecResult result,
                                                          ExitStatus status) {
    if (!result.exit_code && status == ExitStatus::Required)
        return json::unexpected(ssh::SshError::channel_closed());
    // Exit status 2 with "ls: no access\nmore" on standard error becomes remote_command(2, "ls: no
    // access"). With status 0 standard error is ignored.
    if (result.exit_code && *result.exit_code != 0)
        return json::unexpected(
            ssh::SshError::remote_command(*result.exit_code, failure_text(result)));
    return RemoteOutput{std::move(result.output), result.truncated};
}

std::string failure_text(const ssh::ExecResult& result) {
    const auto& err = result.error_output;
    // Without a line feed this is the end of the buffer, so the whole text counts as the first
    // line.
    const auto line_end = std::find(err.begin(), err.end(), '\n');
    const std::string first = utf8_lossy(std::span<const std::uint8_t>(
        err.data(), static_cast<std::size_t>(line_end - err.begin())));
    // A first line of white space alone counts as no reason, and standard output is then returned
    // whole and untrimmed.
    if (auto reason = trim_space(first); !reason.empty()) return std::string(reason);
    return utf8_lossy(result.output);
}

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, 0 when it is not one.
std::size_t valid_sequence(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // Tests the bound before reading, so a sequence cut off at the end of `s` is invalid. The b(1)
    // checks below rely on cont(1) having passed. `s` itself must not be empty.
    auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        // E0 followed by less than A0 is an overlong form; ED followed by A0 or more would be a
        // surrogate (ED A0 80 is U+D800).
        if (c == 0xE0 && b(1) < 0xA0) return 0;
        if (c == 0xED && b(1) >= 0xA0) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        // F0 followed by less than 90 is overlong, and F4 followed by 90 or more lies above
        // U+10FFFF.
        if (c == 0xF0 && b(1) < 0x90) return 0;
        if (c == 0xF4 && b(1) >= 0x90) return 0;
        return 4;
    }
    return 0;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        if (auto n = valid_sequence(bytes)) {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        } else {
            // Only one byte is skipped, so reading resumes at the next one and no valid character
            // is lost: E2 82 41 gives two U+FFFD and then "A".
            json::append_utf8(out, U'\uFFFD');
            bytes.remove_prefix(1);
        }
    }
    return out;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The result points into `text`, whose buffer must outlive it. For " a b\n" first is 1 and last is
// 3, giving the three characters "a b".
std::string_view trim_space(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    // from_chars takes no plus sign itself, so one is removed here and "++1" still fails, as does
    // "-1".
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12a" stops early and gives nothing, and
    // 18446744073709551616, one past the largest value, sets an error instead of wrapping.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace nuvrel_core::remotefs
