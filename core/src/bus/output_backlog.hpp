#pragma once
// Output of each session published on the bus and not yet handed to the pages by that
// session's forwarder. A forwarder never stops reading the shared bus (that would hold every other
// session back); it keeps its own session's output while the pages have no room for it, and
// the session's actor reads more from its shell only while this backlog is small. So what
// waits between a shell and its pages is a few reads, not the whole bus.
//
//   auto gate = backlog->gate("s1");      // the forwarder of s1, before it reads
//   backlog->published("s1", n);          // the bus, for each output event
//   backlog->has_room("s1");              // the actor, before each read from its transport
//   gate.taken(n);                        // the forwarder, once n bytes went to the pages
//
// Sessions without a gate (no forwarder) are not counted and always have room.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/notify.hpp"

namespace nuvrel_core::bus {

class OutputBacklog : public std::enable_shared_from_this<OutputBacklog> {
public:
    // A few pty reads: small enough that a keystroke's echo is not queued behind much.
    static constexpr std::size_t kLimit = 16 * 1024;

    class Gate {
    public:
        Gate() = default;
        Gate(Gate&& other) noexcept = default;
        Gate& operator=(Gate&& other) noexcept;
        ~Gate();
        void taken(std::size_t bytes);

    private:
        friend class OutputBacklog;
        Gate(std::shared_ptr<OutputBacklog> backlog, std::string session)
            : backlog_(std::move(backlog)), session_(std::move(session)) {}
        void release();
        std::shared_ptr<OutputBacklog> backlog_;
        std::string session_;
    };

    explicit OutputBacklog(std::size_t limit = kLimit) : limit_(limit) {}

    // Counts the session's output until the gate is dropped.
    Gate gate(std::string session);
    void published(std::string_view session, std::size_t bytes);
    bool has_room(std::string_view session) const;
    std::size_t bytes(std::string_view session) const;

    // `wake` gets notify_one() whenever some session's backlog falls below the limit.
    void watch(std::shared_ptr<runtime::Notify> wake);
    void unwatch(const std::shared_ptr<runtime::Notify>& wake);

private:
    void taken(const std::string& session, std::size_t bytes);
    void ungate(const std::string& session);
    void wake_all(std::unique_lock<std::mutex>& lock);

    std::size_t limit_;
    mutable std::mutex mutex_;
    std::map<std::string, std::size_t, std::less<>> gated_;  // session -> bytes waiting
    std::vector<std::shared_ptr<runtime::Notify>> watchers_;
};

}  // namespace nuvrel_core::bus
