#include "ssh/session_channels.hpp"

#include <algorithm>

#include "ssh/driver.hpp"

namespace nuvrel_core::ssh {

SessionChannels::Ticket SessionChannels::join() {
    const Ticket ticket = next_++;
    entries_.emplace(ticket, Entry{});
    waiting_.push_back(ticket);
    return ticket;
}

std::size_t SessionChannels::busy() const {
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](auto& e) {
        return e.second.state != State::Waiting;
    }));
}

SessionChannels::Turn SessionChannels::turn(Ticket ticket, ssh_channel channel) {
    auto it = entries_.find(ticket);
    if (it == entries_.end()) return Turn::Never;
    if (never_) {
        std::erase(waiting_, ticket);
        entries_.erase(it);
        return Turn::Never;
    }
    if (it->second.state != State::Waiting) return Turn::Open;
    if (waiting_.empty() || waiting_.front() != ticket) return Turn::Wait;
    if (limit_ && busy() >= *limit_) return Turn::Wait;
    waiting_.pop_front();
    it->second.state = State::Opening;
    it->second.channel = channel;
    return Turn::Open;
}

void SessionChannels::opened(Ticket ticket) {
    if (auto it = entries_.find(ticket); it != entries_.end()) {
        it->second.state = State::Open;
        it->second.refused_alone = 0;
        ever_opened_ = true;
    }
}

SessionChannels::Turn SessionChannels::refused(Ticket ticket, Driver& driver) {
    auto it = entries_.find(ticket);
    if (it == entries_.end()) return Turn::Never;
    // What the server held when it refused: the channels open now and those whose opening it
    // has confirmed already (it answers in order).
    std::size_t held = 0;
    for (const auto& [other, entry] : entries_) {
        if (other == ticket) continue;
        if (entry.state == State::Open ||
            (entry.state == State::Opening && ssh_channel_is_open(entry.channel) != 0))
            ++held;
    }
    if (held == 0 && !ever_opened_) {
        // Its limit does not change: a server that never took a channel besides the shell
        // takes none.
        never_ = true;
        entries_.erase(it);
        return Turn::Never;
    }
    // Once it took one, it takes one again as soon as it has let go of a closed one (which may
    // come a moment after the close): a refusal with none held is tried again, a few times.
    Entry& entry = it->second;
    if (held == 0 && ++entry.refused_alone > kRetriesAlone) {
        entries_.erase(it);
        return Turn::GiveUp;
    }
    const std::size_t taken = std::max<std::size_t>(held, 1);
    limit_ = limit_ ? std::min(*limit_, taken) : taken;
    entry.state = State::Waiting;
    entry.channel = nullptr;
    // Back in line where it came.
    waiting_.insert(std::lower_bound(waiting_.begin(), waiting_.end(), ticket), ticket);
    if (busy() < *limit_) driver.wake();
    return Turn::Wait;
}

void SessionChannels::leave(Ticket ticket, Driver& driver) {
    auto it = entries_.find(ticket);
    if (it == entries_.end()) return;
    if (it->second.state == State::Waiting) std::erase(waiting_, ticket);
    entries_.erase(it);
    // The one first in line may be stepped before the next poll: make sure there is one soon.
    if (!waiting_.empty()) driver.wake();
}

}  // namespace nuvrel_core::ssh
