// Bytes of one forwarded TCP connection carried over an SSH channel, both ways, on the driver
// thread of the connection:
//
//   // a local connection of a port forward: opens a direct-tcpip channel first
//   auto relay = ChannelRelay::direct(fd, "127.0.0.1", 5432, forward_id, std::move(opened_tx));
//   // a forwarded-tcpip channel the server opened: connects to 127.0.0.1:local_port first
//   auto relay = ChannelRelay::reverse(channel, local_port, source, closed_ends);
//   driver->add_task(relay);
//   ...relay->stop_from_any_thread(driver)...
//
// Each direction reads at most one buffer and writes all of it before reading again, so a
// slow side stops reading from the other: the TCP socket's own flow control on one side, the
// channel's window on the other. When a side reports end of stream the other side is shut for
// writing (end-of-file on the channel, SHUT_WR on the socket) while the opposite direction goes
// on. The relay ends when both directions are done or either side fails.
//
// Whoever can reach the forwarded port on the host opens reverse relays without any secret.
// Each SSH connection's come from a loopback address of their own, so the local server counts
// them as one peer apart from this machine's clients; and a relay whose local end has closed
// (the local server gave up on a half-sent request) is kept only for the far client's sake:
// such relays are bounded per SSH connection, the oldest ended past the bound.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/oneshot.hpp"
#include "ssh/driver.hpp"

namespace nuvrel_core::ssh {

// Two SSH packets of OpenSSH's default size a read: smaller reads cost a packet, its
// encryption and a pass of the driver per few kilobytes.
inline constexpr std::size_t kRelayBufferSize = 64 * 1024;

class ChannelRelay;

// The reverse relays of one SSH connection whose local end has closed. Driver thread only.
class ClosedLocalEnds {
public:
    static constexpr std::size_t kBound = 32;
    explicit ClosedLocalEnds(std::size_t bound = kBound) : bound_(bound) {}
    // Counts `relay`; ends the oldest ones past the bound.
    void add(Driver& driver, const std::shared_ptr<ChannelRelay>& relay);

private:
    std::size_t bound_;
    std::deque<std::weak_ptr<ChannelRelay>> order_;  // oldest first
};

// A loopback address of 127.64.0.0/10 of its own for each call (for each SSH connection), in
// network order.
in_addr_t next_reverse_source();

class ChannelRelay final : public DriverTask, public std::enable_shared_from_this<ChannelRelay> {
public:
    // The open's outcome: nullopt once the channel is open, else the library's error text.
    using Opened = runtime::OneShot<std::optional<std::string>>;

    // Takes the connected socket `fd` (closed by the relay).
    static std::shared_ptr<ChannelRelay> direct(int fd, std::string remote_host,
                                                std::uint16_t remote_port, std::string forward_id,
                                                Opened::Sender opened);
    // Takes the channel (freed by the relay). The local connection comes from `source` (any
    // when that cannot be bound); once its local end has closed the relay counts in `closed`.
    static std::shared_ptr<ChannelRelay> reverse(ssh_channel channel, std::uint16_t local_port,
                                                 in_addr_t source = htonl(INADDR_LOOPBACK),
                                                 std::shared_ptr<ClosedLocalEnds> closed = {});

    ~ChannelRelay() override;

    // Runs once on the driver thread when the relay has ended, whatever the reason.
    void set_on_end(std::function<void()> on_end) { on_end_ = std::move(on_end); }
    // Ends the relay: both sides are closed (any thread; nothing happens after the driver ended).
    static void stop(const std::weak_ptr<ChannelRelay>& relay, const std::weak_ptr<Driver>& driver);

    bool step(Driver& driver) override;
    void abandon(Driver& driver, const std::string& reason) override;

private:
    enum class State { Opening, Connecting, Relaying, Done };
    enum class Kind { Direct, Reverse };

    ChannelRelay() = default;

    bool open_channel(Driver& driver);
    bool connect_local(Driver& driver);
    // Moves what each direction can now, counting buffers read; false when a side failed
    // (error_ holds why).
    bool pump_up(int& reads);
    bool pump_down(int& reads);
    void update_watch(Driver& driver);
    void finish(Driver& driver, bool failed);
    void close_socket(Driver& driver);
    void release_channel(bool send_close);

    Kind kind_ = Kind::Direct;
    State state_ = State::Opening;
    int fd_ = -1;
    ssh_channel channel_ = nullptr;
    std::string remote_host_;
    std::uint16_t remote_port_ = 0;
    std::uint16_t local_port_ = 0;
    std::string forward_id_;
    std::optional<Opened::Sender> opened_;
    std::function<void()> on_end_;
    bool stop_requested_ = false;
    in_addr_t source_ = 0;
    std::shared_ptr<ClosedLocalEnds> closed_ends_;
    bool counted_closed_ = false;

    friend class ClosedLocalEnds;

    // socket -> channel ("up") and channel -> socket ("down")
    std::array<std::uint8_t, kRelayBufferSize> up_{};
    std::size_t up_len_ = 0, up_off_ = 0;
    bool socket_eof_ = false, eof_sent_ = false;
    std::array<std::uint8_t, kRelayBufferSize> down_{};
    std::size_t down_len_ = 0, down_off_ = 0;
    bool channel_eof_ = false, socket_shut_ = false;
    std::uint64_t up_count_ = 0, down_count_ = 0;
    std::string error_;
    short watching_ = 0;
};

}  // namespace nuvrel_core::ssh
