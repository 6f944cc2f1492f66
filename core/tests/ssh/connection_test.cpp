#include "ssh/connection.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <dirent.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fmt/format.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ssh/exec.hpp"
#include "ssh_fixture.hpp"
#include "tcp_relay.hpp"

namespace nuvrel_core::ssh {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class SshConnectionTest : public ::testing::Test {
protected:
    ConnectSettings settings() const {
        ConnectSettings s;
        s.known_hosts_dir = dir_.path();
        return s;
    }
    ConnectResult connect(const TestServer& server, model::AuthMethod auth,
                          std::optional<ConnectSettings> custom = std::nullopt,
                          std::uint16_t port = 0) {
        return rt_.block_on(SshConnection::connect("127.0.0.1", port ? port : server.port,
                                                   server.user, std::move(auth), 80, 24,
                                                   custom ? *custom : settings()));
    }

    runtime::Runtime rt_{2};
    TempDir dir_;
};

// Every way of logging in reaches a shell that runs what is typed, on OpenSSH and on the other
// servers: an sshd that takes passwords only through keyboard-interactive (as PAM asks),
// Dropbear and tinysshd.
TEST_F(SshConnectionTest, EachLoginReachesAShellThatEchoes) {
    NUVREL_REQUIRE_SSHD(server);
    NUVREL_REQUIRE_PORT(kbdint, "NUVREL_TEST_SSH_KBDINT_PORT");
    NUVREL_REQUIRE_PORT(dropbear, "NUVREL_TEST_DROPBEAR_PORT");
    NUVREL_REQUIRE_PORT(tinysshd, "NUVREL_TEST_TINYSSHD_PORT");
    struct Case {
        const char* name;
        model::AuthMethod auth;
        std::uint16_t port = 0;
    };
    const Case cases[] = {
        {"password", model::AuthMethod::with_password(server.password)},
        {"ed25519", model::AuthMethod::key_file(server.key)},
        {"encrypted ed25519", model::AuthMethod::key_file(server.encrypted_key, server.passphrase)},
        {"rsa", model::AuthMethod::key_file(server.rsa_key)},
        {"keyboard-interactive password", model::AuthMethod::with_password(server.password),
         kbdint},
        {"dropbear password", model::AuthMethod::with_password(server.password), dropbear},
        {"dropbear rsa", model::AuthMethod::key_file(server.rsa_key), dropbear},
        {"tinysshd ed25519", model::AuthMethod::key_file(server.key), tinysshd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = connect(server, c.auth, std::nullopt, c.port);
        ASSERT_TRUE(made) << made.error().display();
        auto& conn = *made->connection;
        ShellReader reader(conn.shell());
        auto wrote = rt_.block_on(conn.write(bytes("echo typed-$((6*7))\r")));
        ASSERT_TRUE(wrote) << wrote.error().display();
        EXPECT_TRUE(reader.wait_for("typed-42")) << reader.seen();
    }
}

// The code an authenticator app shows now for the key in hex (RFC 6238: HMAC-SHA1 over the
// 30-second step, six digits).
std::string totp_now(const std::string& key_hex) {
    std::vector<unsigned char> key;
    for (std::size_t i = 0; i + 1 < key_hex.size(); i += 2)
        key.push_back(static_cast<unsigned char>(std::stoi(key_hex.substr(i, 2), nullptr, 16)));
    auto step = static_cast<std::uint64_t>(std::time(nullptr) / 30);
    unsigned char counter[8];
    for (int i = 7; i >= 0; --i, step >>= 8)
        counter[i] = static_cast<unsigned char>(step & 0xff);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_size = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), counter, sizeof counter, mac,
         &mac_size);
    const int at = mac[mac_size - 1] & 0x0f;
    const std::uint32_t code = (static_cast<std::uint32_t>(mac[at] & 0x7f) << 24) |
                               (static_cast<std::uint32_t>(mac[at + 1]) << 16) |
                               (static_cast<std::uint32_t>(mac[at + 2]) << 8) | mac[at + 3];
    return fmt::format("{:06}", code % 1000000);
}

// PAM asks the password, then "Verification code: ": the password answers the first question
// and the code is asked of the user, who may also cancel; without anyone to ask the login is
// refused as before.
TEST_F(SshConnectionTest, QuestionsAfterThePasswordAreTheUsers) {
    NUVREL_REQUIRE_SSHD(server);
    NUVREL_REQUIRE_PORT(otp, "NUVREL_TEST_SSH_OTP_PORT");
    const char* key_hex = std::getenv("NUVREL_TEST_SSH_OTP_KEY_HEX");
    ASSERT_NE(key_hex, nullptr);
    std::vector<AuthPrompt> asked;
    auto with_ask = [&](bool answer) {
        auto s = settings();
        s.ask = [&, answer](const AuthPrompt& prompt) -> std::optional<std::vector<std::string>> {
            asked.push_back(prompt);
            if (!answer) return std::nullopt;
            return std::vector<std::string>{totp_now(key_hex)};
        };
        return s;
    };
    auto made =
        connect(server, model::AuthMethod::with_password(server.password), with_ask(true), otp);
    ASSERT_TRUE(made) << made.error().display();
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_EQ(asked[0].prompts.size(), 1u);
    EXPECT_EQ(asked[0].prompts[0].text, "Verification code: ");
    EXPECT_FALSE(asked[0].prompts[0].echo);
    ShellReader reader(made->connection->shell());
    ASSERT_TRUE(rt_.block_on(made->connection->write(bytes("echo otp-$((6*7))\r"))));
    EXPECT_TRUE(reader.wait_for("otp-42")) << reader.seen();

    asked.clear();
    auto cancelled =
        connect(server, model::AuthMethod::with_password(server.password), with_ask(false), otp);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), SshError::Kind::AuthCancelled);
    EXPECT_EQ(asked.size(), 1u);

    auto unasked =
        connect(server, model::AuthMethod::with_password(server.password), std::nullopt, otp);
    ASSERT_FALSE(unasked);
    EXPECT_EQ(unasked.error().kind(), SshError::Kind::AuthFailed);
}

TEST_F(SshConnectionTest, FailuresGiveTheirTexts) {
    NUVREL_REQUIRE_SSHD(server);
    NUVREL_REQUIRE_PORT(kbdint, "NUVREL_TEST_SSH_KBDINT_PORT");
    // A port that nothing listens on.
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::uint16_t closed_port = ntohs(addr.sin_port);
    ::close(probe);

    const std::string missing = dir_.path() / "no-such-key";
    struct Case {
        const char* name;
        model::AuthMethod auth;
        std::uint16_t port;
        std::string expected_prefix;
    };
    const Case cases[] = {
        {"wrong password", model::AuthMethod::with_password("not-" + server.password), 0,
         "인증 실패: 사용자 이름 또는 비밀번호가 올바르지 않습니다"},
        {"wrong keyboard-interactive password",
         model::AuthMethod::with_password("not-" + server.password), kbdint,
         "인증 실패: 사용자 이름 또는 비밀번호가 올바르지 않습니다"},
        {"missing key file", model::AuthMethod::key_file(missing), 0,
         "키 파일 로드 오류: " + missing + ": 파일이나 폴더가 없습니다 (os error 2)"},
        {"wrong passphrase", model::AuthMethod::key_file(server.encrypted_key, "wrong"), 0,
         "키 파일 로드 오류: " + server.encrypted_key +
             ": 개인 키를 풀 수 없습니다 (암호가 틀렸거나 지원하지 않는 형식입니다)"},
        {"no passphrase", model::AuthMethod::key_file(server.encrypted_key), 0,
         "키 파일 로드 오류: " + server.encrypted_key +
             ": 개인 키를 읽을 수 없습니다 (암호가 걸린 키인데 암호가 없거나, 지원하지 않는 "
             "형식입니다)"},
        {"closed port", model::AuthMethod::with_password("x"), closed_port,
         "서버에 연결할 수 없습니다: 127.0.0.1:" + std::to_string(closed_port)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = connect(server, c.auth, std::nullopt, c.port);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().display().rfind(c.expected_prefix, 0), 0u) << made.error().display();
    }
}

TEST_F(SshConnectionTest, SilentAcceptorTimesOutAtTheDeadline) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    // The kernel accepts the connection; nobody ever speaks on it.
    auto s = settings();
    s.timeout = 400ms;
    auto start = std::chrono::steady_clock::now();
    auto made = rt_.block_on(SshConnection::connect(
        "127.0.0.1", ntohs(addr.sin_port), "u", model::AuthMethod::with_password("p"), 80, 24, s));
    auto took = std::chrono::steady_clock::now() - start;
    ::close(listener);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().display(), "연결 시간 초과: 서버가 응답하지 않습니다");
    EXPECT_GE(took, 380ms);
    EXPECT_LT(took, 3s);
}

TEST_F(SshConnectionTest, FirstContactSavesTheKeyAndAChangedKeyIsRefused) {
    NUVREL_REQUIRE_SSHD(server);
    auto [type, blob] = public_key_words(server.host_key_pub);
    {
        auto made = connect(server, model::AuthMethod::with_password(server.password));
        ASSERT_TRUE(made) << made.error().display();
        auto* unknown = std::get_if<host_key_check::Unknown>(&made->host_key);
        ASSERT_NE(unknown, nullptr);
        EXPECT_EQ(unknown->key_type, "ssh-ed25519");
        // The same form the mismatch shows, and the one OpenSSH prints.
        EXPECT_EQ(unknown->fingerprint, openssh_fingerprint(server.host_key_pub));
        EXPECT_EQ(unknown->fingerprint, sha256_fingerprint(blob));
    }
    auto stored = KnownHosts::load(dir_.path());
    ASSERT_EQ(stored.hosts().size(), 1u);
    EXPECT_EQ(stored.hosts()[0],
              (model::KnownHostEntry{"127.0.0.1", server.port, "ssh-ed25519", blob}));
    {
        auto made = connect(server, model::AuthMethod::with_password(server.password));
        ASSERT_TRUE(made);
        EXPECT_TRUE(std::holds_alternative<host_key_check::Match>(made->host_key));
    }
    // The server now shows another key than the one trusted: refused before the login.
    auto [gw_type, gw_blob] = public_key_words(server.gateway_host_key_pub);
    KnownHosts other = KnownHosts::load(dir_.path());
    other.insert("127.0.0.1", server.port, "ssh-ed25519", gw_blob);
    ASSERT_TRUE(other.save());
    const std::string before = read_text(dir_.path() / "known_hosts.json");
    auto made = connect(server, model::AuthMethod::with_password(server.password));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().display(), "호스트 키 불일치 (127.0.0.1:" + std::to_string(server.port) +
                                          ") — 저장된 지문 [" + sha256_fingerprint(gw_blob) +
                                          "]과 서버 지문 [" + sha256_fingerprint(blob) +
                                          "]이 다릅니다. MITM 공격 가능성!");
    EXPECT_EQ(read_text(dir_.path() / "known_hosts.json"), before);
}

// A known_hosts.json with one element that is no entry: a server whose stored key differs is
// still refused as a mismatch, the host of the bad element is refused with what is wrong, and
// the file is not rewritten.
TEST_F(SshConnectionTest, AFileWithABadEntryNeverTrustsAChangedKey) {
    NUVREL_REQUIRE_SSHD(server);
    const std::string other = public_key_words(server.gateway_host_key_pub).second;
    const auto path = dir_.path() / "known_hosts.json";
    auto write = [&](const std::string& bad_host) {
        std::ofstream(path, std::ios::binary)
            << R"({"hosts": [{"host": ")" << bad_host
            << R"(", "port": 70000, "key_type": "ssh-ed25519", "key_base64": "AAAA"},)"
            << R"({"host": "127.0.0.1", "port": )" << server.port
            << R"(, "key_type": "ssh-ed25519", "key_base64": ")" << other << R"("}]})";
        return read_text(path);
    };
    std::string before = write("elsewhere");
    auto made = connect(server, model::AuthMethod::with_password(server.password));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), SshError::Kind::HostKeyMismatch) << made.error().display();
    EXPECT_EQ(read_text(path), before);

    before = write("127.0.0.1");
    made = connect(server, model::AuthMethod::with_password(server.password));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().display().rfind(
                  "known_hosts.json을 읽을 수 없습니다: " + path.string() + ": hosts[0]: ", 0),
              0u)
        << made.error().display();
    EXPECT_EQ(read_text(path), before);
}

// The RSA-only sshd: its key is recorded under the signature algorithm of the exchange, and an
// entry an older version recorded as "ssh-rsa" is the same key.
TEST_F(SshConnectionTest, RsaHostKeyIsStoredUnderItsSignatureAlgorithm) {
    NUVREL_REQUIRE_SSHD(server);
    const std::string blob = public_key_words(server.gateway_host_key_pub).second;
    for (int i = 0; i < 2; ++i) {
        auto made = connect(server, model::AuthMethod::key_file(server.key), std::nullopt,
                            server.gateway_port);
        ASSERT_TRUE(made) << made.error().display();
        if (i == 1) {
            EXPECT_TRUE(std::holds_alternative<host_key_check::Match>(made->host_key));
        }
    }
    auto stored = KnownHosts::load(dir_.path());
    ASSERT_EQ(stored.hosts().size(), 1u);
    EXPECT_EQ(stored.hosts()[0].key_type, "rsa-sha2-512");
    EXPECT_EQ(stored.hosts()[0].key_base64, blob);

    stored.insert("127.0.0.1", server.gateway_port, "ssh-rsa", blob);
    ASSERT_TRUE(stored.save());
    auto made =
        connect(server, model::AuthMethod::key_file(server.key), std::nullopt, server.gateway_port);
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_TRUE(std::holds_alternative<host_key_check::Match>(made->host_key));
}

TEST_F(SshConnectionTest, ShellExitCodeAndSignalEndTheChannel) {
    NUVREL_REQUIRE_SSHD(server);
    struct Case {
        const char* typed;
        std::int32_t code;
    };
    for (const Case& c : {Case{"exit 3\r", 3}, Case{"kill -KILL $$\r", -1}}) {
        SCOPED_TRACE(c.typed);
        auto made = connect(server, model::AuthMethod::key_file(server.key));
        ASSERT_TRUE(made);
        ShellReader reader(made->connection->shell());
        ASSERT_TRUE(rt_.block_on(made->connection->write(bytes(c.typed))));
        auto end = reader.wait_end();
        ASSERT_TRUE(end && *end);
        EXPECT_EQ(**end, c.code);
    }
}

TEST_F(SshConnectionTest, ExecChannelsCarryInputOutputAndStatus) {
    NUVREL_REQUIRE_SSHD(server);
    auto made = connect(server, model::AuthMethod::key_file(server.key));
    ASSERT_TRUE(made);
    auto& conn = *made->connection;

    // Binary input larger than the channel window comes back byte for byte.
    Bytes data(3 * 1024 * 1024 + 17);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 7));
    auto echoed = rt_.block_on(exec_collect(conn, "cat", data, data.size()));
    ASSERT_TRUE(echoed) << echoed.error().display();
    EXPECT_EQ(echoed->exit_code, 0u);
    EXPECT_FALSE(echoed->truncated);
    EXPECT_TRUE(echoed->output == data);

    auto failed = rt_.block_on(
        exec_collect(conn, "printf abc; echo first >&2; echo second >&2; exit 7", {}, 1024));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->exit_code, 7u);
    EXPECT_EQ(std::string(failed->output.begin(), failed->output.end()), "abc");
    EXPECT_EQ(std::string(failed->error_output.begin(), failed->error_output.end()),
              "first\nsecond\n");

    auto capped = rt_.block_on(exec_collect(conn, "head -c 100000 /dev/zero", {}, 1000));
    ASSERT_TRUE(capped);
    EXPECT_TRUE(capped->truncated);
    EXPECT_EQ(capped->output.size(), 1000u);

    // A quoted word reaches the command as one argument, whatever it holds.
    const std::string word = "a b'c$(touch /tmp/nuvrel-never)\"";
    auto quoted = rt_.block_on(exec_collect(conn, "printf %s " + shell_quote(word), {}, 1024));
    ASSERT_TRUE(quoted);
    EXPECT_EQ(std::string(quoted->output.begin(), quoted->output.end()), word);

    // The shell keeps working beside the exec channels.
    ShellReader reader(conn.shell());
    ASSERT_TRUE(rt_.block_on(conn.write(bytes("echo still-$((2+3))\r"))));
    EXPECT_TRUE(reader.wait_for("still-5"));
}

// A command that answers nothing for the connection's idle limit is given up, and the connection
// goes on.
TEST_F(SshConnectionTest, ASilentCommandEndsAtTheIdleLimit) {
    NUVREL_REQUIRE_SSHD(server);
    auto s = settings();
    s.remote_command_idle = 1s;
    auto made = connect(server, model::AuthMethod::key_file(server.key), s);
    ASSERT_TRUE(made);
    auto& conn = *made->connection;
    auto hung = rt_.block_on(exec_collect(conn, "exec sleep 60", {}, 1024));
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().display(), "원격 명령 시간 초과: 1초 동안 응답이 없어 중단했습니다");
    // Output now and then keeps a slow command alive past the limit.
    auto slow =
        rt_.block_on(exec_collect(conn, "for i in 1 2 3 4; do echo $i; sleep 0.5; done", {}, 1024));
    ASSERT_TRUE(slow) << slow.error().display();
    EXPECT_EQ(std::string(slow->output.begin(), slow->output.end()), "1\n2\n3\n4\n");
}

// What a connection's link checks told the session: true when one began, false when the
// server answered them all.
class LinkReports {
public:
    explicit LinkReports(SshConnection& conn) {
        conn.link_watch()->set_report([this](bool checking) {
            std::lock_guard lock(mutex_);
            seen_.push_back(checking);
        });
    }
    std::vector<bool> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    bool wait_for(std::vector<bool> expected, std::chrono::milliseconds limit = 30s) {
        return eventually([&] { return seen() == expected; }, limit);
    }

private:
    std::mutex mutex_;
    std::vector<bool> seen_;
};

// An upload and a download under way, fed and drained by the runtime, each 16 MiB.
struct RunningTransfers {
    static constexpr int kChunks = 160;
    static constexpr std::size_t kChunk = 100 * 1024;
    static constexpr std::size_t kTotal = kChunks * kChunk;

    RunningTransfers(runtime::Runtime& rt, SshConnection& conn) {
        upload_input = std::make_shared<ExecInput>(256 * 1024);
        // The command itself says how much it took, so a stall cannot hide lost bytes.
        upload.emplace(start_exec(conn, "wc -c", upload_input, nullptr, 64));
        auto download_output = std::make_shared<ExecOutput>(256 * 1024);
        download.emplace(start_exec(conn, fmt::format("head -c {} /dev/zero", kTotal), nullptr,
                                    download_output));
        auto feed = [](std::shared_ptr<ExecInput> input,
                       std::atomic<std::size_t>& sent) -> runtime::Task<void> {
            for (int i = 0; i < kChunks; ++i) {
                if (!co_await input->write(Bytes(kChunk, static_cast<std::uint8_t>(i)))) co_return;
                sent += kChunk;
            }
            input->finish();
        };
        auto drain = [](std::shared_ptr<ExecOutput> output, std::atomic<std::size_t>& got,
                        std::atomic<bool>& done) -> runtime::Task<void> {
            while (auto bytes = co_await output->read())
                got += bytes->size();
            done = true;
        };
        rt.spawn(feed(upload_input, sent));
        rt.spawn(drain(download_output, received, drained));
    }
    bool under_way() { return sent >= kTotal / 4 && received >= kTotal / 4; }

    std::shared_ptr<ExecInput> upload_input;
    std::optional<RunningExec> upload;
    std::optional<RunningExec> download;
    std::atomic<std::size_t> sent{0};
    std::atomic<std::size_t> received{0};
    // The download's output has been read to its end: a command can finish with its last
    // bytes still queued for the reader.
    std::atomic<bool> drained{false};
};

// A link that drops (a relay that stops passing bytes either way, for six times the idle limit)
// stalls transfers under way; the link is checked while they wait, and once it carries bytes
// again they finish whole. A command that answered and then goes silent on a working link is
// still given up at once after its check, not after the link-check limit.
TEST_F(SshConnectionTest, AnAnsweringCommandOutlivesALinkThatDrops) {
    NUVREL_REQUIRE_SSHD(server);
    TcpRelay relay(server.port);
    auto s = settings();
    s.remote_command_idle = 1s;
    s.link_check_limit = 60s;
    auto made = connect(server, model::AuthMethod::key_file(server.key), s, relay.port());
    ASSERT_TRUE(made) << made.error().display();
    auto& conn = *made->connection;
    LinkReports reports(conn);

    const auto quiet_began = std::chrono::steady_clock::now();
    auto quiet = rt_.block_on(exec_collect(conn, "echo start; exec sleep 120", {}, 1024));
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.error().display(), "원격 명령 시간 초과: 1초 동안 응답이 없어 중단했습니다");
    EXPECT_LT(std::chrono::steady_clock::now() - quiet_began, 30s) << "waited for the limit";
    EXPECT_EQ(reports.seen(), (std::vector<bool>{true, false}));

    RunningTransfers transfers(rt_, conn);
    ASSERT_TRUE(eventually([&] { return transfers.under_way(); }, 60s));
    relay.set_holding(true);
    // The session hears that the link is checked while the cut lasts.
    EXPECT_TRUE(reports.wait_for({true, false, true}));
    std::this_thread::sleep_for(6s);  // the cut itself, not a wait for something
    relay.set_holding(false);

    auto uploaded = rt_.block_on(transfers.upload->finish());
    ASSERT_TRUE(uploaded) << uploaded.error().display();
    EXPECT_EQ(std::string(uploaded->output.begin(), uploaded->output.end()),
              std::to_string(RunningTransfers::kTotal) + "\n");
    auto downloaded = rt_.block_on(transfers.download->finish());
    ASSERT_TRUE(downloaded) << downloaded.error().display();
    EXPECT_EQ(downloaded->exit_code, 0u);
    ASSERT_TRUE(eventually([&] { return transfers.drained.load(); }, 60s));
    EXPECT_EQ(transfers.received.load(), RunningTransfers::kTotal);
    EXPECT_TRUE(reports.wait_for({true, false, true, false}));
    // The connection goes on.
    auto after = rt_.block_on(exec_collect(conn, "echo after", {}, 64));
    ASSERT_TRUE(after) << after.error().display();
    EXPECT_EQ(std::string(after->output.begin(), after->output.end()), "after\n");
}

// Every server answers the check, so on a working link a command that answered and then went
// silent ends as silent, soon after its limit, never as a dead link: OpenSSH and Dropbear
// (tinysshd takes no channel besides the shell, so it runs no such command).
TEST_F(SshConnectionTest, EveryServerAnswersTheLinkCheck) {
    NUVREL_REQUIRE_SSHD(server);
    NUVREL_REQUIRE_PORT(dropbear, "NUVREL_TEST_DROPBEAR_PORT");
    const struct {
        const char* name;
        std::uint16_t port;
        std::string key;
    } cases[] = {{"openssh", server.port, server.key}, {"dropbear", dropbear, server.rsa_key}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = settings();
        s.remote_command_idle = 1s;
        s.link_check_limit = 60s;
        auto made = connect(server, model::AuthMethod::key_file(c.key), s, c.port);
        ASSERT_TRUE(made) << made.error().display();
        auto& conn = *made->connection;
        LinkReports reports(conn);
        auto quiet = rt_.block_on(exec_collect(conn, "echo start; exec sleep 120", {}, 1024));
        ASSERT_FALSE(quiet);
        EXPECT_EQ(quiet.error().display(),
                  "원격 명령 시간 초과: 1초 동안 응답이 없어 중단했습니다");
        EXPECT_EQ(reports.seen(), (std::vector<bool>{true, false}));
    }
}

// A link that stays down is found dead once a check goes unanswered for the link-check limit:
// the transfers end with that, and the whole connection counts as lost (its shell ends, so the
// session reconnects), with no "link works again" report.
TEST_F(SshConnectionTest, ALinkThatStaysDownEndsTheConnectionAfterTheCheckLimit) {
    NUVREL_REQUIRE_SSHD(server);
    TcpRelay relay(server.port);
    auto s = settings();
    s.remote_command_idle = 1s;
    s.link_check_limit = 3s;
    auto made = connect(server, model::AuthMethod::key_file(server.key), s, relay.port());
    ASSERT_TRUE(made) << made.error().display();
    auto& conn = *made->connection;
    LinkReports reports(conn);
    ShellReader shell(conn.shell());

    RunningTransfers transfers(rt_, conn);
    ASSERT_TRUE(eventually([&] { return transfers.under_way(); }, 60s));
    relay.set_holding(true);
    const std::string dead = "연결 끊김: 서버가 3초 동안 연결 확인에 답하지 않았습니다";
    for (auto* running : {&*transfers.upload, &*transfers.download}) {
        auto ended = rt_.block_on(running->finish());
        ASSERT_FALSE(ended);
        // The first to find the link dead says why; the other ends as the connection does.
        EXPECT_NE(ended.error().display().find(dead), std::string::npos) << ended.error().display();
    }
    EXPECT_TRUE(shell.wait_end().has_value()) << "the shell did not see the connection end";
    EXPECT_EQ(reports.seen(), (std::vector<bool>{true}));
    auto refused = rt_.block_on(exec_collect(conn, "echo never", {}, 64));
    EXPECT_FALSE(refused);
}

TEST_F(SshConnectionTest, StreamedInputWaitsForTheChannel) {
    NUVREL_REQUIRE_SSHD(server);
    auto made = connect(server, model::AuthMethod::key_file(server.key));
    ASSERT_TRUE(made);
    auto& conn = *made->connection;
    auto input = std::make_shared<ExecInput>(64 * 1024);
    auto job = [&]() -> runtime::Task<json::Result<ExecResult, SshError>> {
        auto run = exec_with_input(conn, "wc -c", input, 64);
        co_return co_await std::move(run);
    };
    auto feeder = [&]() -> runtime::Task<void> {
        for (int i = 0; i < 64; ++i) {
            Bytes chunk(100 * 1024, static_cast<std::uint8_t>(i));
            if (!co_await input->write(std::move(chunk))) co_return;
        }
        input->finish();
    };
    rt_.spawn(feeder());
    auto counted = rt_.block_on(job());
    ASSERT_TRUE(counted) << counted.error().display();
    EXPECT_EQ(std::string(counted->output.begin(), counted->output.end()), "6553600\n");
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

TEST_F(SshConnectionTest, EndedConnectionsLeaveNoDescriptor) {
    NUVREL_REQUIRE_SSHD(server);
    (void)connect(server, model::AuthMethod::key_file(server.key));  // warm-up
    const std::size_t before = open_descriptors();
    for (int i = 0; i < 3; ++i) {
        auto made = connect(server, model::AuthMethod::key_file(server.key));
        ASSERT_TRUE(made) << made.error().display();
        made->connection->disconnect();
        auto refused = connect(server, model::AuthMethod::key_file("/nonexistent/key"));
        ASSERT_FALSE(refused);
    }
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace nuvrel_core::ssh
