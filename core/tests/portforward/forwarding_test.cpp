// Local and remote forwards through the session actor of a real SSH session on the test sshd,
// with a loopback echo server as the target.
#include "portforward/forwarding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <random>

#include "../ssh/actor_run.hpp"
#include "../ssh/remote_home_lock.hpp"
#include "../ssh/ssh_fixture.hpp"
#include "../support/bus_events.hpp"
#include "echo_server.hpp"
#include "session/actor.hpp"
#include "ssh/forward_relay.hpp"
#include "ssh/transport.hpp"

namespace nuvrel_core::portforward {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using ssh::testing::eventually;
using ssh::testing::TempDir;

// The forward events published on the bus.
class ForwardEvents {
    // Everything but output, in order.
    struct Seen {
        std::vector<bus::CoreEvent> events;
        void take(const bus::CoreEvent& e) {
            if (!std::holds_alternative<bus::event::SessionOutput>(e)) events.push_back(e);
        }
    };

public:
    ForwardEvents(runtime::Runtime& rt, bus::EventBus& bus) : seen_(rt, bus) {}
    std::optional<bus::event::ForwardCreated> created(const std::string& id,
                                                      std::chrono::milliseconds limit = 10s) {
        return find<bus::event::ForwardCreated>(id, limit);
    }
    std::optional<bus::event::ForwardError> error(const std::string& id) {
        return find<bus::event::ForwardError>(id, 10s);
    }
    bool closed(const std::string& id, std::chrono::milliseconds limit = 10s) {
        return find<bus::event::ForwardClosed>(id, limit).has_value();
    }
    bool none_for(const std::string& id) {
        return seen_.with([&](Seen& s) {
            return std::none_of(s.events.begin(), s.events.end(), [&](const auto& e) {
                return std::visit(
                    [&](const auto& x) {
                        if constexpr (requires { x.forward_id; })
                            return x.forward_id == id;
                        else
                            return false;
                    },
                    e);
            });
        });
    }
    std::size_t errors_of(const std::string& id) {
        return seen_.with([&](Seen& s) {
            return static_cast<std::size_t>(
                std::count_if(s.events.begin(), s.events.end(), [&](const auto& e) {
                    auto* x = std::get_if<bus::event::ForwardError>(&e);
                    return x != nullptr && x->forward_id == id;
                }));
        });
    }
    std::vector<std::string> session_errors() {
        return seen_.with([](Seen& s) {
            std::vector<std::string> out;
            for (const auto& e : s.events)
                if (auto* err = std::get_if<bus::event::SessionError>(&e))
                    out.push_back(err->message);
            return out;
        });
    }

private:
    template <class E>
    std::optional<E> find(const std::string& id, std::chrono::milliseconds limit) {
        std::optional<E> found;
        eventually(
            [&] {
                return seen_.with([&](Seen& s) {
                    for (const auto& e : s.events) {
                        if (auto* x = std::get_if<E>(&e); x && x->forward_id == id) found = *x;
                    }
                    return found.has_value();
                });
            },
            limit);
        return found;
    }
    nuvrel_test_support::BusEvents<Seen> seen_;
};

std::vector<std::uint8_t> random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(size);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

// Sends `data` from a thread of its own while reading the echo, then half-closes; the echo as
// read to its end.
std::vector<std::uint8_t> round_trip(int fd, const std::vector<std::uint8_t>& data,
                                     bool* clean_end = nullptr) {
    std::thread writer([fd, &data] {
        testing::send_all(fd, data.data(), data.size());
        ::shutdown(fd, SHUT_WR);
    });
    auto echoed = testing::read_to_end(fd, clean_end);
    writer.join();
    return echoed;
}

// Nothing listens on the port at the loopback address of `family`.
bool refused(std::uint16_t port, int family = AF_INET) {
    int fd = testing::connect_loopback(port, family);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == ECONNREFUSED;
}

class ForwardingTest : public ::testing::Test {
protected:
    void start(const ssh::testing::TestServer& server, std::uint16_t port = 0) {
        ssh::ConnectSettings settings;
        settings.known_hosts_dir = dir_.path();
        auto made = rt_.block_on(
            ssh::SshConnection::connect("127.0.0.1", port ? port : server.port, server.user,
                                        model::AuthMethod::key_file(server.key), 80, 24, settings));
        ASSERT_TRUE(made) << made.error().display();
        session::LocalSessionWork local;
        auto work = std::make_shared<ssh::SshSessionWork>();
        install_forwarding(local, *work, forwards_);
        actor_.start(rt_, bus_, std::move(made->connection), work);
    }
    void TearDown() override { EXPECT_TRUE(actor_.close()); }
    void send(session::SessionCommand command) {
        ASSERT_TRUE(rt_.block_on(actor_.handle().send(std::move(command))));
    }
    // Starts a forward to the echo server; its bound local port.
    std::uint16_t forward(const std::string& id, std::uint16_t target, std::uint16_t port = 0) {
        send(session::command::StartForward{id, port, "127.0.0.1", target});
        auto created = events_.created(id);
        EXPECT_TRUE(created);
        return created ? created->local_port : 0;
    }

    runtime::Runtime rt_{2};
    TempDir dir_;
    bus::EventBus bus_;
    ForwardEvents events_{rt_, bus_};
    nuvrel_test_support::SessionEvents session_{rt_, bus_};
    std::shared_ptr<LiveForwards> forwards_ = std::make_shared<LiveForwards>();
    ssh::testing::ActorRun actor_;
    testing::EchoServer echo_;
};

TEST_F(ForwardingTest, TenMebibytesEachWayComeBackByteExact) {
    NUVREL_REQUIRE_SSHD(server);
    start(server);
    auto port = forward("f-big", echo_.port());
    ASSERT_NE(port, 0);
    auto created = events_.created("f-big");
    EXPECT_EQ(created->suggested_url, "http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(created->remote_port, echo_.port());

    int fd = testing::connect_loopback(port);
    ASSERT_GE(fd, 0);
    auto data = random_bytes(10 << 20, 1);
    bool clean = false;
    auto echoed = round_trip(fd, data, &clean);
    ::close(fd);
    EXPECT_TRUE(clean);
    ASSERT_EQ(echoed.size(), data.size());
    EXPECT_TRUE(echoed == data);
}

TEST_F(ForwardingTest, HalfClosedClientStillGetsTheWholeReply) {
    NUVREL_REQUIRE_SSHD(server);
    start(server);
    auto port = forward("f-half", echo_.port());
    int fd = testing::connect_loopback(port);
    ASSERT_GE(fd, 0);
    // The whole request goes out and the sending side is shut before a byte is read back.
    auto request = random_bytes(256 * 1024, 2);
    std::thread writer([&] {
        testing::send_all(fd, request.data(), request.size());
        ::shutdown(fd, SHUT_WR);
    });
    bool clean = false;
    auto reply = testing::read_to_end(fd, &clean);
    writer.join();
    ::close(fd);
    EXPECT_TRUE(clean);
    EXPECT_TRUE(reply == request);
}

TEST_F(ForwardingTest, SixtyFourConnectionsAtOnceAllComplete) {
    NUVREL_REQUIRE_SSHD(server);
    start(server);
    auto port = forward("f-many", echo_.port());
    std::vector<std::future<bool>> results;
    for (unsigned i = 0; i < 64; ++i) {
        results.push_back(std::async(std::launch::async, [port, i] {
            int fd = testing::connect_loopback(port);
            if (fd < 0) return false;
            auto data = random_bytes(64 * 1024 + i, 100 + i);
            auto echoed = round_trip(fd, data);
            ::close(fd);
            return echoed == data;
        }));
    }
    int ok = 0;
    for (auto& r : results)
        ok += r.get() ? 1 : 0;
    EXPECT_EQ(ok, 64);
}

TEST_F(ForwardingTest, BindFailureAndFixedPortAreReported) {
    NUVREL_REQUIRE_SSHD(server);
    start(server);
    // A port that is taken: the error, no listener, no "created".
    testing::EchoServer occupant;
    send(session::command::StartForward{"f-taken", occupant.port(), "127.0.0.1", echo_.port()});
    auto error = events_.error("f-taken");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error, "포트 바인딩 실패: 주소가 이미 사용 중입니다 (os error 98)");
    EXPECT_EQ(error->session_id, "s1");
    EXPECT_FALSE(events_.created("f-taken", 200ms));

    // Taken ports are passed over for the first later candidate that binds.
    testing::EchoServer second_occupant;
    std::uint16_t after_taken;
    {
        testing::EchoServer probe;
        after_taken = probe.port();
    }
    send(session::command::StartForward{"f-next",
                                        occupant.port(),
                                        "127.0.0.1",
                                        echo_.port(),
                                        {second_occupant.port(), after_taken}});
    auto next = events_.created("f-next");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->local_port, after_taken);
    EXPECT_EQ(next->suggested_url, "http://127.0.0.1:" + std::to_string(after_taken));
    // Every candidate taken: the error of the last one.
    send(session::command::StartForward{
        "f-none", occupant.port(), "127.0.0.1", echo_.port(), {second_occupant.port()}});
    auto none = events_.error("f-none");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->error, "포트 바인딩 실패: 주소가 이미 사용 중입니다 (os error 98)");

    // An explicit free port is bound as asked.
    std::uint16_t free_port;
    {
        testing::EchoServer probe;
        free_port = probe.port();
    }
    EXPECT_EQ(forward("f-fixed", echo_.port(), free_port), free_port);
}

TEST_F(ForwardingTest, ClosingStopsThePortButNotTheConnectionsItCarries) {
    NUVREL_REQUIRE_SSHD(server);
    start(server);
    auto port = forward("f-close", echo_.port());
    int live = testing::connect_loopback(port);
    ASSERT_GE(live, 0);
    std::uint8_t ping[] = {'p', 'i', 'n', 'g'};
    ASSERT_TRUE(testing::send_all(live, ping, sizeof ping));
    std::uint8_t back[4];
    ASSERT_EQ(::recv(live, back, sizeof back, MSG_WAITALL), 4);

    forwards_->stop("f-close");
    EXPECT_TRUE(events_.closed("f-close"));
    EXPECT_TRUE(eventually([&] { return refused(port); }, 5s));
    // The connection it carried goes on to its end, byte for byte.
    auto data = random_bytes(4 << 20, 9);
    bool clean = false;
    EXPECT_TRUE(round_trip(live, data, &clean) == data);
    EXPECT_TRUE(clean);
    ::close(live);

    // A forward closed before the actor came to it never opens its port.
    forwards_->stop("f-early");
    send(session::command::StartForward{"f-early", 0, "127.0.0.1", echo_.port()});
    EXPECT_TRUE(events_.closed("f-early"));
    EXPECT_FALSE(events_.created("f-early", 200ms));
}

TEST_F(ForwardingTest, RefusedChannelClosesOnlyThatConnection) {
    NUVREL_REQUIRE_SSHD(server);
    start(server);
    std::uint16_t dead_target;
    {
        testing::EchoServer gone;
        dead_target = gone.port();
    }
    auto port = forward("f-dead", dead_target);
    for (int i = 0; i < 2; ++i) {
        int fd = testing::connect_loopback(port);
        ASSERT_GE(fd, 0);
        bool clean = false;
        auto got = testing::read_to_end(fd, &clean);
        ::close(fd);
        EXPECT_TRUE(got.empty());
    }
    // The listener and the session go on.
    auto good = forward("f-good", echo_.port());
    int fd = testing::connect_loopback(good);
    ASSERT_GE(fd, 0);
    auto data = random_bytes(1000, 3);
    EXPECT_TRUE(round_trip(fd, data) == data);
    ::close(fd);
}

// A server that forwards nothing (AllowTcpForwarding no), or not to this target (PermitOpen):
// the first connection it refuses marks the forward with the server's reason, once; the
// listener stays for whatever the server may allow later.
TEST_F(ForwardingTest, ForwardTheServerRefusesIsMarkedOnce) {
    NUVREL_REQUIRE_SSHD(server);
    NUVREL_REQUIRE_PORT(no_forward, "NUVREL_TEST_SSH_NO_FORWARD_PORT");
    NUVREL_REQUIRE_PORT(permit_open, "NUVREL_TEST_SSH_PERMIT_OPEN_PORT");
    for (std::uint16_t sshd_port : {no_forward, permit_open}) {
        SCOPED_TRACE(sshd_port);
        start(server, sshd_port);
        const std::string id = "f-refused-" + std::to_string(sshd_port);
        auto port = forward(id, echo_.port());
        ASSERT_NE(port, 0);
        for (int i = 0; i < 3; ++i) {
            int fd = testing::connect_loopback(port);
            ASSERT_GE(fd, 0) << "the listener stays";
            EXPECT_TRUE(testing::read_to_end(fd).empty());
            ::close(fd);
            if (i == 0) {
                auto error = events_.error(id);
                ASSERT_TRUE(error);
                EXPECT_TRUE(error->error.starts_with("서버가 이 포워딩을 거부했습니다: "))
                    << error->error;
                EXPECT_EQ(error->session_id, "s1");
            }
        }
        EXPECT_EQ(events_.errors_of(id), 1u);
        EXPECT_TRUE(actor_.close());
    }
}

TEST_F(ForwardingTest, ForwardsAndTheirConnectionsEndWithTheirSession) {
    NUVREL_REQUIRE_SSHD(server);
    start(server);
    auto port = forward("f-session", echo_.port());
    int live = testing::connect_loopback(port);
    ASSERT_GE(live, 0);
    std::uint8_t ping[] = {'p', 'i', 'n', 'g'};
    ASSERT_TRUE(testing::send_all(live, ping, sizeof ping));
    std::uint8_t back[4];
    ASSERT_EQ(::recv(live, back, sizeof back, MSG_WAITALL), 4);
    send(session::command::Close{});
    EXPECT_TRUE(eventually([&] { return actor_.ended(); }, 10s));
    EXPECT_TRUE(events_.closed("f-session"));
    EXPECT_TRUE(eventually([&] { return refused(port); }, 5s));
    // The connection it carried ends with the session.
    bool clean = false;
    testing::read_to_end(live, &clean);
    EXPECT_TRUE(clean);
    ::close(live);
}

TEST_F(ForwardingTest, ReverseForwardReachesTheLocalStubUntilCancelled) {
    NUVREL_REQUIRE_SSHD(server);
    // The forward writes the agent bridge's files into the test user's home.
    nuvrel_core::testing::RemoteHomeLock home_lock;
    start(server);
    auto bound = rt_.block_on(reverse_forward(actor_.handle(), 0, echo_.port(), std::nullopt));
    ASSERT_TRUE(bound) << bound.error();
    ASSERT_GT(*bound, 0u);
    auto remote = static_cast<std::uint16_t>(*bound);

    // The server is this machine: a connection to its port on 127.0.0.1 comes back to the echo
    // stub. Only there: ::1 is left to whoever holds it.
    EXPECT_TRUE(refused(remote, AF_INET6));
    int fd = testing::connect_loopback(remote);
    ASSERT_GE(fd, 0);
    auto data = random_bytes(300 * 1024, 4);
    bool clean = false;
    EXPECT_TRUE(round_trip(fd, data, &clean) == data);
    EXPECT_TRUE(clean);
    ::close(fd);

    ASSERT_TRUE(rt_.block_on(cancel_reverse_forward(actor_.handle(), remote)));
    EXPECT_TRUE(eventually([&] { return refused(remote); }, 5s));
    EXPECT_TRUE(events_.session_errors().empty());
}

// A local server that takes each connection, notes where it came from and closes it at once,
// as the relay does with a half-sent request past its bounds or its header time.
class ClosingServer {
public:
    ClosingServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = testing::loopback(0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 256);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                sockaddr_in from{};
                socklen_t from_len = sizeof from;
                int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&from), &from_len,
                                   SOCK_CLOEXEC);
                if (fd < 0) return;
                ::close(fd);
                std::lock_guard lock(mutex_);
                peers_.push_back(ntohl(from.sin_addr.s_addr));
            }
        });
    }
    ~ClosingServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    std::vector<std::uint32_t> peers() {
        std::lock_guard lock(mutex_);
        return peers_;
    }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::uint32_t> peers_;
};

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Someone on the host holds many connections to the forwarded port, each half-sent, and the
// local server has closed its end of every one: this program keeps a descriptor for no more
// than the bound of them, and the local server sees them all come from one address of this
// SSH connection's own, not from 127.0.0.1 with this machine's clients.
TEST_F(ForwardingTest, ReverseForwardKeepsFewConnectionsTheLocalServerClosed) {
    NUVREL_REQUIRE_SSHD(server);
    nuvrel_core::testing::RemoteHomeLock home_lock;
    ClosingServer local;
    start(server);
    auto bound = rt_.block_on(reverse_forward(actor_.handle(), 0, local.port(), std::nullopt));
    ASSERT_TRUE(bound) << bound.error();
    const auto remote = static_cast<std::uint16_t>(*bound);

    constexpr std::size_t kHeld = 100;
    const std::size_t before = open_descriptors();
    std::vector<int> held;
    for (std::size_t i = 0; i < kHeld; ++i) {
        int fd = testing::connect_loopback(remote);
        ASSERT_GE(fd, 0);
        const std::string half = "POST /mcp HTTP/1.1\r\nHo";
        ASSERT_TRUE(
            testing::send_all(fd, reinterpret_cast<const std::uint8_t*>(half.data()), half.size()));
        held.push_back(fd);
    }
    EXPECT_TRUE(eventually([&] { return local.peers().size() == kHeld; }, 20s))
        << local.peers().size();
    // The held sockets themselves, and a relay for at most the bound of them.
    const std::size_t most = before + kHeld + ssh::ClosedLocalEnds::kBound;
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= most; }, 20s))
        << open_descriptors() << " open, at most " << most;

    const auto peers = local.peers();
    ASSERT_FALSE(peers.empty());
    EXPECT_EQ(peers.front() >> 22, (127u << 2) | 1u) << "not in 127.64.0.0/10";
    EXPECT_TRUE(std::all_of(peers.begin(), peers.end(),
                            [&](std::uint32_t peer) { return peer == peers.front(); }));
    for (int fd : held)
        ::close(fd);
    ASSERT_TRUE(rt_.block_on(cancel_reverse_forward(actor_.handle(), remote)));
}

// A refused forward fails the remote access only: the session reports no error and goes on.
TEST_F(ForwardingTest, RefusedReverseForwardFailsOnlyTheForward) {
    NUVREL_REQUIRE_SSHD(server);
    start(server);
    // The test user may not listen on a privileged port, so the server refuses.
    auto bound = rt_.block_on(reverse_forward(actor_.handle(), 1, echo_.port(), "t"));
    ASSERT_FALSE(bound);
    EXPECT_TRUE(bound.error().starts_with("원격 포워딩 실패: ")) << bound.error();
    // The session goes on: a forward still works.
    auto port = forward("f-after", echo_.port());
    int fd = testing::connect_loopback(port);
    ASSERT_GE(fd, 0);
    auto data = random_bytes(100, 5);
    EXPECT_TRUE(round_trip(fd, data) == data);
    ::close(fd);
    EXPECT_TRUE(events_.session_errors().empty());
}

// tinysshd answers a tcpip-forward request with "unimplemented", which is no answer to the
// library: the request ends at its deadline with a clear failure, and what is typed echoes all
// the while; a later request fails at once rather than wait for the same silence.
TEST_F(ForwardingTest, ReverseForwardOnTinysshdFailsWhileTypingGoesOn) {
    NUVREL_REQUIRE_SSHD(server);
    NUVREL_REQUIRE_PORT(tinysshd, "NUVREL_TEST_TINYSSHD_PORT");
    start(server, tinysshd);
    auto asked = std::async(std::launch::async, [&] {
        return rt_.block_on(reverse_forward(actor_.handle(), 0, echo_.port(), "t"));
    });
    const auto began = std::chrono::steady_clock::now();
    int echoes = 0;
    while (asked.wait_for(0s) != std::future_status::ready) {
        // The shell's answer, not the echo of what was typed: "$((1))" becomes "1".
        const std::string tick = "tick-" + std::to_string(echoes) + "-";
        send(session::command::Write{ssh::testing::bytes("echo " + tick + "$((1))one\r")});
        ASSERT_TRUE(eventually(
            [&] { return session_.output().find(tick + "1one") != std::string::npos; }, 5s))
            << "typing stalled after " << echoes << " echoes";
        ++echoes;
    }
    auto bound = asked.get();
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(),
              "원격 포워딩 실패: SSH 프로토콜 오류: 서버가 10초 안에 포워딩 요청에 "
              "답하지 않았습니다");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    EXPECT_GT(echoes, 1);

    auto again = rt_.block_on(reverse_forward(actor_.handle(), 0, echo_.port(), "t"));
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("앞선 포워딩 요청"), std::string::npos) << again.error();
    EXPECT_TRUE(session_.errors().empty());
    EXPECT_FALSE(session_.has_status("Error"));
}

}  // namespace
}  // namespace nuvrel_core::portforward
