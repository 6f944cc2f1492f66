/*
 * Turns the argument list into one CommandLine alternative in a single left-to-right pass, and
 * supplies the fixed help and version texts. Nothing here prints or exits; the caller acts on the
 * alternative it gets back. The first help, version or bad argument ends the pass, so whatever
 * follows it is not looked at.
 */
#include "framework/command_line.hpp"

#include <charconv>

#include "framework/app_context.hpp"

namespace nuvrel_app_lib {

namespace {

BadCommandLine bad(std::string message) {
    return BadCommandLine{std::move(message)};
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> args) {
    RunProgram run;
    bool port_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // Returns before the check after the loop, so `--port 80 --help` still shows the help.
        if (a == "--help" || a == "-h") return ShowHelp{};
        if (a == "--version") return ShowVersion{};
        if (a == "--serve") {
            run.serve = true;
            continue;
        }
        if (a != "--port" && !a.starts_with("--port=")) {
            return bad(a.starts_with('-') ? "unknown option `" + std::string(a) + "`"
                                          : "unexpected argument `" + std::string(a) + "`");
        }
        std::string_view value;
        if (a == "--port") {
            if (i + 1 >= args.size()) return bad("--port needs a number");
            // Steps over the value so the loop does not read it as an argument; `--port --serve`
            // therefore fails as a bad number.
            value = args[++i];
        } else {
            value = a.substr(7);
        }
        unsigned n = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The end check refuses trailing text such as `80x`. The range check must come before the
        // cast, which would turn 70000 into 4464.
        if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n > 65535)
            return bad("--port needs a number from 0 to 65535");
        run.port = static_cast<std::uint16_t>(n);
        port_given = true;
    }
    // Checked after the loop so the two options may come in either order; the flag tells an
    // explicit `--port 0` from the default.
    if (port_given && !run.serve) return bad("--port is only used with --serve");
    return run;
}

std::string help_text() {
    return "Usage: nuvrel [--serve [--port N]]\n"
           "A terminal for development work with AI agents: local shells and SSH sessions in\n"
           "tabs, port forwarding, remote files, and an MCP hub for agents.\n"
           "\n"
           "Without options it opens its window.\n"
           "\n"
           "  --serve       serve the same pages over HTTP on 127.0.0.1 only, for a browser\n"
           "                (the address to open, with this run's secret, is printed)\n"
           "  --port N      the port of --serve (0, the default, takes a free one)\n"
           "  -h, --help    show this help and exit\n"
           "  --version     show the version and exit\n"
           "\n"
           "Environment: NUVREL_LOG sets what is logged to standard error (for example\n"
           "`debug` or `nuvrel_core::session=debug`); NO_COLOR turns colours off.\n";
}

std::string version_text() {
    return "nuvrel " + std::string(nuvrel_core::kProgramVersion) + "\n";
}

}  // namespace nuvrel_app_lib
