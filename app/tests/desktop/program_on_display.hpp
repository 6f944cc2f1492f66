#pragma once
// The real program on a display of the test's own (program_screen.hpp), with what only tests
// need: pictures kept as artifacts, a home under the test's temporary folder, where the
// workbench puts its controls, and the fixture the window tests start from.
#include <gtest/gtest.h>

#include "private_display.hpp"
#include "program_screen.hpp"

namespace desktop_test {

inline fs::path artifacts_dir() {
    const char* named = std::getenv("NUVREL_ARTIFACTS");
    fs::path dir = named && *named ? fs::path(named)
                                   : fs::path(NUVREL_SOURCE_DIR) / "build/e2e-artifacts/desktop";
    fs::create_directories(dir);
    return dir;
}

inline void keep(const RgbaImage& image, const std::string& name) {
    PngOutcome png = encode_png(image);
    ASSERT_TRUE(png.ok()) << png.error;
    std::ofstream(artifacts_dir() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.bytes.data()),
               static_cast<std::streamsize>(png.bytes.size()));
}

// A home folder of the test's own for the program, empty.
inline fs::path fresh_home(const std::string& name) {
    fs::path home = fs::path(testing::TempDir()) / (name + "-" + std::to_string(getpid()));
    fs::remove_all(home);
    return home;
}

// Where the workbench puts things in its 1200 x 800 main window: a 36 px title bar, then the
// sessions panel (its "new local terminal" button) beside a 36 px tab bar and the terminal.
inline constexpr int kNewTerminalX = 217, kNewTerminalY = 53;
// The start of the terminal's first row, where the prompt begins. It stops short of the
// toasts at the window's top right (from x = 800 on), which say "opened" before the terminal
// shows.
inline constexpr ScreenRect kTerminalTop{272, 74, 480, 30};

// The picture of `rect` once it differs from `from` by more than `tolerance` and two grabs in a
// row agree within it; none after 20 s.
inline std::optional<RgbaImage> settled_from(Screen& screen, const ScreenRect& rect,
                                             const RgbaImage& from, double tolerance = 0.01) {
    RgbaImage last;
    const bool ok = eventually(
        [&] {
            RgbaImage now = screen.grab(rect);
            const bool done = share_differing(now, from) >= tolerance && !last.pixels.empty() &&
                              share_differing(now, last) < tolerance;
            last = std::move(now);
            return done;
        },
        milliseconds(20000), milliseconds(150));
    if (!ok) return std::nullopt;
    return last;
}

// The web processes WebKit started for the program's pages.
inline std::vector<pid_t> web_processes(const fs::path& home) {
    std::vector<pid_t> out;
    for (pid_t p : processes_with_home(home)) {
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("WebKitWebProces")) out.push_back(p);
    }
    return out;
}

// A test of the real program's window: a 1600 x 1000 display of its own with XTEST and an empty
// home named after the test. The test prepares the home, then start()s the program, which at the
// end is stopped and must leave nothing behind.
class ProgramWindowTest : public testing::Test {
protected:
    void SetUp() override {
        display_.emplace("1600x1000");
        ASSERT_TRUE(display_->ok());
        screen_.emplace();
        ASSERT_TRUE(screen_->ok()) << "the X server offers XTEST";
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        home_ = fresh_home(std::string("nuvrel-") + test->test_suite_name() + "-" + test->name());
        fs::create_directories(home_);
    }
    void TearDown() override {
        if (program_) {
            EXPECT_TRUE(program_->stop_and_check_nothing_is_left())
                << "processes left behind: " << processes_with_home(home_).size();
            program_.reset();
        }
        fs::remove_all(home_);
    }

    // Starts the program and waits for its main window, found by `probe` (by default the
    // program's one top-level window), to be drawn. Call with ASSERT_NO_FATAL_FAILURE.
    void start(const std::vector<std::string>& extra_env = {}, WindowProbe probe = {}) {
        program_.emplace(home_, extra_env);
        ASSERT_GT(program_->pid(), 0);
        if (!probe) probe = only_window_of(screen(), pid());
        auto shown = drawn_main_window(screen(), probe);
        ASSERT_TRUE(shown) << describe(screen().windows_of(pid()));
        main_ = *shown;
    }

    // Opens a local terminal with the sessions panel's button; false when its prompt did not show.
    bool open_terminal() {
        screen().click(main_.rect.x + kNewTerminalX, main_.rect.y + kNewTerminalY);
        return eventually(
            [&] { return share_drawn(screen().grab(offset(kTerminalTop, main_))) > 0.002; },
            milliseconds(20000), kLook);
    }

    PrivateDisplay& display() { return *display_; }
    Screen& screen() { return *screen_; }
    const fs::path& home() const { return home_; }
    Program& program() { return *program_; }
    pid_t pid() const { return program_ ? program_->pid() : 0; }
    // The main window as it was when the page was first drawn.
    const TopLevel& main_window() const { return main_; }

private:
    std::optional<PrivateDisplay> display_;
    std::optional<Screen> screen_;
    fs::path home_;
    std::optional<Program> program_;
    TopLevel main_;
};

}  // namespace desktop_test
