// Runs a local program to its end for a tool call: no shell, both output pipes drained
// together, and nothing it started left behind, at its end or at the time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "json/result.hpp"

namespace nuvrel_core::mcp::builtin {

struct ChildRunRequest {
    std::string program;  // a bare name is looked up on PATH
    std::vector<std::string> args;
    std::chrono::milliseconds timeout{30'000};
    // Characters kept at each end of each stream.
    std::size_t keep = 1000;
};

struct ChildRunResult {
    bool timed_out = false;
    int exit_code = 0;        // the exit status, or 128 + the signal that ended the program
    std::string stdout_text;  // lossy UTF-8, head and tail only
    std::string stderr_text;
};

struct ChildRunError {
    enum class Kind { Start, Wait };
    Kind kind;
    std::string text;  // posix::errno_text: "{text} (os error {errno})"
};

// Blocking: run it on the blocking pool. The child starts as the stdio servers' children do
// (mcp/transport/child_process.hpp), with only its three standard descriptors and standard
// input at its end, under a reaper of its own: when it ends, or at the time-out, everything
// it started is killed and reaped, daemons that left its process group or session too.
json::Result<ChildRunResult, ChildRunError> run_child(const ChildRunRequest& request);

}  // namespace nuvrel_core::mcp::builtin
