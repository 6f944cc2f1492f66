#pragma once
// An Xvfb server of the test's own, so window counts do not depend on other tests.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class PrivateDisplay {
public:
    explicit PrivateDisplay(const std::string& geometry) {
        if (const char* old = getenv("DISPLAY")) saved_ = old;
        // Servers started side by side by parallel tests can lose a race for a display
        // number; a server that never lets a client in is replaced.
        // Each process tries its own range of display numbers; Xvfb's lock file decides.
        const int base = 200 + static_cast<int>(getpid() % 400) * 4;
        for (int attempt = 0; attempt < 40 && name_.empty(); ++attempt) {
            start(geometry, base + attempt);
            if (!name_.empty() && !wait_until_accepting()) stop_server();
        }
        if (!name_.empty()) setenv("DISPLAY", name_.c_str(), 1);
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
        if (saved_.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", saved_.c_str(), 1);
    }
    bool ok() const { return !name_.empty(); }

    // Starts an X client on this display; stopped with the display.
    void spawn(std::vector<const char*> argv) {
        argv.push_back(nullptr);
        pid_t child = 0;
        if (posix_spawnp(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()),
                         environ) == 0) {
            children_.push_back(child);
        }
    }

private:
    void start(const std::string& geometry, int number) {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::string fd = std::to_string(fds[1]);
        std::string screen = geometry + "x24";
        std::string display = ":" + std::to_string(number);
        std::vector<const char*> argv{"Xvfb",      display.c_str(), "-displayfd", fd.c_str(),
                                      "-noreset",  "-screen",       "0",          screen.c_str(),
                                      "-nolisten", "tcp",           nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv.data()),
                         environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char buffer[16] = {};
        ssize_t n = pid_ ? read(fds[0], buffer, sizeof buffer - 1) : 0;
        close(fds[0]);
        // Nothing announced: the number was taken and that server gave up.
        if (n > 0) {
            name_ = display;
        } else if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

    void stop_server() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
        name_.clear();
    }

    // The display number is announced a moment before every client is let in. The server that
    // answers must be ours: one of another test that is still shutting down can hold the
    // number's abstract socket, which clients try first, while ours got only the file socket.
    bool wait_until_accepting() {
        for (int i = 0; i < 250; ++i) {
            xcb_connection_t* probe = xcb_connect(name_.c_str(), nullptr);
            const bool up = !xcb_connection_has_error(probe);
            const pid_t peer = up ? peer_pid(xcb_get_file_descriptor(probe)) : 0;
            xcb_disconnect(probe);
            if (up) return peer == pid_;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    static pid_t peer_pid(int fd) {
        ucred cred{};
        socklen_t length = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return 0;
        return cred.pid;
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
