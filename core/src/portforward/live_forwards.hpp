// The forwards that run now, by forward id, so that closing a forward's record stops its local
// port (the connections it carries already run on to their end).
//
//   auto life = begin_forward(id);            // the listener, before it binds
//   if (life->stopped()) ...closed already, do not listen...
//   auto token = life->on_stop([&] { ...cancel the accept... });
//   stop_forward(id);                          // close_forward: runs every registered stop once
//
// The listener holds the ForwardLife; the registry only points at it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace nuvrel_core::portforward {

class ForwardLife {
public:
    // Registers how to stop one part; its token for forget(). Nullopt when the forward has
    // stopped already: the caller stops that part itself at once.
    std::optional<std::uint64_t> on_stop(std::function<void()> stop);
    // The part ended by itself.
    void forget(std::uint64_t token);
    // Runs every registered stop once (outside the lock); later on_stop calls refuse.
    void stop();
    bool stopped() const;

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::uint64_t next_token_ = 0;
    std::map<std::uint64_t, std::function<void()>> stops_;
};

// The life of `forward_id`, made when the listener starts. It is stopped already when the
// forward was closed before its listener started.
std::shared_ptr<ForwardLife> begin_forward(const std::string& forward_id);
// The life of a running forward, or null.
std::shared_ptr<ForwardLife> find_forward(std::string_view forward_id);
// Stops the forward's listener; a forward that has not started yet will not.
void stop_forward(std::string_view forward_id);

}  // namespace nuvrel_core::portforward
