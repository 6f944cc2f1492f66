#pragma once
// An Xvfb server of the test's own, so window counts do not depend on other tests.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

extern char** environ;

class PrivateDisplay {
public:
    explicit PrivateDisplay(const std::string& geometry) {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::string fd = std::to_string(fds[1]);
        std::string screen = geometry + "x24";
        std::vector<const char*> argv{"Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", screen.c_str(),
                                      "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char buffer[16] = {};
        ssize_t n = pid_ ? read(fds[0], buffer, sizeof buffer - 1) : 0;
        close(fds[0]);
        if (n > 0) name_ = ":" + std::string(buffer, buffer + n - (buffer[n - 1] == '\n' ? 1 : 0));
        if (const char* old = getenv("DISPLAY")) saved_ = old;
        if (!name_.empty()) setenv("DISPLAY", name_.c_str(), 1);
        wait_until_accepting();
    }
    ~PrivateDisplay() {
        for (pid_t child : children_) {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (saved_.empty()) unsetenv("DISPLAY"); else setenv("DISPLAY", saved_.c_str(), 1);
    }
    bool ok() const { return !name_.empty(); }

    // Starts an X client on this display; stopped with the display.
    void spawn(std::vector<const char*> argv) {
        argv.push_back(nullptr);
        pid_t child = 0;
        if (posix_spawnp(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ) == 0) {
            children_.push_back(child);
        }
    }

private:
    // The display number is announced a moment before every client is let in.
    void wait_until_accepting() {
        for (int i = 0; i < 1000 && !name_.empty(); ++i) {
            xcb_connection_t* probe = xcb_connect(name_.c_str(), nullptr);
            const bool up = !xcb_connection_has_error(probe);
            xcb_disconnect(probe);
            if (up) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    pid_t pid_ = 0;
    std::string name_;
    std::string saved_;
    std::vector<pid_t> children_;
};

// The test services' display when there is one (these tests count no windows), else a
// display of the process's own.
inline bool shared_or_private_display() {
    if (const char* display = getenv("DISPLAY"); display && *display) return true;
    static PrivateDisplay own("1280x900");
    return own.ok();
}
