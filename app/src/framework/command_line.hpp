#pragma once
// The program's command line: what to do, read from the arguments as command-line programs
// read theirs (`--help` and `--version` answer on standard output and end the program; a
// wrong argument is reported with a pointer to `--help`).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace nuvrel_app_lib {

struct RunProgram {
    bool serve = false;
    std::uint16_t port = 0;  // 0: a free port of the system's choosing
};
struct ShowHelp {};
struct ShowVersion {};
struct BadCommandLine {
    std::string message;
};

using CommandLine = std::variant<RunProgram, ShowHelp, ShowVersion, BadCommandLine>;

// `args` without the program's name.
CommandLine parse_command_line(std::span<const std::string_view> args);

// The text `--help` prints.
std::string help_text();
// The line `--version` prints.
std::string version_text();

}  // namespace nuvrel_app_lib
