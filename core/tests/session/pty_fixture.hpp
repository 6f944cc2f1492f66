// Helpers that read a shell's output with a deadline.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "../support/eventually.hpp"
#include "../support/proc_file.hpp"
#include "session/local_pty.hpp"

namespace nuvrel_core::session::testing {

using nuvrel_test_support::eventually;

// Collects output from the pty's channel until `needle` appears (after `from`).
inline bool read_until(LocalPty& pty, std::string& seen, const std::string& needle,
                       std::size_t from = 0) {
    return eventually([&] {
        while (auto chunk = pty.output.try_receive())
            seen.append(chunk->begin(), chunk->end());
        return seen.find(needle, from) != std::string::npos;
    });
}

// State letter of a process from /proc, or none once it is gone.
inline std::optional<char> process_state(pid_t pid) {
    const auto stat = nuvrel_test_support::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    const std::string& text = *stat;
    auto rp = text.rfind(')');
    if (rp == std::string::npos || rp + 2 >= text.size()) return std::nullopt;
    return text[rp + 2];
}

// No entry at all: dead and reaped.
inline bool process_gone(pid_t pid) {
    return !process_state(pid);
}

// Not running any more; a zombie counts (a killed grandchild is reaped by init, not by us).
inline bool process_dead(pid_t pid) {
    auto s = process_state(pid);
    return !s || *s == 'Z' || *s == 'X';
}

}  // namespace nuvrel_core::session::testing
