#pragma once
// The connections one relay run has accepted. A stop closes every one of them, so nothing
// that was let in keeps a way to the tools once the relay is stopped; a connection that
// arrives after the stop is closed at once.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace nuvrel_core::relay {

class RelayConnections {
public:
    using Closer = std::function<void()>;

    // The connection's number, or none when the run has stopped (the caller closes it).
    std::optional<std::uint64_t> add(Closer close);
    void remove(std::uint64_t id);
    // Closes every open connection; later additions are refused.
    void close_all();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::uint64_t next_ = 0;
    std::unordered_map<std::uint64_t, Closer> open_;
};

}  // namespace nuvrel_core::relay
