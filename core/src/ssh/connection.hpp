// An authenticated SSH connection with its shell channel, owned by one driver thread.
//
//   auto made = co_await SshConnection::connect(target, auth, 80, 24);
//   if (!made) show(made.error().display());
//   if (std::holds_alternative<host_key_check::Unknown>(made->host_key)) ...first contact...
//   std::unique_ptr<SshConnection> conn = std::move(made->connection);
//
// The program opens the TCP socket itself and hands it to libssh; the deadline covers the TCP
// connection and the handshake up to the host-key check, which runs before any secret is sent.
// No ssh_config or OpenSSH known_hosts file changes what happens.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/result.hpp"
#include "model/gateway.hpp"
#include "model/paths.hpp"
#include "model/requests.hpp"
#include "runtime/task.hpp"
#include "ssh/auth.hpp"
#include "ssh/auth_prompt.hpp"
#include "ssh/driver.hpp"
#include "ssh/error.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/session_channels.hpp"
#include "ssh/shell_channel.hpp"

namespace nuvrel_core::ssh {

inline constexpr std::chrono::seconds kConnectTimeout{15};
// A remote command of file work (an exec channel) that answers nothing for this long is given up:
// a hung mount or a shell that never runs it must not leave the operation waiting for good.
inline constexpr std::chrono::seconds kRemoteCommandIdleLimit{30};
// A command that has answered and then stays silent for the idle limit may be held up by a link
// that dropped, not by itself: the connection is checked then, and found dead when the server
// answers the check for this long with nothing (the session then reconnects).
inline constexpr std::chrono::seconds kLinkCheckLimit{60};
// A check answered within this long says the link works now; the silent command then gets as
// long again to show it moves before it is given up.
inline constexpr std::chrono::milliseconds kLinkAnswerPrompt{2000};
// The session's status while its link is checked; "Running" follows once the server answers.
inline constexpr std::string_view kLinkCheckStatus = "연결 확인 중: 서버의 응답을 기다립니다";

// What connections need from outside; tests put in their own folder and deadlines.
struct ConnectSettings {
    std::filesystem::path known_hosts_dir = model::config_dir();
    std::chrono::milliseconds timeout = kConnectTimeout;
    std::chrono::seconds remote_command_idle = kRemoteCommandIdleLimit;
    std::chrono::seconds link_check_limit = kLinkCheckLimit;
    // Who answers the server's questions after the password; none: such a login is refused.
    AskUser ask;
};

// Remote port (bound on the server) to local port, shared with the forwarded-channel handling.
class ReverseForwards {
public:
    void insert(std::uint32_t remote_port, std::uint16_t local_port) {
        std::lock_guard lock(mutex_);
        map_[remote_port] = local_port;
    }
    void remove(std::uint32_t remote_port) {
        std::lock_guard lock(mutex_);
        map_.erase(remote_port);
    }
    std::optional<std::uint16_t> find(std::uint32_t remote_port) const {
        std::lock_guard lock(mutex_);
        auto it = map_.find(remote_port);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return map_.empty();
    }
    // True the first time only: whoever gets it starts taking the server's forwarded channels.
    bool begin_accepting() {
        std::lock_guard lock(mutex_);
        return !std::exchange(accepting_, true);
    }

    // Forward requests go to the server one at a time: the library keeps one pending reply per
    // session. True when the caller may send its request now.
    bool claim_request() {
        std::lock_guard lock(mutex_);
        return !std::exchange(requesting_, true);
    }
    // The request is answered or given up. `unanswered`: the server never answered, so no
    // later request can go (a late answer would be taken for the later request's).
    void release_request(bool unanswered) {
        std::lock_guard lock(mutex_);
        requesting_ = false;
        unanswered_ = unanswered_ || unanswered;
    }
    bool request_unanswered() const {
        std::lock_guard lock(mutex_);
        return unanswered_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::uint16_t> map_;
    bool accepting_ = false;
    bool requesting_ = false;
    bool unanswered_ = false;
};

// The checks of a connection's link under way, told to whoever shows the session (its status).
// begin/end on the driver thread; the report runs there too, outside the lock.
class LinkWatch {
public:
    using Report = std::function<void(bool checking)>;
    void set_report(Report report) {
        std::lock_guard lock(mutex_);
        report_ = std::move(report);
    }
    // A check starts; the first of several is reported.
    void begin() {
        Report report;
        {
            std::lock_guard lock(mutex_);
            if (checks_++ == 0) report = report_;
        }
        if (report) report(true);
    }
    // A check is answered (`alive`) or found the link dead. The end of the last answered one is
    // reported; a dead link is reported by the reconnection instead.
    void end(bool alive) {
        Report report;
        {
            std::lock_guard lock(mutex_);
            if (checks_ > 0) --checks_;
            if (!alive) dead_ = true;
            if (checks_ == 0 && !dead_) report = report_;
        }
        if (report) report(false);
    }

private:
    std::mutex mutex_;
    Report report_;
    int checks_ = 0;
    bool dead_ = false;
};

// Where the TCP connection goes, under which host and port the key is looked up, and what runs
// on the terminal channel.
struct ConnectPlan {
    std::string connect_host;
    std::uint16_t connect_port = 0;
    std::string key_host;
    std::uint16_t key_port = 0;
    std::string connect_failure;  // the ConnectFailed message
    std::string username;
    model::AuthMethod auth;            // as given; prepare_auth is applied here
    bool gateway_key_refusal = false;  // "게이트웨이 키 인증 실패: {}"
    std::optional<std::string> exec;   // instead of a shell
    std::uint32_t cols = 80;
    std::uint32_t rows = 24;
};

class SshConnection;

struct Connected {
    std::unique_ptr<SshConnection> connection;
    HostKeyCheck host_key;
};

using ConnectResult = json::Result<Connected, SshError>;

class SshConnection {
public:
    static runtime::Task<ConnectResult> connect(std::string host, std::uint16_t port,
                                                std::string username, model::AuthMethod auth,
                                                std::uint32_t cols, std::uint32_t rows,
                                                ConnectSettings settings = {});
    // Through a TCP proxy: the socket goes to the gateway, the SSH session is the target's.
    static runtime::Task<ConnectResult> connect_tcp_proxy(
        std::string gateway_host, std::uint16_t gateway_port, std::string host, std::uint16_t port,
        std::string username, model::AuthMethod auth, std::uint32_t cols, std::uint32_t rows,
        ConnectSettings settings = {});
    // Through a jump host: the SSH session is the gateway's; its terminal runs `ssh` to the
    // target, where the user completes the login.
    static runtime::Task<ConnectResult> connect_proxy_jump(
        std::string gateway_host, std::uint16_t gateway_port, std::string gateway_username,
        model::AuthMethod gateway_auth, std::string host, std::uint16_t port, std::string username,
        std::uint32_t cols, std::uint32_t rows, ConnectSettings settings = {});

    static runtime::Task<ConnectResult> connect_plan(ConnectPlan plan, ConnectSettings settings);

    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    const std::shared_ptr<Driver>& driver() const { return driver_; }
    ShellChannel& shell() { return *shell_; }
    // How long an exec channel may answer nothing before it is given up.
    std::chrono::seconds remote_command_idle() const { return remote_command_idle_; }
    // How long a check of the link may go unanswered before the connection counts as lost.
    std::chrono::seconds link_check_limit() const { return link_check_limit_; }
    const std::shared_ptr<LinkWatch>& link_watch() const { return link_watch_; }
    const std::shared_ptr<ReverseForwards>& reverse_forwards() const { return reverse_forwards_; }
    // The channels its exec work may open beside the shell (driver thread only).
    const std::shared_ptr<SessionChannels>& session_channels() const { return session_channels_; }

    // Sends the bytes as channel data on the shell channel (waiting for window space).
    runtime::Task<json::Result<void, SshError>> write(std::vector<std::uint8_t> data);
    // A window-change request on the shell channel; not clamped.
    runtime::Task<json::Result<void, SshError>> resize(std::uint32_t cols, std::uint32_t rows);
    // Sends the disconnect message (by application) and ends the connection.
    void disconnect();

private:
    SshConnection(std::shared_ptr<Driver> driver, std::shared_ptr<ShellChannel> shell,
                  std::chrono::seconds remote_command_idle, std::chrono::seconds link_check_limit);

    std::shared_ptr<Driver> driver_;
    std::shared_ptr<ShellChannel> shell_;
    std::chrono::seconds remote_command_idle_;
    std::chrono::seconds link_check_limit_;
    std::shared_ptr<LinkWatch> link_watch_ = std::make_shared<LinkWatch>();
    std::shared_ptr<ReverseForwards> reverse_forwards_ = std::make_shared<ReverseForwards>();
    std::shared_ptr<SessionChannels> session_channels_ = std::make_shared<SessionChannels>();
};

// The jump command typed at a proxy_jump gateway's shell; `--` ends the options. User and host go
// in bare, so one that begins with "-" or holds anything but letters, digits and . _ - : is
// refused with the reason.
json::Result<std::string, std::string> jump_command(std::string_view username,
                                                    std::string_view host, std::uint16_t port);

// The mode chosen by the request's gateway (none: direct).
runtime::Task<ConnectResult> connect_ssh_for_request(
    const model::CreateSessionRequest& request, const std::optional<model::GatewayProfile>& gateway,
    const StoredSecretLookup& lookup, ConnectSettings settings = {});

}  // namespace nuvrel_core::ssh
