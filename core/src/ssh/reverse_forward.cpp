/*
 * Asks the SSH server to listen on a port, withdraws such requests, and passes the channels that
 * come in to relays. The two coroutines do no protocol work themselves: each queues a task on the
 * connection's driver and awaits a one-shot reply. The driver steps the tasks, which return true
 * to be stepped again. They share the connection's ReverseForwards, which holds the claim that
 * keeps requests one at a time and the port map that AcceptTask consults. The caller has to insert
 * the port granted before its channels are relayed.
 */
#include "ssh/reverse_forward.hpp"

#include <libssh/libssh.h>

#include <chrono>
#include <random>
#include <vector>

#include "log/log.hpp"
#include "runtime/oneshot.hpp"
#include "ssh/connection.hpp"
#include "ssh/driver.hpp"
#include "ssh/forward_relay.hpp"

namespace nuvrel_core::ssh {

namespace {

constexpr const char* kReverseForwardLog = "nuvrel_core::ssh::connection";
constexpr int kChosenPortTries = 8;
// Channels taken in one pass, so a burst of connections does not hold up the driver.
constexpr int kAcceptsPerStep = 16;

// A given port is the only one tried. For 0 the list holds eight random picks from 32768 to 60999,
// both ends included; a port picked twice merely uses up a try.
std::vector<int> ports_to_try(std::uint16_t requested) {
    if (requested != 0) return {requested};
    std::random_device seed;
    std::uniform_int_distribution<int> pick(32768, 60999);
    std::vector<int> ports;
    for (int i = 0; i < kChosenPortTries; ++i)
        ports.push_back(pick(seed));
    return ports;
}

// A server that never answers a forward request (tinysshd answers "unimplemented", which the
// library does not count as an answer) must not keep the caller waiting.
constexpr auto kRequestDeadline = std::chrono::seconds(10);
// The text names the ten seconds of kRequestDeadline, so the two have to change together.
constexpr const char* kUnanswered = "서버가 10초 안에 포워딩 요청에 답하지 않았습니다";
constexpr const char* kEarlierUnanswered = "서버가 앞선 포워딩 요청에 답하지 않았습니다";

// A tcpip-forward or cancel-tcpip-forward request: sent when no other is in flight on the
// session, given up at the deadline. Subclasses send it and take the answer.
class ForwardRequestTask : public DriverTask {
public:
    explicit ForwardRequestTask(std::shared_ptr<ReverseForwards> forwards)
        : forwards_(std::move(forwards)) {}

    bool step(Driver& driver) final {
        if (!started_) {
            // Nothing has been claimed yet, so this way out must not release the request.
            if (forwards_->request_unanswered()) {
                fail(kEarlierUnanswered);
                return false;
            }
            // While another task holds the claim this one just comes back on the next step, and
            // its own deadline has not begun.
            if (!forwards_->claim_request()) return true;
            started_ = true;
            // Counted from the claim, not from the queueing, and set once: a ListenTask with eight
            // ports has ten seconds for all of them together.
            deadline_ = std::chrono::steady_clock::now() + kRequestDeadline;
        }
        // pending has already answered the waiter when it returns false, so only the claim is
        // given back here; calling fail as well would answer twice.
        if (!pending(driver)) {
            forwards_->release_request(false);
            return false;
        }
        // Checked after pending, so an answer that is there on the last step still counts.
        if (std::chrono::steady_clock::now() < deadline_) return true;
        // Unlike the other releases this one passes true: the request was sent and its answer is
        // still owed, which later tasks check for before they claim.
        forwards_->release_request(true);
        fail(kUnanswered);
        return false;
    }
    // A task dropped while it was still waiting its turn must leave the claim alone, since another
    // task may hold it. The waiter gets the reason in both cases.
    void abandon(Driver&, const std::string& reason) final {
        if (started_) forwards_->release_request(false);
        fail(reason);
    }

protected:
    // Sends or goes on with the request; true while the answer is still to come. Answers its
    // waiter itself when it returns false.
    virtual bool pending(Driver& driver) = 0;
    virtual void fail(const std::string& reason) = 0;

private:
    std::shared_ptr<ReverseForwards> forwards_;
    bool started_ = false;
    std::chrono::steady_clock::time_point deadline_{};
};

using ListenReply = runtime::OneShot<json::Result<std::uint32_t, std::string>>;

// Asks for the ports in order until one is granted, and answers with that port or with the error
// of the last one tried.
class ListenTask final : public ForwardRequestTask {
public:
    ListenTask(std::shared_ptr<ReverseForwards> forwards, std::vector<int> ports,
               ListenReply::Sender reply)
        : ForwardRequestTask(std::move(forwards)),
          ports_(std::move(ports)),
          reply_(std::move(reply)) {}

protected:
    bool pending(Driver& driver) override {
        while (next_ < ports_.size()) {
            int bound = 0;
            int rc = ssh_channel_listen_forward(driver.session(), kRemoteForwardAddress,
                                                ports_[next_], &bound);
            // next_ stays put, so the following step repeats the call for the same port, which is
            // how libssh carries on a non-blocking request.
            if (rc == SSH_AGAIN) return true;
            if (rc == SSH_OK) {
                // Reports the port asked for rather than `bound`; the list never holds 0, so a
                // grant is for exactly that port.
                reply_.send(static_cast<std::uint32_t>(ports_[next_]));
                return false;
            }
            last_error_ = library_error(driver.session());
            // On a dead connection the remaining ports would fail too, so the loop stops and keeps
            // this error.
            if (driver.connection_lost() || !ssh_is_connected(driver.session())) break;
            ++next_;
        }
        reply_.send(json::unexpected(last_error_));
        return false;
    }
    void fail(const std::string& reason) override { reply_.send(json::unexpected(reason)); }

private:
    std::vector<int> ports_;
    std::size_t next_ = 0;
    std::string last_error_ = "unknown error";
    ListenReply::Sender reply_;
};

using CancelReply = runtime::OneShot<std::optional<std::string>>;

// Its reply is inverted compared with ListenTask: an empty optional means the server agreed, a
// string is the reason it did not.
class CancelTask final : public ForwardRequestTask {
public:
    CancelTask(std::shared_ptr<ReverseForwards> forwards, int port, CancelReply::Sender reply)
        : ForwardRequestTask(std::move(forwards)), port_(port), reply_(std::move(reply)) {}

protected:
    bool pending(Driver& driver) override {
        int rc = ssh_channel_cancel_forward(driver.session(), kRemoteForwardAddress, port_);
        if (rc == SSH_AGAIN) return true;
        reply_.send(rc == SSH_OK ? std::nullopt
                                 : std::optional<std::string>(library_error(driver.session())));
        return false;
    }
    void fail(const std::string& reason) override { reply_.send(reason); }

private:
    int port_;
    CancelReply::Sender reply_;
};

// Takes the forwarded-tcpip channels the server opens, for as long as the connection lives.
class AcceptTask final : public DriverTask {
public:
    explicit AcceptTask(std::shared_ptr<ReverseForwards> forwards)
        : forwards_(std::move(forwards)) {}

    bool step(Driver& driver) override {
        // A burst of 40 waiting channels is taken as 16, 16 and 8 over three steps, with the
        // driver's other tasks getting their turn in between.
        for (int i = 0; i < kAcceptsPerStep; ++i) {
            int port = 0;
            // The timeout of 0 makes the call return at once, with null when no channel is
            // waiting.
            ssh_channel channel =
                ssh_channel_open_forward_port(driver.session(), 0, &port, nullptr, nullptr);
            if (channel == nullptr) break;
            auto remote_port = static_cast<std::uint64_t>(port);
            // The map is read as each channel arrives, so inserting or removing a port affects
            // later channels, not relays already started.
            if (auto local = forwards_->find(static_cast<std::uint32_t>(port))) {
                NUVREL_LOG_INFO(kReverseForwardLog, "리버스 포워딩 채널 수락, 로컬 프록시 시작",
                                {"remote_port", remote_port},
                                {"local_port", static_cast<std::uint64_t>(*local)});
                driver.add_task(ChannelRelay::reverse(channel, *local, source_, closed_ends_));
            } else {
                NUVREL_LOG_WARN(kReverseForwardLog, "매핑되지 않은 리버스 포워딩 포트, 채널 무시",
                                {"remote_port", remote_port});
                // No relay takes this channel over, so it is freed here, which also closes it
                // towards the server.
                ssh_channel_free(channel);
            }
        }
        // Stays queued even when nothing came, because the server may open a channel at any later
        // time.
        return true;
    }
    void abandon(Driver&, const std::string&) override {}

private:
    std::shared_ptr<ReverseForwards> forwards_;
    // This connection's channels reach the local port from an address of their own.
    in_addr_t source_ = next_reverse_source();
    std::shared_ptr<ClosedLocalEnds> closed_ends_ = std::make_shared<ClosedLocalEnds>();
};

}  // namespace

runtime::Task<json::Result<std::uint32_t, SshError>> request_remote_forward(
    SshConnection& connection, std::uint16_t remote_port) {
    const auto& driver = connection.driver();
    // Queued ahead of the ListenTask, so something is already taking channels when the server
    // grants the port. The condition keeps later requests from adding a second AcceptTask.
    if (connection.reverse_forwards()->begin_accepting())
        driver->add_task(std::make_shared<AcceptTask>(connection.reverse_forwards()));
    auto [tx, rx] = ListenReply::create();
    driver->add_task(std::make_shared<ListenTask>(connection.reverse_forwards(),
                                                  ports_to_try(remote_port), std::move(tx)));
    auto outcome = co_await rx.receive();
    // Two layers of failure: an empty outcome means the reply was dropped unanswered, while an
    // error inside it is the text that ListenTask sent.
    if (!outcome) co_return json::unexpected(SshError::protocol("SSH 세션이 종료되었습니다"));
    if (!*outcome) co_return json::unexpected(SshError::protocol(std::move(*outcome).error()));
    co_return **outcome;
}

// Only withdraws the listening port on the server. The port map is left as it is, so the caller
// removes the entry itself.
runtime::Task<json::Result<void, SshError>> cancel_remote_forward(SshConnection& connection,
                                                                  std::uint32_t remote_port) {
    auto [tx, rx] = CancelReply::create();
    connection.driver()->add_task(std::make_shared<CancelTask>(
        connection.reverse_forwards(), static_cast<int>(remote_port), std::move(tx)));
    auto outcome = co_await rx.receive();
    if (!outcome) co_return json::unexpected(SshError::protocol("SSH 세션이 종료되었습니다"));
    // A value inside the outcome is the error text here, not a success.
    if (*outcome) co_return json::unexpected(SshError::protocol(std::move(**outcome)));
    NUVREL_LOG_INFO(kReverseForwardLog, "SSH 리버스 포워딩 해제",
                    {"remote_port", static_cast<std::uint64_t>(remote_port)});
    co_return json::Result<void, SshError>{};
}

}  // namespace nuvrel_core::ssh
