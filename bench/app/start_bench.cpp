// What a user waits for when the program starts, end to end with the real program file:
//   serve    exec until the address is printed ("nuvrel: serving http://...")
//   window   exec until the main window shows the page drawn (its bars over the background),
//            seen by grabbing the screen of DISPLAY over and over (e.g. the Xvfb of
//            scripts/with-test-services, where nothing else is on the screen)
// Each mode runs `runs` times (default 9), one after the other; the median, the spread and the
// machine's load are printed. Goal for serve: at most 0.2 s on an idle machine.
//
//   scripts/with-test-services build/ci/bench/app/bench_app_start build/ci/app/nuvrel [runs]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11_capture.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(30);

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard output
};

Child start(const std::string& program, std::vector<std::string> args) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    child.out = pipe_fds[0];
    return child;
}

void stop(Child& child) {
    if (child.pid > 0) {
        kill(child.pid, SIGTERM);
        waitpid(child.pid, nullptr, 0);
    }
    if (child.out >= 0) close(child.out);
    child = {};
}

// Seconds from exec until the child prints `marker`, or nothing by the deadline.
std::optional<double> until_printed(const std::string& program, const std::string& marker) {
    const auto t0 = Clock::now();
    Child child = start(program, {"--serve", "--port", "0"});
    std::string seen;
    std::optional<double> result;
    while (child.pid > 0 && Clock::now() - t0 < kDeadline) {
        pollfd p{child.out, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char buf[4096];
        ssize_t n = read(child.out, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        if (seen.find(marker) != std::string::npos) {
            result = std::chrono::duration<double>(Clock::now() - t0).count();
            break;
        }
    }
    stop(child);
    return result;
}

// The window is up with the page drawn: one of the page's dark backgrounds (the workbench's,
// or the terminal's that covers most of it once a shell is open) and, beside it, something
// else (the workbench's bars), on a screen that is black without windows.
bool page_drawn(nuvrel_app_lib::platform::X11Connection& x11) {
    std::vector<nuvrel_app_lib::platform::ScreenRect> monitors;
    std::string error;
    nuvrel_app_lib::platform::RgbaImage image;
    if (!x11.list_monitors(monitors, error) || monitors.empty() ||
        !x11.capture_root(monitors.front(), image, error))
        return false;
    bool background = false, drawn = false;
    for (int y = 0; y < image.height; y += 4) {
        for (int x = 0; x < image.width; x += 8) {
            const std::uint8_t* px =
                &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
            const std::array<int, 3> rgb{px[0], px[1], px[2]};
            if (rgb == std::array<int, 3>{11, 18, 32} || rgb == std::array<int, 3>{9, 17, 27})
                background = true;
            else if (rgb != std::array<int, 3>{0, 0, 0})
                drawn = true;
        }
    }
    return background && drawn;
}

// Seconds from exec until the page shows in the window, or nothing by the deadline.
std::optional<double> until_drawn(const std::string& program) {
    nuvrel_app_lib::platform::X11Connection x11;
    if (!x11.error().empty()) return std::nullopt;
    const auto t0 = Clock::now();
    Child child = start(program, {});
    std::optional<double> result;
    while (child.pid > 0 && Clock::now() - t0 < kDeadline) {
        if (page_drawn(x11)) {
            result = std::chrono::duration<double>(Clock::now() - t0).count();
            break;
        }
    }
    stop(child);
    // The next run starts on an empty screen.
    while (page_drawn(x11) && Clock::now() - t0 < 2 * kDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return result;
}

std::string load() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

void report(const char* what, std::vector<double> seconds, int runs) {
    std::sort(seconds.begin(), seconds.end());
    if (seconds.empty()) {
        std::printf("%-8s no run finished\n", what);
        return;
    }
    std::printf("%-8s median %.3f s  (min %.3f, max %.3f; %zu of %d runs)\n", what,
                seconds[seconds.size() / 2], seconds.front(), seconds.back(), seconds.size(), runs);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s path/to/nuvrel [runs]\n", argv[0]);
        return 2;
    }
    const std::string program = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    std::printf("load before: %s\n", load().c_str());
    std::vector<double> serve, window;
    for (int i = 0; i < runs; ++i) {
        if (auto s = until_printed(program, "nuvrel: serving http://")) serve.push_back(*s);
    }
    report("serve", serve, runs);
    if (getenv("DISPLAY")) {
        for (int i = 0; i < runs; ++i) {
            if (auto s = until_drawn(program)) window.push_back(*s);
        }
        report("window", window, runs);
    } else {
        std::printf("window   skipped: no DISPLAY\n");
    }
    std::printf("load after:  %s\n", load().c_str());
    return serve.size() == static_cast<std::size_t>(runs) ? 0 : 1;
}
