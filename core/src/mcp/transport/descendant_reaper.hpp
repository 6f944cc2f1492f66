// What a forked child becomes to run a program whose every descendant must end with it: a
// small reaper (PR_SET_CHILD_SUBREAPER) between the caller and the program. Daemons the program
// starts (setsid, double forks) are re-parented to the reaper instead of to init, so when the
// program ends, or when the caller closes the reaper's standard input (its time-out, or the
// caller's death), the reaper kills and reaps all of them, then exits with the program's status.
#pragma once

namespace nuvrel_core::mcp {

// Runs in the forked child, with its standard descriptors in place and every other descriptor
// close-on-exec: async-signal-safe calls only. Standard input is the caller's "end" pipe; the
// program gets /dev/null there instead. `status_fd` (close-on-exec) takes the errno of a failed
// start. Exits with the program's exit code, or 128 + the signal that ended it.
[[noreturn]] void run_under_reaper(const char* program, char* const argv[], char* const envp[],
                                   int status_fd);

}  // namespace nuvrel_core::mcp
