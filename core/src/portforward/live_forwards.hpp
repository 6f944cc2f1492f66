// The forwards that run now, by forward id, so that closing a forward's record stops its local
// port (the connections it carries already run on to their end). One LiveForwards is made with
// the session work and shared by the listeners and close_forward.
//
//   auto life = forwards.begin(id);            // the listener, before it binds
//   if (life->stopped()) ...closed already, do not listen...
//   auto token = life->on_stop([&] { ...cancel the accept... });
//   forwards.stop(id);                         // close_forward: runs every registered stop once
//
// The listener holds the ForwardLife; LiveForwards only points at it.
#pragma once

#include <cstdint>
#include <deque>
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
    // True the first time only: whoever gets it tells the page the server refused a connection.
    bool first_refusal();

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    bool refused_ = false;
    std::uint64_t next_token_ = 0;
    std::map<std::uint64_t, std::function<void()>> stops_;
};

class LiveForwards {
public:
    // The life of `forward_id`, made when the listener starts. It is stopped already when the
    // forward was closed before its listener started.
    std::shared_ptr<ForwardLife> begin(const std::string& forward_id);
    // Stops the forward's listener; a forward that has not started yet will not.
    void stop(std::string_view forward_id);
    // True for the first connection of a running forward that the server refused.
    bool first_refusal(std::string_view forward_id);

private:
    void prune();

    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<ForwardLife>, std::less<>> running_;
    std::deque<std::string> closed_before_start_;
};

}  // namespace nuvrel_core::portforward
