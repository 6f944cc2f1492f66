#pragma once
// The real program on a display of its own, seen and driven as a user would: its top-level
// windows, pictures of the screen, and pointer and keyboard input through the X server's XTEST
// extension. The program runs with a home, XDG folders and a session bus of its own, so nothing
// it starts outlives its run or touches the real home. Tests and benchmarks share it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../core/tests/support/eventually.hpp"
#include "platform/png_encoder.hpp"
#include "platform/x11_capture.hpp"

namespace desktop_test {

using namespace nuvrel_app_lib::platform;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using nuvrel_test_support::eventually;
using nuvrel_test_support::eventually_value;
// How often a test looks at the screen while it waits: a picture of it costs.
inline constexpr milliseconds kLook{50};

struct TopLevel {
    std::uint32_t id = 0;
    std::string title;
    ScreenRect rect;
};

// The test's own X connection: the top-level windows of the program, pictures of the screen
// and pointer input through the XTEST extension, as a user's mouse would give it.
class Screen {
public:
    Screen() : conn_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(conn_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(conn_, &xcb_test_id);
        xtest_ = xtest && xtest->present;
    }
    ~Screen() { xcb_disconnect(conn_); }
    bool ok() const { return root_ != 0 && xtest_; }

    // Mapped top-level windows of the process `pid` with their titles (_NET_WM_NAME, else
    // WM_NAME) and root geometry, bottom-most first.
    std::vector<TopLevel> windows_of(pid_t pid) {
        std::vector<TopLevel> out;
        auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
        if (!tree) return out;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t w = children[i];
            auto* attrs = xcb_get_window_attributes_reply(
                conn_, xcb_get_window_attributes(conn_, w), nullptr);
            const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attrs);
            if (!viewable || cardinal(w, "_NET_WM_PID") != static_cast<std::uint32_t>(pid))
                continue;
            auto* geo = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr);
            if (!geo) continue;
            TopLevel t{w,
                       text(w, "_NET_WM_NAME", atom("UTF8_STRING")),
                       {geo->x, geo->y, geo->width, geo->height}};
            std::free(geo);
            if (t.title.empty()) t.title = text(w, "WM_NAME", XCB_ATOM_STRING);
            out.push_back(std::move(t));
        }
        std::free(tree);
        return out;
    }

    // The windows of the process `pid` that a window manager manages (_NET_CLIENT_LIST), each
    // with its place on the screen; the manager's frames around them are not counted.
    std::vector<TopLevel> clients_of(pid_t pid) {
        std::vector<TopLevel> out;
        auto* list = xcb_get_property_reply(
            conn_,
            xcb_get_property(conn_, 0, root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024),
            nullptr);
        if (!list) return out;
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list));
        const int count = list->format == 32 ? xcb_get_property_value_length(list) / 4 : 0;
        for (int i = 0; i < count; ++i) {
            const xcb_window_t w = ids[i];
            if (cardinal(w, "_NET_WM_PID") != static_cast<std::uint32_t>(pid)) continue;
            auto* geo = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr);
            auto* at = xcb_translate_coordinates_reply(
                conn_, xcb_translate_coordinates(conn_, w, root_, 0, 0), nullptr);
            if (geo && at)
                out.push_back({w,
                               text(w, "_NET_WM_NAME", atom("UTF8_STRING")),
                               {at->dst_x, at->dst_y, geo->width, geo->height}});
            std::free(geo);
            std::free(at);
        }
        std::free(list);
        return out;
    }
    // Whether the window's _NET_WM_STATE holds the state named (as a window manager sets it).
    bool has_state(std::uint32_t window, const char* state) {
        auto* r = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
            nullptr);
        bool found = false;
        if (r && r->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
            const xcb_atom_t wanted = atom(state);
            for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i)
                found = found || atoms[i] == wanted;
        }
        std::free(r);
        return found;
    }
    // The window that owns the selection named ("CLIPBOARD"), 0 when none does.
    std::uint32_t selection_owner(const char* selection) {
        auto* r = xcb_get_selection_owner_reply(
            conn_, xcb_get_selection_owner(conn_, atom(selection)), nullptr);
        const std::uint32_t owner = r ? r->owner : 0;
        std::free(r);
        return owner;
    }
    // From now on, what windows ask of a window manager (client messages to the root) is kept.
    void listen_to_root() {
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }
    struct RootMessage {
        std::uint32_t window;
        std::array<std::uint32_t, 5> data;
    };
    // The client messages of type `name` kept since listen_to_root(), oldest first.
    std::vector<RootMessage> root_messages(const char* name) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->format == 32) {
                    RootMessage kept{m->window, {}};
                    std::copy_n(m->data.data32, 5, kept.data.begin());
                    messages_.emplace_back(m->type, kept);
                }
            }
            std::free(e);
        }
        std::vector<RootMessage> out;
        const xcb_atom_t type = atom(name);
        for (const auto& [t, m] : messages_)
            if (t == type) out.push_back(m);
        return out;
    }
    std::uint32_t atom_of(const char* name) { return atom(name); }
    // Whether a window manager runs on the display (it names its check window on the root).
    bool managed() {
        auto* r = xcb_get_property_reply(
            conn_,
            xcb_get_property(conn_, 0, root_, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0,
                             1),
            nullptr);
        const bool set = r && xcb_get_property_value_length(r) == 4;
        std::free(r);
        return set;
    }

    void move(int x, int y) { fake(XCB_MOTION_NOTIFY, 0, x, y); }
    // Button 1 is the primary button, 3 the secondary one.
    void press(std::uint8_t button = 1) { fake(XCB_BUTTON_PRESS, button, 0, 0); }
    void release(std::uint8_t button = 1) { fake(XCB_BUTTON_RELEASE, button, 0, 0); }
    // No window has the keyboard focus, and none gains it when the pointer moves.
    void focus_nothing() {
        xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }
    void click(int x, int y, std::uint8_t button = 1) {
        move(x, y);
        pause(100);
        press(button);
        pause(60);
        release(button);
    }
    static void pause(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }
    // A key chord to the window with the keyboard focus: the keys (X keysyms) go down in order
    // and up in reverse. False when a keysym has no key on this keyboard.
    bool keys(const std::vector<std::uint32_t>& keysyms) {
        std::vector<std::uint8_t> codes;
        for (std::uint32_t sym : keysyms) {
            std::uint8_t code = keycode(sym);
            if (code == 0) return false;
            codes.push_back(code);
        }
        for (std::uint8_t code : codes)
            fake(XCB_KEY_PRESS, code, 0, 0);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            fake(XCB_KEY_RELEASE, *it, 0, 0);
        return true;
    }

    RgbaImage grab(const ScreenRect& rect) {
        RgbaImage image;
        std::string error;
        if (!capture_.capture_root(rect, image, error)) image = {};
        return image;
    }

private:
    std::uint8_t keycode(std::uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        const int first = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto* map = xcb_get_keyboard_mapping_reply(
            conn_,
            xcb_get_keyboard_mapping(conn_, setup->min_keycode, static_cast<std::uint8_t>(count)),
            nullptr);
        if (!map) return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        const int per = map->keysyms_per_keycode;
        std::uint8_t found = 0;
        for (int i = 0; i < count && !found; ++i)
            for (int j = 0; j < per; ++j)
                if (syms[i * per + j] == keysym) {
                    found = static_cast<std::uint8_t>(first + i);
                    break;
                }
        std::free(map);
        return found;
    }
    void fake(std::uint8_t type, std::uint8_t detail, int x, int y) {
        xcb_test_fake_input(conn_, type, detail, XCB_CURRENT_TIME, root_, static_cast<int16_t>(x),
                            static_cast<int16_t>(y), XCB_NONE);
        // A round trip, so the server has taken the event before the test goes on.
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
        return a;
    }
    std::string text(xcb_window_t w, const char* name, xcb_atom_t type) {
        auto* r = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, w, atom(name), type, 0, 1024), nullptr);
        std::string out;
        if (r && r->format == 8)
            out.assign(static_cast<const char*>(xcb_get_property_value(r)),
                       static_cast<std::size_t>(xcb_get_property_value_length(r)));
        std::free(r);
        return out;
    }
    std::uint32_t cardinal(xcb_window_t w, const char* name) {
        auto* r = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, w, atom(name), XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::uint32_t out = 0;
        if (r && r->format == 32 && xcb_get_property_value_length(r) == 4)
            out = *static_cast<const std::uint32_t*>(xcb_get_property_value(r));
        std::free(r);
        return out;
    }

    xcb_connection_t* conn_;
    xcb_window_t root_ = 0;
    bool xtest_ = false;
    X11Connection capture_;
    std::vector<std::pair<xcb_atom_t, RootMessage>> messages_;
};

inline ScreenRect offset(const ScreenRect& r, const TopLevel& w) {
    return {w.rect.x + r.x, w.rect.y + r.y, r.width, r.height};
}

// Pixels that differ noticeably (antialiased text may shift by a shade between frames).
inline double share_differing(const RgbaImage& a, const RgbaImage& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 1.0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            if (std::abs(a.pixels[i + c] - b.pixels[i + c]) > 24) {
                ++differing;
                break;
            }
        }
    }
    return static_cast<double>(differing) / static_cast<double>(a.pixels.size() / 4);
}

inline bool same_picture(const RgbaImage& a, const RgbaImage& b) {
    return share_differing(a, b) < 0.01;
}

// Pixels of the picture that stand out from its top left pixel, the background there.
inline double share_drawn(const RgbaImage& image) {
    if (image.pixels.empty()) return 0.0;
    RgbaImage flat = image;
    for (std::size_t i = 0; i < flat.pixels.size(); i += 4)
        std::copy_n(image.pixels.begin(), 4, flat.pixels.begin() + static_cast<long>(i));
    return share_differing(image, flat);
}

// Processes whose environment names `home` as HOME: everything the program started.
inline std::vector<pid_t> processes_with_home(const fs::path& home) {
    const std::string needle = "HOME=" + home.string();
    std::vector<pid_t> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(it->path() / "environ", std::ios::binary);
        std::string entry;
        while (std::getline(in, entry, '\0')) {
            if (entry == needle) {
                out.push_back(std::stoi(name));
                break;
            }
        }
    }
    return out;
}

// The child starts with every ending signal at its default action, as a user's shell starts a
// program, even when the test itself runs with some ignored (a shell's background job ignores
// SIGINT and SIGQUIT), so a test that ends the program by a signal sees it end.
inline pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env,
                   posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> args, envp;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (auto& e : env_copy)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, args[0], actions, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    return failed != 0 ? 0 : pid;
}

inline void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

// Lets a test read the program's descriptors in /proc, which the program keeps from other
// processes of its user unless this is set.
inline const std::string kInspectable = "NUVREL_ALLOW_CORE_DUMPS=1";

// The program with a home, XDG folders and a session bus of its own, so that nothing it
// starts (the web processes, shells, the accessibility bus the web view asks for) outlives
// the test or touches the real home.
class Program {
public:
    explicit Program(const fs::path& home, const std::vector<std::string>& extra_env = {})
        : home_(home) {
        for (const char* dir : {"data", "cache", "config", "run"})
            fs::create_directories(home / dir);
        fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            if (entry.starts_with("HOME=") || entry.starts_with("XDG_") ||
                entry.starts_with("DBUS_SESSION_BUS_ADDRESS="))
                continue;
            env_.emplace_back(entry);
        }
        env_.push_back("HOME=" + home.string());
        env_.push_back("XDG_DATA_HOME=" + (home / "data").string());
        env_.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
        env_.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        env_.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
        env_.push_back("NO_AT_BRIDGE=1");
        env_.insert(env_.end(), extra_env.begin(), extra_env.end());
        std::string bus = start_bus();
        if (bus.empty()) return;
        env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
        spawned_at_ = Clock::now();
        pid_ = spawn({std::string(NUVREL_BINARY_DIR "/app/nuvrel")}, env_);
    }
    ~Program() {
        stop(pid_);
        stop(bus_);
        // Whatever is still there after the bus went is a fault; it is stopped anyway so that
        // the test leaves nothing behind.
        if (!eventually([&] { return processes_with_home(home_).empty(); }, milliseconds(5000),
                        kLook)) {
            for (pid_t p : processes_with_home(home_))
                kill(p, SIGKILL);
        }
    }
    pid_t pid() const { return pid_; }
    Clock::time_point spawned_at() const { return spawned_at_; }
    // Sends `sig` and waits for the program to end; its wait status.
    int end_with(int sig) {
        int status = -1;
        if (pid_ > 0 && kill(pid_, sig) == 0) waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }
    // Ends the program as a user's logout would and reports whether all it started ended too.
    bool stop_and_check_nothing_is_left() {
        stop(pid_);
        stop(bus_);
        return eventually([&] { return processes_with_home(home_).empty(); }, milliseconds(5000),
                          kLook);
    }

private:
    std::string start_bus() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return {};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"},
                     env_, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string address;
        char c = 0;
        while (bus_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            address += c;
        close(fds[0]);
        return address;
    }

    fs::path home_;
    std::vector<std::string> env_;
    pid_t bus_ = 0;
    pid_t pid_ = 0;
    Clock::time_point spawned_at_;
};

inline std::string describe(const std::vector<TopLevel>& windows) {
    std::ostringstream out;
    for (const auto& w : windows)
        out << "\"" << w.title << "\" " << w.rect.width << "x" << w.rect.height << "+" << w.rect.x
            << "+" << w.rect.y << "; ";
    return out.str();
}

// The program's main window as a probe finds it: among the top-level windows, or among a window
// manager's clients.
using WindowProbe = std::function<std::optional<TopLevel>()>;

// The program's one main window (1200 px wide) once the page has drawn it: the sessions
// panel's buttons show. None after a minute.
inline std::optional<TopLevel> drawn_main_window(Screen& screen, const WindowProbe& probe) {
    return eventually_value(
        [&]() -> std::optional<TopLevel> {
            auto w = probe();
            if (!w || w->rect.width != 1200) return std::nullopt;
            if (share_drawn(screen.grab(offset({200, 44, 50, 18}, *w))) < 0.02) return std::nullopt;
            return w;
        },
        milliseconds(60000), milliseconds(200));
}

// The one top-level window of the process, as a display without a window manager shows it.
inline WindowProbe only_window_of(Screen& screen, pid_t pid) {
    return [&screen, pid]() -> std::optional<TopLevel> {
        auto list = screen.windows_of(pid);
        if (list.size() != 1) return std::nullopt;
        return list[0];
    };
}

inline std::optional<TopLevel> drawn_main_window(Screen& screen, pid_t pid) {
    return drawn_main_window(screen, only_window_of(screen, pid));
}

}  // namespace desktop_test
