// The session channels a connection opens besides its shell (the exec channels of file work,
// transfers and the remote bridge), kept within what the server takes. Servers take fewer than
// one may ask for (OpenSSH's MaxSessions, set to 2-4 by hardening guides; tinysshd allows one
// session channel in all): when the server refuses a channel, the number it had taken becomes
// this connection's limit and the refused work waits until one of them closes, in the order the
// work came. Only a server that never took one besides the shell makes the work fail
// (SshError::single_channel). The shell always keeps its own channel.
//
//   auto ticket = channels.join();                  // a task that will want a channel
//   switch (channels.turn(ticket, channel)) ...     // Open: send the open now
//   channels.opened(ticket);   or   channels.refused(ticket, driver)   // the server's answer
//   channels.leave(ticket, driver);                 // done (closed, failed or given up)
//
// Driver thread only.
#pragma once

#include <libssh/libssh.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

namespace nuvrel_core::ssh {

class Driver;

class SessionChannels {
public:
    using Ticket = std::uint64_t;
    enum class Turn {
        Open,    // send the channel's open now
        Wait,    // another one has to close first (or others came before)
        Never,   // the server takes no channel besides the shell
        GiveUp,  // refused again and again with none held: the server's refusal is the answer
    };

    Ticket join();
    // Whether the ticket may open `channel` now; Open counts it as opening.
    Turn turn(Ticket ticket, ssh_channel channel);
    void opened(Ticket ticket);
    // The server refused the channel: the limit becomes what it had taken, and the ticket waits
    // again in its place in line (Wait), unless the server takes none besides the shell (Never)
    // or keeps refusing with none held (GiveUp); then the ticket has left.
    Turn refused(Ticket ticket, Driver& driver);
    // The ticket's work is over; a channel it held has been closed. Wakes the driver when others
    // wait for room.
    void leave(Ticket ticket, Driver& driver);

    // The learnt limit, none until the server first refused a channel.
    std::optional<std::size_t> limit() const { return limit_; }

private:
    // Refusals with no channel held that a ticket takes before it gives up.
    static constexpr int kRetriesAlone = 3;

    enum class State { Waiting, Opening, Open };
    struct Entry {
        State state = State::Waiting;
        ssh_channel channel = nullptr;
        int refused_alone = 0;
    };

    std::size_t busy() const;

    Ticket next_ = 1;
    std::map<Ticket, Entry> entries_;
    std::deque<Ticket> waiting_;  // in the order the work came
    std::optional<std::size_t> limit_;
    bool never_ = false;
    bool ever_opened_ = false;  // the server took one besides the shell
};

}  // namespace nuvrel_core::ssh
