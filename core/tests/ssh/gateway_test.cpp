// Sessions through gateways reach the target sshd, and a host that looks like an option
// never reaches a command line.
#include <filesystem>
#include <string>
#include <vector>

#include "ssh/connection.hpp"
#include "ssh_fixture.hpp"
#include "tcp_relay.hpp"

namespace nuvrel_core::ssh {
namespace {

using namespace testing;

class SshGatewayTest : public ::testing::Test {
protected:
    ConnectSettings settings() const {
        ConnectSettings s;
        s.known_hosts_dir = dir_.path();
        return s;
    }

    // Asks the shell which sshd port it was reached on (the last word of SSH_CONNECTION).
    static void expect_served_by(SshConnection& conn, runtime::Runtime& rt, std::uint16_t port) {
        ShellReader reader(conn.shell());
        auto wrote = rt.block_on(conn.write(bytes("echo \"at-${SSH_CONNECTION##* }-port\"\r")));
        ASSERT_TRUE(wrote) << wrote.error().display();
        EXPECT_TRUE(reader.wait_for("at-" + std::to_string(port) + "-port")) << reader.seen();
    }

    runtime::Runtime rt_{2};
    TempDir dir_;
};

TEST_F(SshGatewayTest, TcpProxyAndProxyJumpReachTheTarget) {
    NUVREL_REQUIRE_SSHD(server);
    {
        TcpRelay relay(server.port);
        auto made = rt_.block_on(SshConnection::connect_tcp_proxy(
            "127.0.0.1", relay.port(), "127.0.0.1", server.port, server.user,
            model::AuthMethod::with_password(server.password), 80, 24, settings()));
        ASSERT_TRUE(made) << made.error().display();
        expect_served_by(*made->connection, rt_, server.port);
        EXPECT_EQ(relay.accepted(), 1);
    }
    {
        // The gateway's terminal runs ssh to the target, where the user's key logs in.
        auto made = rt_.block_on(SshConnection::connect_proxy_jump(
            "127.0.0.1", server.gateway_port, server.user,
            model::AuthMethod::with_password(server.password), "127.0.0.1", server.port,
            server.user, 80, 24, settings()));
        ASSERT_TRUE(made) << made.error().display();
        expect_served_by(*made->connection, rt_, server.port);
    }
}

// Each is refused before the gateway is reached: an option, or words the gateway's login shell
// could read as code (fish and csh read a backslash in single quotes apart from sh).
TEST_F(SshGatewayTest, ATargetThatCouldBeReadAsCodeOrAnOptionRunsNothing) {
    NUVREL_REQUIRE_SSHD(server);
    const std::filesystem::path marker = dir_.path() / "ran";
    const std::string touch = "touch " + marker.string();
    struct Case {
        std::string username, host, reason;
    };
    const std::vector<Case> cases = {
        {server.user, "-oProxyCommand=" + touch, "'-'로 시작할 수 없습니다"},
        {"-oProxyCommand=" + touch, "127.0.0.1", "'-'로 시작할 수 없습니다"},
        {server.user, "h\\'; " + touch + " #", "영문자, 숫자"},
        {"u\\'; " + touch + " #", "127.0.0.1", "영문자, 숫자"},
        {server.user, "$(" + touch + ")", "영문자, 숫자"},
        {server.user, "h`" + touch + "`", "영문자, 숫자"},
        {server.user, "h\n" + touch, "영문자, 숫자"},
        {"", "127.0.0.1", "영문자, 숫자"},
    };
    for (const auto& c : cases) {
        auto jumped = rt_.block_on(
            SshConnection::connect_proxy_jump("127.0.0.1", server.gateway_port, server.user,
                                              model::AuthMethod::with_password(server.password),
                                              c.host, server.port, c.username, 80, 24, settings()));
        ASSERT_FALSE(jumped) << c.username << "@" << c.host;
        EXPECT_NE(jumped.error().display().find(c.reason), std::string::npos)
            << jumped.error().display();
    }
    const std::string option_host = cases.front().host;
    auto direct = rt_.block_on(SshConnection::connect(option_host, server.port, server.user,
                                                      model::AuthMethod::with_password("x"), 80, 24,
                                                      settings()));
    EXPECT_FALSE(direct);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(JumpCommand, NamesAndAddressesGoInAsTheyAre) {
    EXPECT_EQ(
        jump_command("deploy.bot_1", "build-07.example.com", 2222).value(),
        "ssh -o StrictHostKeyChecking=accept-new -p 2222 -- deploy.bot_1@build-07.example.com");
    EXPECT_EQ(jump_command("me", "fd00::1", 22).value(),
              "ssh -o StrictHostKeyChecking=accept-new -p 22 -- me@fd00::1");
}

}  // namespace
}  // namespace nuvrel_core::ssh
