#pragma once
// The connections of a listener that have not shown their secret yet. Anyone on this machine
// (or on an SSH host, through a forward) can open them, so they are bounded, over the listener
// and per peer address: a new one past a bound closes the oldest stranger (of the same peer
// first) instead of being refused, so a client that sends its request at once always gets in
// while someone else holds connections open half-sent. Connections that showed their secret no
// longer count.
//
//   auto id = strangers.admit(peer, [fd] { ::shutdown(fd, SHUT_RDWR); });
//   ... the request carried the secret ...;  strangers.release(id);

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace nuvrel_core::runtime {

class StrangerConnections {
public:
    // Ends a connection's reading: the connection's own task then releases it and closes its
    // socket. Called within admit(), on the caller's thread.
    using Closer = std::function<void()>;

    struct Bounds {
        std::size_t per_listener = 128;
        std::size_t per_peer = 64;
    };

    explicit StrangerConnections(Bounds bounds)
        : bounds_{std::max<std::size_t>(bounds.per_listener, 1),
                  std::max<std::size_t>(bounds.per_peer, 1)} {}
    StrangerConnections() : StrangerConnections(Bounds{}) {}

    // Counts a new connection from `peer`; closes the oldest ones that are past a bound.
    std::uint64_t admit(const std::string& peer, Closer close);
    // The connection showed its secret, or ended. Releasing twice is harmless.
    void release(std::uint64_t id);
    std::size_t size() const;

private:
    struct Stranger {
        std::uint64_t id;
        std::string peer;
        Closer close;
    };
    using Order = std::list<Stranger>;

    // The oldest stranger of `peer`, or of all when `peer` is null.
    Order::iterator oldest(const std::string* peer);

    Bounds bounds_;
    mutable std::mutex mutex_;
    std::uint64_t next_ = 1;
    Order order_;  // oldest first
    std::unordered_map<std::uint64_t, Order::iterator> by_id_;
    std::unordered_map<std::string, std::size_t> per_peer_;
};

}  // namespace nuvrel_core::runtime
