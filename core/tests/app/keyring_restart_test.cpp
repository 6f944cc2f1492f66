// The keyring daemon restarts while the program runs: a real gnome-keyring on a D-Bus session of
// this test's own (killing the one every other test shares would fail them meanwhile), killed
// and started again with the same password, as a desktop session does after a crash; or
// stopped (SIGSTOP), as a hung daemon that keeps its bus name but answers nothing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../test_services.hpp"
#include "app/secret_store.hpp"

extern char** environ;

namespace nuvrel_core::app {
namespace {

namespace fs = std::filesystem;

// Starts `argv` with our environment plus `extra`, its standard input fed `input` and closed,
// and `pass_fd` (when not -1) as its descriptor 3. The pid, or -1 when it could not start.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra,
            const std::string& input, int pass_fd = -1) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv(*e);
        if (!extra.count(kv.substr(0, kv.find('=')))) env_text.push_back(std::move(kv));
    }
    for (const auto& [name, value] : extra)
        env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& kv : env_text)
        envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (pid > 0 && !input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    return pid;
}

int wait_exit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A D-Bus session bus with no service files (nothing is started on demand) and a
// gnome-keyring-daemon on it, both in a folder of their own.
class PrivateKeyring {
public:
    PrivateKeyring() {
        char tmpl[] = "/tmp/nuvrel-keyring-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return;
        dir_ = tmpl;
        fs::create_directories(dir_ / "data");
        fs::create_directory(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all);
        std::ofstream(dir_ / "bus.conf")
            << "<busconfig><type>session</type><listen>unix:path=" << (dir_ / "bus").string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>";
        int printed[2];
        if (::pipe2(printed, O_CLOEXEC) != 0) return;
        bus_ = spawn({"dbus-daemon", "--nofork", "--config-file=" + (dir_ / "bus.conf").string(),
                      "--print-address=3"},
                     {}, {}, printed[1]);
        ::close(printed[1]);
        // The address is printed once the bus listens.
        char c = 0;
        std::string address;
        while (bus_ > 0 && ::read(printed[0], &c, 1) == 1 && c != '\n')
            address.push_back(c);
        ::close(printed[0]);
        if (address.empty()) return;
        // Before this process first reaches the session bus: its connection is made once.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        address_ = address;
    }
    ~PrivateKeyring() {
        kill_daemon();
        if (bus_ > 0) {
            ::kill(bus_, SIGTERM);
            wait_exit(bus_);
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Starts the daemon, unlocking (the first time: making) the login keyring, and waits until
    // it serves the Secret Service on the bus.
    bool start_daemon() {
        if (address_.empty()) return false;
        const std::map<std::string, std::string> env{{"HOME", dir_.string()},
                                                     {"XDG_DATA_HOME", (dir_ / "data").string()},
                                                     {"XDG_RUNTIME_DIR", (dir_ / "run").string()}};
        daemon_ =
            spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env,
                  "restart-test-password");
        if (daemon_ <= 0) return false;
        const pid_t waiter = spawn(
            {"gdbus", "wait", "--session", "--timeout", "30", "org.freedesktop.secrets"}, {}, {});
        return waiter > 0 && wait_exit(waiter) == 0;
    }
    // Hung: the bus still routes calls to it, and none is answered.
    void stop_daemon() const {
        if (daemon_ > 0) ::kill(daemon_, SIGSTOP);
    }
    // As a crash: no chance to leave the bus in order.
    void kill_daemon() {
        if (daemon_ <= 0) return;
        ::kill(daemon_, SIGKILL);
        wait_exit(daemon_);
        daemon_ = -1;
    }

private:
    fs::path dir_;
    std::string address_;
    pid_t bus_ = -1;
    pid_t daemon_ = -1;
};

TEST(KeyringRestart, StoresAndReadsAgainOnceTheDaemonIsBack) {
    PrivateKeyring keyring;
    NUVREL_NEED_SERVICE(keyring.start_daemon(), "dbus-daemon, gnome-keyring-daemon and gdbus");
    const SecretStore store(make_libsecret_backend());
    ASSERT_TRUE(store.store_secret("restart", SecretKind::Password, "before"));
    auto before = store.get_stored_secret("restart", SecretKind::Password);
    ASSERT_TRUE(before) << before.error();
    EXPECT_EQ(*before, std::optional<std::string>("before"));

    keyring.kill_daemon();
    // Nothing answers now; this also shows that the calls above went to the daemon just killed.
    auto down = store.get_stored_secret("restart", SecretKind::Password);
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().starts_with("자격증명 조회 실패: ")) << down.error();

    ASSERT_TRUE(keyring.start_daemon());
    auto stored = store.store_secret("restart", SecretKind::Password, "after");
    ASSERT_TRUE(stored) << stored.error();
    auto after = store.get_stored_secret("restart", SecretKind::Password);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(*after, std::optional<std::string>("after"));
    auto deleted = store.delete_stored_secrets("restart");
    EXPECT_TRUE(deleted) << deleted.error();
}

template <class R>
std::string error_of(const R& result) {
    return result ? std::string("(no failure)") : result.error();
}

TEST(KeyringHang, EveryOperationEndsByItsDeadlineAndSaysTheKeyringDidNotAnswer) {
    PrivateKeyring keyring;
    NUVREL_NEED_SERVICE(keyring.start_daemon(), "dbus-daemon, gnome-keyring-daemon and gdbus");
    const SecretStore store(make_libsecret_backend(std::chrono::seconds(1)));
    ASSERT_TRUE(store.store_secret("hang", SecretKind::Password, "before"));

    keyring.stop_daemon();
    // The bus's own timeout is 25 s; each operation, its retry included, ends after about one.
    const struct {
        const char* what;
        std::function<std::string()> run;
        const char* prefix;
    } cases[] = {
        {"get", [&] { return error_of(store.get_stored_secret("hang", SecretKind::Password)); },
         "자격증명 조회 실패: "},
        {"store", [&] { return error_of(store.store_secret("hang", SecretKind::Password, "x")); },
         "자격증명 저장 실패: "},
        {"delete",
         [&] { return error_of(store.delete_stored_secret("hang", SecretKind::Password)); },
         "자격증명 삭제 실패: "},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const std::string error = c.run();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << c.what;
        EXPECT_EQ(error, std::string(c.prefix) + "keyring이 1초 안에 응답하지 않았습니다")
            << c.what;
    }
}

}  // namespace
}  // namespace nuvrel_core::app
