#include "ssh/connection.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/callbacks.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "log/log.hpp"
#include "model/store.hpp"
#include "posix/poll_timeout.hpp"
#include "runtime/oneshot.hpp"
#include "ssh/exec.hpp"

namespace nuvrel_core::ssh {

namespace {

// AES-GCM first: OpenSSL runs it on the processor's AES instructions, the fastest cipher both ends
// share; the rest keep libssh's order.
constexpr const char* kCipherPreference =
    "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes256-ctr,"
    "aes192-ctr,aes128-ctr";

constexpr const char* kConnectionLog = "nuvrel_core::ssh::connection";

using Clock = std::chrono::steady_clock;

// Failures of our own TCP connection that mean the server is unreachable or refuses.
bool is_connect_failure(int err) {
    switch (err) {
        case ECONNREFUSED:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ETIMEDOUT:
        case ECONNRESET:
            return true;
        default:
            return false;
    }
}

// How the connection is found dead: a silent link is probed after 15 s, every 5 s, and given up
// after 9 probes without an answer; data the server does not acknowledge for 60 s ends it too.
// A link that drops for half a minute and comes back is still the same connection.
void keep_alive(int fd) {
    const int on = 1, idle = 15, interval = 5, probes = 9;
    const unsigned int unacknowledged_ms = 60'000;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged_ms, sizeof unacknowledged_ms);
}

// Connects a non-blocking, close-on-exec TCP socket before the deadline.
json::Result<int, SshError> tcp_connect(const ConnectPlan& plan, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(plan.connect_port);
    if (int rc = ::getaddrinfo(plan.connect_host.c_str(), port.c_str(), &hints, &found); rc != 0)
        return json::unexpected(SshError::connect_failed(plan.connect_failure));
    int last_error = ECONNREFUSED;
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          ai->ai_protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            rc = ::poll(&p, 1, posix::poll_timeout_ms(deadline));
            if (rc == 0) {
                ::close(fd);
                ::freeaddrinfo(found);
                return json::unexpected(SshError::timeout());
            }
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            rc = err == 0 ? 0 : -1;
            errno = err;
        }
        if (rc == 0) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            keep_alive(fd);
            ::freeaddrinfo(found);
            return fd;
        }
        last_error = errno;
        ::close(fd);
    }
    ::freeaddrinfo(found);
    if (is_connect_failure(last_error))
        return json::unexpected(SshError::connect_failed(plan.connect_failure));
    return json::unexpected(SshError::protocol(model::os_error_text(last_error)));
}

// Calls `op` until it stops answering SSH_AGAIN, polling the session in between.
// Authentication calls answer SSH_AUTH_AGAIN instead.
template <class Op>
int until_done(Driver& driver, Op op, std::optional<Clock::time_point> deadline = std::nullopt,
               int again = SSH_AGAIN) {
    for (;;) {
        int rc = op();
        if (rc != again) return rc;
        if (deadline && Clock::now() >= *deadline) return SSH_AGAIN;
        // Nobody waits for this connection any more.
        if (driver.stop_requested()) return SSH_ERROR;
        int wait = deadline ? std::min(posix::poll_timeout_ms(*deadline), 100) : 100;
        if (driver.poll_once(wait) == SSH_ERROR &&
            (ssh_get_status(driver.session()) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0)
            return SSH_ERROR;
    }
}

// The host-key algorithm of the key exchange (for an RSA key the signature it uses: rsa-sha2-512
// or rsa-sha2-256), which libssh reports only in its log of the exchange: while it lives, this
// thread's libssh log goes to it (libssh keeps the log callback and level per thread).
class NegotiatedHostKeyAlgorithm {
public:
    NegotiatedHostKeyAlgorithm()
        : level_(ssh_get_log_level()),
          callback_(ssh_get_log_callback()),
          userdata_(ssh_get_log_userdata()) {
        ssh_set_log_userdata(this);
        ssh_set_log_callback(&on_log);
        ssh_set_log_level(SSH_LOG_PACKET);
    }
    // libssh refuses a null callback: without an earlier one, ours stays and finds no object.
    ~NegotiatedHostKeyAlgorithm() {
        ssh_set_log_level(level_);
        ssh_set_log_userdata(userdata_);
        if (callback_ != nullptr) ssh_set_log_callback(callback_);
    }
    NegotiatedHostKeyAlgorithm(const NegotiatedHostKeyAlgorithm&) = delete;
    NegotiatedHostKeyAlgorithm& operator=(const NegotiatedHostKeyAlgorithm&) = delete;

    // Empty when the log did not name it.
    const std::string& name() const { return name_; }

private:
    // "...: Negotiated <kex>,<host key>,<cipher>,...".
    static void on_log(int, const char*, const char* message, void* self) {
        if (self == nullptr || message == nullptr) return;
        std::string_view text(message);
        constexpr std::string_view kMark = "Negotiated ";
        const auto at = text.find(kMark);
        if (at == std::string_view::npos) return;
        text.remove_prefix(at + kMark.size());
        const auto first = text.find(',');
        if (first == std::string_view::npos) return;
        text.remove_prefix(first + 1);
        static_cast<NegotiatedHostKeyAlgorithm*>(self)->name_ = text.substr(0, text.find(','));
    }

    int level_;
    ssh_logging_callback callback_;
    void* userdata_;
    std::string name_;
};

struct HostKey {
    std::string type;
    std::string base64;
};

// `algorithm`: the host-key algorithm of the exchange, recorded as the key's type; the blob's own
// type when it is not known.
std::optional<HostKey> server_host_key(ssh_session session, const std::string& algorithm) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK) return std::nullopt;
    HostKey out;
    out.type = algorithm.empty() ? ssh_key_type_to_char(ssh_key_type(key)) : algorithm;
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK && b64 != nullptr) {
        out.base64 = b64;
        ssh_string_free_char(b64);
    }
    ssh_key_free(key);
    if (out.base64.empty()) return std::nullopt;
    return out;
}

// Trust on first use against known_hosts.json. Nullopt means accepted.
std::optional<SshError> check_host_key(const ConnectPlan& plan, const ConnectSettings& settings,
                                       const HostKey& key, HostKeyCheck& outcome) {
    auto store = KnownHosts::load(settings.known_hosts_dir);
    outcome = store.verify(plan.key_host, plan.key_port, key.type, key.base64);
    const std::string fingerprint = sha256_fingerprint(key.base64);
    if (std::holds_alternative<host_key_check::Match>(outcome)) {
        NUVREL_LOG_DEBUG(kConnectionLog, "호스트 키 검증 완료", {"host", plan.key_host},
                         {"port", static_cast<std::uint64_t>(plan.key_port)});
        return std::nullopt;
    }
    if (std::holds_alternative<host_key_check::Unknown>(outcome)) {
        NUVREL_LOG_INFO(kConnectionLog, "새 호스트 키 저장 (TOFU)", {"host", plan.key_host},
                        {"port", static_cast<std::uint64_t>(plan.key_port)}, {"key_type", key.type},
                        {"fingerprint", fingerprint});
        store.insert(plan.key_host, plan.key_port, key.type, key.base64);
        if (auto saved = store.save(); !saved) {
            NUVREL_LOG_WARN(kConnectionLog,
                            fmt::format("known_hosts 저장 실패: {}", saved.error()));
        }
        return std::nullopt;
    }
    if (const auto* unreadable = std::get_if<host_key_check::Unreadable>(&outcome)) {
        NUVREL_LOG_ERROR(kConnectionLog, "known_hosts.json을 읽을 수 없어 연결을 거부합니다",
                         {"host", plan.key_host},
                         {"port", static_cast<std::uint64_t>(plan.key_port)},
                         {"problem", unreadable->problem});
        return SshError::known_hosts_unreadable(unreadable->problem);
    }
    const auto& mismatch = std::get<host_key_check::Mismatch>(outcome);
    NUVREL_LOG_ERROR(kConnectionLog, "호스트 키 불일치! MITM 공격 가능성", {"host", plan.key_host},
                     {"port", static_cast<std::uint64_t>(plan.key_port)},
                     {"stored", mismatch.stored_fingerprint},
                     {"received", mismatch.received_fingerprint});
    return SshError::host_key_mismatch(plan.key_host, plan.key_port, mismatch.stored_fingerprint,
                                       mismatch.received_fingerprint);
}

// The reader's error for a key file that did not load.
std::string key_load_text(const std::string& path, bool had_passphrase) {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return model::os_error_text(errno);
    return had_passphrase
               ? "개인 키를 풀 수 없습니다 (암호가 틀렸거나 지원하지 않는 형식입니다)"
               : "개인 키를 읽을 수 없습니다 (암호가 걸린 키인데 암호가 없거나, 지원하지 않는 "
                 "형식입니다)";
}

// Rounds of keyboard-interactive questions answered before the login is given up.
constexpr int kMaxInteractiveRounds = 8;

// The questions of one keyboard-interactive round, as the user is shown them.
AuthPrompt round_prompt(ssh_session session, int prompts) {
    AuthPrompt prompt;
    const char* name = ssh_userauth_kbdint_getname(session);
    const char* instruction = ssh_userauth_kbdint_getinstruction(session);
    prompt.name = name != nullptr ? name : "";
    prompt.instruction = instruction != nullptr ? instruction : "";
    for (int i = 0; i < prompts; ++i) {
        char echo = 0;
        const char* text = ssh_userauth_kbdint_getprompt(session, static_cast<unsigned>(i), &echo);
        prompt.prompts.push_back(AuthPromptLine{text != nullptr ? text : "", echo != 0});
    }
    return prompt;
}

// A password given through keyboard-interactive, as servers that take passwords only through
// PAM ask for it: the password answers the first round's one question asked without echo; a
// round without questions (a message) is answered empty. Every further question (a one-time
// code, or the password again after a wrong one) is the user's to answer through `ask`; without
// it, or when the user cancels, the login is refused (`cancelled` tells which).
int interactive_password(Driver& driver, const std::string& password, const AskUser& ask,
                         bool& cancelled) {
    ssh_session session = driver.session();
    bool answered = false;
    for (int round = 0; round < kMaxInteractiveRounds; ++round) {
        int rc = until_done(
            driver, [&] { return ssh_userauth_kbdint(session, nullptr, nullptr); }, std::nullopt,
            SSH_AUTH_AGAIN);
        if (rc != SSH_AUTH_INFO) return rc;
        const int prompts = ssh_userauth_kbdint_getnprompts(session);
        if (prompts == 0) continue;
        char echo = 1;
        (void)ssh_userauth_kbdint_getprompt(session, 0, &echo);
        if (!answered && prompts == 1 && echo == 0) {
            if (ssh_userauth_kbdint_setanswer(session, 0, password.c_str()) < 0)
                return SSH_AUTH_ERROR;
            answered = true;
            continue;
        }
        if (!ask) return SSH_AUTH_DENIED;
        auto answers = ask(round_prompt(session, prompts));
        if (!answers || answers->size() != static_cast<std::size_t>(prompts)) {
            cancelled = true;
            return SSH_AUTH_DENIED;
        }
        for (int i = 0; i < prompts; ++i) {
            if (ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(i),
                                              (*answers)[static_cast<std::size_t>(i)].c_str()) < 0)
                return SSH_AUTH_ERROR;
        }
    }
    return SSH_AUTH_DENIED;
}

// A password login: by "password", or by keyboard-interactive when the server offers that and
// not the other.
int password_login(Driver& driver, const std::string& password, const AskUser& ask,
                   bool& cancelled) {
    ssh_session session = driver.session();
    // "none" is how a client learns the methods the server offers (a server may let it in).
    int rc = until_done(
        driver, [&] { return ssh_userauth_none(session, nullptr); }, std::nullopt, SSH_AUTH_AGAIN);
    if (rc == SSH_AUTH_SUCCESS || rc == SSH_AUTH_ERROR) return rc;
    const int methods = ssh_userauth_list(session, nullptr);
    if ((methods & SSH_AUTH_METHOD_PASSWORD) == 0 && (methods & SSH_AUTH_METHOD_INTERACTIVE) != 0)
        return interactive_password(driver, password, ask, cancelled);
    return until_done(
        driver, [&] { return ssh_userauth_password(session, nullptr, password.c_str()); },
        std::nullopt, SSH_AUTH_AGAIN);
}

std::optional<SshError> authenticate(Driver& driver, const ConnectPlan& plan, const AskUser& ask) {
    ssh_session session = driver.session();
    const model::AuthMethod auth = prepare_auth(plan.auth);
    if (auth.kind == model::AuthMethod::Kind::Password) {
        bool cancelled = false;
        int rc = password_login(driver, auth.password, ask, cancelled);
        if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
        if (cancelled) return SshError::auth_cancelled();
        if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) return SshError::auth_failed();
        return SshError::protocol(library_error(session));
    }
    ssh_key key = nullptr;
    const char* passphrase = auth.passphrase ? auth.passphrase->c_str() : nullptr;
    if (ssh_pki_import_privkey_file(auth.path.c_str(), passphrase, nullptr, nullptr, &key) !=
            SSH_OK ||
        key == nullptr) {
        return SshError::key_load(
            fmt::format("{}: {}", auth.path, key_load_text(auth.path, passphrase != nullptr)));
    }
    int rc = until_done(
        driver, [&] { return ssh_userauth_publickey(session, nullptr, key); }, std::nullopt,
        SSH_AUTH_AGAIN);
    ssh_key_free(key);
    if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
        return SshError::key_auth_failed(
            plan.gateway_key_refusal
                ? fmt::format("게이트웨이 키 인증 실패: {}", auth.path)
                : fmt::format("키 파일 '{}' 인증이 서버에서 거부되었습니다", auth.path));
    }
    return SshError::protocol(library_error(session));
}

// Opens the terminal channel: PTY, then the shell or the jump command. A server that declines
// a request still gives a connection (it then shows what the server sends).
json::Result<ssh_channel, SshError> open_terminal(Driver& driver, const ConnectPlan& plan) {
    ssh_session session = driver.session();
    ssh_channel channel = ssh_channel_new(session);
    if (channel == nullptr) return json::unexpected(SshError::protocol(library_error(session)));
    auto failed = [&]() -> json::Result<ssh_channel, SshError> {
        auto error = SshError::protocol(library_error(session));
        ssh_channel_free(channel);
        return json::unexpected(std::move(error));
    };
    if (until_done(driver, [&] { return ssh_channel_open_session(channel); }) != SSH_OK)
        return failed();
    int rc = until_done(driver, [&] {
        return ssh_channel_request_pty_size(channel, "xterm-256color", static_cast<int>(plan.cols),
                                            static_cast<int>(plan.rows));
    });
    if (rc != SSH_OK && !ssh_is_connected(session)) return failed();
    rc = until_done(driver, [&] {
        return plan.exec ? ssh_channel_request_exec(channel, plan.exec->c_str())
                         : ssh_channel_request_shell(channel);
    });
    if (rc != SSH_OK && !ssh_is_connected(session)) return failed();
    return channel;
}

struct SetupOutcome {
    json::Result<HostKeyCheck, SshError> result = host_key_check::Match{};
    std::shared_ptr<ShellChannel> shell;
};

// The whole set-up, on the driver thread. True when the connection is ready.
bool set_up(Driver& driver, const ConnectPlan& plan, const ConnectSettings& settings,
            runtime::OneShot<SetupOutcome>::Sender& reply) {
    auto fail = [&](SshError error) {
        reply.send(SetupOutcome{json::unexpected(std::move(error)), nullptr});
        return false;
    };
    const auto deadline = Clock::now() + settings.timeout;
    auto fd = tcp_connect(plan, deadline);
    if (!fd) return fail(std::move(fd).error());
    driver.set_socket(*fd);

    ssh_session session = driver.session();
    bool no = false;
    socket_t socket = *fd;
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session, SSH_OPTIONS_FD, &socket);
    ssh_options_set(session, SSH_OPTIONS_HOST, plan.key_host.c_str());
    unsigned int port = plan.key_port;
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    if (!plan.username.empty()) ssh_options_set(session, SSH_OPTIONS_USER, plan.username.c_str());
    // Otherwise libssh reads OpenSSH's known_hosts files to order the host-key algorithms.
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, kCipherPreference);
    ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, kCipherPreference);

    std::string algorithm;
    int rc = SSH_ERROR;
    {
        NegotiatedHostKeyAlgorithm negotiated;
        rc = ssh_connect(session);
        if (rc == SSH_AGAIN) {
            if (!driver.attach_session()) return fail(SshError::protocol(library_error(session)));
            rc = until_done(
                driver, [&] { return ssh_connect(session); }, deadline);
        } else {
            driver.attach_session();
        }
        algorithm = negotiated.name();
    }
    if (rc == SSH_AGAIN) return fail(SshError::timeout());
    if (rc != SSH_OK) return fail(SshError::protocol(library_error(session)));

    auto key = server_host_key(session, algorithm);
    if (!key) return fail(SshError::protocol(library_error(session)));
    HostKeyCheck outcome = host_key_check::Match{};
    if (auto refused = check_host_key(plan, settings, *key, outcome)) return fail(*refused);

    if (auto refused = authenticate(driver, plan, settings.ask)) return fail(*refused);
    auto channel = open_terminal(driver, plan);
    if (!channel) return fail(std::move(channel).error());

    auto shell = std::make_shared<ShellChannel>(*channel, driver.weak_from_this());
    driver.add_task(shell);
    // Whoever asked for the connection may have given up meanwhile: then nobody would stop it.
    return reply.send(SetupOutcome{std::move(outcome), std::move(shell)});
}

}  // namespace

SshConnection::SshConnection(std::shared_ptr<Driver> driver, std::shared_ptr<ShellChannel> shell,
                             std::chrono::seconds remote_command_idle,
                             std::chrono::seconds link_check_limit)
    : driver_(std::move(driver)),
      shell_(std::move(shell)),
      remote_command_idle_(remote_command_idle),
      link_check_limit_(link_check_limit) {}

SshConnection::~SshConnection() {
    // The thread goes first: it is the only one that touches the channel and its callbacks.
    if (driver_) driver_->stop(true);
}

runtime::Task<ConnectResult> SshConnection::connect_plan(ConnectPlan plan,
                                                         ConnectSettings settings) {
    auto [tx, rx] = runtime::OneShot<SetupOutcome>::create();
    auto reply = std::make_shared<runtime::OneShot<SetupOutcome>::Sender>(std::move(tx));
    const auto idle = settings.remote_command_idle;
    const auto link_check = settings.link_check_limit;
    auto driver = Driver::start([plan = std::move(plan), settings = std::move(settings),
                                 reply](Driver& d) { return set_up(d, plan, settings, *reply); });
    // Until a connection owns it, this task does: a failure, or this task ending while it waits,
    // stops the thread.
    struct StopUnlessOwned {
        std::shared_ptr<Driver> driver;
        ~StopUnlessOwned() {
            if (driver) driver->request_stop(false);
        }
    } pending{driver};
    auto outcome = co_await rx.receive();
    if (!outcome) co_return json::unexpected(SshError::channel_closed());
    if (!outcome->result) {
        std::exchange(pending.driver, nullptr)->stop(false);  // set-up has ended: a short join
        co_return json::unexpected(std::move(outcome->result).error());
    }
    pending.driver.reset();
    Connected connected{std::unique_ptr<SshConnection>(
                            new SshConnection(driver, std::move(outcome->shell), idle, link_check)),
                        std::move(*outcome->result)};
    co_return connected;
}

runtime::Task<ConnectResult> SshConnection::connect(std::string host, std::uint16_t port,
                                                    std::string username, model::AuthMethod auth,
                                                    std::uint32_t cols, std::uint32_t rows,
                                                    ConnectSettings settings) {
    ConnectPlan plan;
    plan.connect_host = host;
    plan.connect_port = port;
    plan.connect_failure = fmt::format("{}:{}", host, port);
    plan.key_host = std::move(host);
    plan.key_port = port;
    plan.username = std::move(username);
    plan.auth = std::move(auth);
    plan.cols = cols;
    plan.rows = rows;
    auto task = connect_plan(std::move(plan), std::move(settings));
    co_return co_await std::move(task);
}

runtime::Task<ConnectResult> SshConnection::connect_tcp_proxy(
    std::string gateway_host, std::uint16_t gateway_port, std::string host, std::uint16_t port,
    std::string username, model::AuthMethod auth, std::uint32_t cols, std::uint32_t rows,
    ConnectSettings settings) {
    ConnectPlan plan;
    plan.connect_failure = fmt::format("게이트웨이 {}:{} 연결 실패", gateway_host, gateway_port);
    plan.connect_host = std::move(gateway_host);
    plan.connect_port = gateway_port;
    plan.key_host = std::move(host);
    plan.key_port = port;
    plan.username = std::move(username);
    plan.auth = std::move(auth);
    plan.cols = cols;
    plan.rows = rows;
    auto task = connect_plan(std::move(plan), std::move(settings));
    co_return co_await std::move(task);
}

runtime::Task<ConnectResult> SshConnection::connect_proxy_jump(
    std::string gateway_host, std::uint16_t gateway_port, std::string gateway_username,
    model::AuthMethod gateway_auth, std::string host, std::uint16_t port, std::string username,
    std::uint32_t cols, std::uint32_t rows, ConnectSettings settings) {
    auto command = jump_command(username, host, port);
    if (!command) co_return json::unexpected(SshError::protocol(command.error()));
    ConnectPlan plan;
    plan.connect_failure = fmt::format("게이트웨이 {}:{} 연결 실패", gateway_host, gateway_port);
    plan.connect_host = gateway_host;
    plan.connect_port = gateway_port;
    plan.key_host = std::move(gateway_host);
    plan.key_port = gateway_port;
    plan.username = std::move(gateway_username);
    plan.auth = std::move(gateway_auth);
    plan.gateway_key_refusal = true;
    plan.exec = std::move(*command);
    plan.cols = cols;
    plan.rows = rows;
    auto task = connect_plan(std::move(plan), std::move(settings));
    co_return co_await std::move(task);
}

namespace {

// Channel data on the shell channel: as much as the window takes, the rest after later polls.
class ShellWrite final : public DriverTask {
public:
    using Reply = runtime::OneShot<std::optional<std::string>>;
    ShellWrite(std::shared_ptr<ShellChannel> shell, std::vector<std::uint8_t> data,
               Reply::Sender reply)
        : shell_(std::move(shell)), data_(std::move(data)), reply_(std::move(reply)) {}

    bool step(Driver& driver) override {
        ssh_channel channel = shell_->channel();
        if (channel == nullptr || driver.connection_lost()) {
            reply_.send(std::string("channel closed"));
            return false;
        }
        while (offset_ < data_.size()) {
            int n = ssh_channel_write(channel, data_.data() + offset_,
                                      static_cast<std::uint32_t>(data_.size() - offset_));
            if (n < 0) {
                reply_.send(library_error(driver.session()));
                return false;
            }
            if (n == 0) return true;  // window full
            offset_ += static_cast<std::size_t>(n);
        }
        reply_.send(std::nullopt);
        return false;
    }
    void abandon(Driver&, const std::string& reason) override { reply_.send(reason); }

private:
    std::shared_ptr<ShellChannel> shell_;
    std::vector<std::uint8_t> data_;
    std::size_t offset_ = 0;
    Reply::Sender reply_;
};

}  // namespace

runtime::Task<json::Result<void, SshError>> SshConnection::write(std::vector<std::uint8_t> data) {
    auto [tx, rx] = ShellWrite::Reply::create();
    driver_->add_task(std::make_shared<ShellWrite>(shell_, std::move(data), std::move(tx)));
    auto outcome = co_await rx.receive();
    if (!outcome) co_return json::unexpected(SshError::protocol("SSH 세션이 종료되었습니다"));
    if (*outcome) co_return json::unexpected(SshError::protocol(**outcome));
    co_return json::Result<void, SshError>{};
}

runtime::Task<json::Result<void, SshError>> SshConnection::resize(std::uint32_t cols,
                                                                  std::uint32_t rows) {
    auto shell = shell_;
    auto change = [shell, cols, rows](ssh_session session) {
        if (shell->channel() == nullptr) return std::optional<std::string>("channel closed");
        int rc = ssh_channel_change_pty_size(shell->channel(), static_cast<int>(cols),
                                             static_cast<int>(rows));
        if (rc == SSH_ERROR) return std::optional<std::string>(library_error(session));
        return std::optional<std::string>();
    };
    auto call = driver_->call(std::move(change));
    auto done = co_await std::move(call);
    if (!done) co_return json::unexpected(SshError::protocol("SSH 세션이 종료되었습니다"));
    if (*done) co_return json::unexpected(SshError::protocol(**done));
    co_return json::Result<void, SshError>{};
}

void SshConnection::disconnect() {
    driver_->stop(true);
}

namespace {

// Letters, digits and . _ - : read as themselves by sh, bash, zsh, fish and csh alike, so the
// gateway's login shell (whatever it is) cannot read a name as code; quoting rules differ
// between those shells (fish and csh read a backslash inside single quotes apart).
bool is_plain_word(std::string_view word) {
    if (word.empty()) return false;
    return std::ranges::all_of(word, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' ||
               c == '-' || c == ':';
    });
}

}  // namespace

json::Result<std::string, std::string> jump_command(std::string_view username,
                                                    std::string_view host, std::uint16_t port) {
    if (username.starts_with('-') || host.starts_with('-') || host.empty()) {
        return json::unexpected(fmt::format(
            "점프 대상의 사용자 이름과 호스트는 '-'로 시작할 수 없습니다: {}@{}", username, host));
    }
    if (!is_plain_word(username) || !is_plain_word(host)) {
        return json::unexpected(fmt::format(
            "점프 대상의 사용자 이름과 호스트에는 영문자, 숫자, '.', '_', '-', ':'만 쓸 수 "
            "있습니다: {}@{}",
            username, host));
    }
    return fmt::format("ssh -o StrictHostKeyChecking=accept-new -p {} -- {}@{}", port, username,
                       host);
}

runtime::Task<ConnectResult> connect_ssh_for_request(
    const model::CreateSessionRequest& request, const std::optional<model::GatewayProfile>& gateway,
    const StoredSecretLookup& lookup, ConnectSettings settings) {
    if (!gateway) {
        auto task =
            SshConnection::connect(request.host, request.port, request.username, request.auth,
                                   request.cols, request.rows, std::move(settings));
        co_return co_await std::move(task);
    }
    if (gateway->connection_type == model::GatewayConnectionType::TcpProxy) {
        auto task = SshConnection::connect_tcp_proxy(
            gateway->host, gateway->port, request.host, request.port, request.username,
            request.auth, request.cols, request.rows, std::move(settings));
        co_return co_await std::move(task);
    }
    auto gateway_auth = resolve_gateway_auth(*gateway, lookup);
    auto task = SshConnection::connect_proxy_jump(
        gateway->host, gateway->port, gateway->username.value_or(""), std::move(gateway_auth),
        request.host, request.port, request.username, request.cols, request.rows,
        std::move(settings));
    co_return co_await std::move(task);
}

}  // namespace nuvrel_core::ssh
