// Remote commands on exec channels of an open SSH connection, each on its own channel beside the
// shell. Standard input can be streamed; standard output is collected up to a cap.
//
//   // Whole input at once:
//   auto r = co_await exec_collect(conn, "cat -- '/tmp/x'", {}, 1 << 20);
//   if (!r) ...r.error().display()...;          // SshError (channel refused, connection lost)
//   r->output, r->exit_code (nullopt: ended without a status), r->truncated (cap reached)
//
//   // Streamed input, e.g. an upload read from disk piece by piece:
//   auto input = std::make_shared<ExecInput>();
//   auto job = exec_with_input(conn, "cat > '/tmp/x'", input, 4096);   // start it ...
//   co_await input->write(chunk);   // ... waits while the channel's queue is full
//   input->finish();                // end of file on the channel
//   auto r = co_await std::move(job);
//
//   // Streamed both ways (a transfer): start it, feed or drain it, then take its end.
//   auto output = std::make_shared<ExecOutput>();
//   RunningExec running = start_exec(conn, "cat -- '/tmp/x'", nullptr, output);
//   while (auto bytes = co_await output->read()) ...;   // waits; nullopt at the end
//   auto r = co_await running.finish();                 // exit status, or the channel's error
//   (input->cancel() / output->cancel() close the channel early.)
//
// Quote every word from outside with shell_quote(). Output beyond the cap is not kept: the
// channel is closed and `truncated` is set. The start of standard error is kept for messages.
// A command that answers nothing for the connection's idle limit (remote_command_idle(): no
// byte from it, none taken by it, the channel not opened) is closed and ends with
// SshError::command_timeout; time spent waiting for this side (a full output buffer, input not
// yet written) does not count. A command that has answered is given that end only once a check
// of the link (a channel request that wants a reply) shows the link working while it stays
// silent; a check unanswered for link_check_limit() ends the whole connection with
// SshError::link_dead, as a lost one. Checks are told to the connection's link_watch().
// Nothing here logs command texts or data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"
#include "ssh/error.hpp"

namespace nuvrel_core::ssh {

class SshConnection;
class Driver;

using Bytes = std::vector<std::uint8_t>;

// The start of standard error kept for messages.
inline constexpr std::size_t kErrorOutputCap = 4096;

struct ExecResult {
    std::optional<std::uint32_t> exit_code;
    Bytes output;
    bool truncated = false;
    Bytes error_output;  // at most kErrorOutputCap bytes
};

// Standard input of a running exec channel: a bounded queue between a task and the driver.
class ExecInput {
public:
    explicit ExecInput(std::size_t capacity = 256 * 1024) : capacity_(capacity) {}

    // Queues `chunk`, waiting while the queue is full. False once the channel is gone.
    runtime::Task<bool> write(Bytes chunk);
    // End of file after what was queued.
    void finish();

    // --- driver side -----------------------------------------------------------------------
    void attach(std::weak_ptr<Driver> driver);
    // Bytes waiting to go out (valid until consume()), empty when none.
    std::span<const std::uint8_t> pending();
    void consume(std::size_t n);
    bool finished_and_empty();
    void close();  // the channel is gone: writers stop waiting
    bool cancelled();

    // The writer gives up: the channel is closed without end of file.
    void cancel();

private:
    std::size_t capacity_;
    std::mutex mutex_;
    std::deque<Bytes> chunks_;
    std::size_t offset_ = 0;  // into chunks_.front()
    std::size_t queued_ = 0;
    bool finished_ = false;
    bool closed_ = false;
    bool cancelled_ = false;
    std::weak_ptr<Driver> driver_;
    runtime::Notify room_;
};

// Standard output of a running exec channel handed over as it arrives: a bounded buffer between
// the driver and one reading task. While it is full the driver stops reading the channel, so the
// channel's window holds the remote command back.
class ExecOutput {
public:
    explicit ExecOutput(std::size_t capacity = 1024 * 1024) : capacity_(capacity) {}

    // Everything buffered so far (at least one byte), waiting while nothing is; nullopt once
    // the channel has ended and the buffer is empty.
    runtime::Task<std::optional<Bytes>> read();
    // The reader gives up: the channel is closed, nothing more is buffered.
    void cancel();

    // --- driver side -----------------------------------------------------------------------
    void attach(std::weak_ptr<Driver> driver);
    // False while the buffer is full (the reader wakes the driver when it takes it).
    bool has_room();
    void push(std::span<const std::uint8_t> bytes);
    void end();  // no more data
    bool cancelled();

private:
    std::size_t capacity_;
    std::mutex mutex_;
    Bytes buffer_;
    bool ended_ = false;
    bool cancelled_ = false;
    bool driver_waiting_ = false;
    std::weak_ptr<Driver> driver_;
    runtime::Notify data_;
};

using ExecOutcome = json::Result<ExecResult, SshError>;

// An exec channel handed to the driver, running while its input is fed and its output read.
class RunningExec {
public:
    explicit RunningExec(runtime::OneShot<ExecOutcome>::Receiver done) : done_(std::move(done)) {}
    // Waits for the channel's end: its exit status (output only when none was streamed).
    runtime::Task<ExecOutcome> finish();

private:
    runtime::OneShot<ExecOutcome>::Receiver done_;
};

// Starts `command` at once. `input` may be null (end of file at once); with `output` standard
// output is streamed there instead of collected up to `max_output`.
RunningExec start_exec(SshConnection& connection, std::string command,
                       std::shared_ptr<ExecInput> input, std::shared_ptr<ExecOutput> output,
                       std::size_t max_output = 0);

// Runs `command` with `input` on standard input (may be null: end of file at once).
runtime::Task<json::Result<ExecResult, SshError>> exec_with_input(SshConnection& connection,
                                                                  std::string command,
                                                                  std::shared_ptr<ExecInput> input,
                                                                  std::size_t max_output);

runtime::Task<json::Result<ExecResult, SshError>> exec_collect(SshConnection& connection,
                                                               std::string command,
                                                               Bytes stdin_data,
                                                               std::size_t max_output);

// One shell word: the text in single quotes, each "'" written as '\''.
std::string shell_quote(std::string_view word);

}  // namespace nuvrel_core::ssh
