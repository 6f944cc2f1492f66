#pragma once
// Terminal output to the pages, as credits. A page that shows a session watches it and gets
// its output; it reports how many of those bytes its emulator has taken and how fast that
// emulator has been drawing. A session's output goes on only while every page watching it is
// less than one window behind, and a window is about 100 ms of what that page's emulator
// draws (at least 2 MiB, at most 8 MiB): a keystroke typed during a flood has only
// that much output ahead of its echo. A page that stops reading so stalls the session (the
// pty blocks), and a page that goes away releases it.
//
// Output of a session goes only to the pages that watch it: a page that does not show a
// session queues none of it, however much it prints. A page that starts watching may ask for
// the session's recent output (its tail), which it then gets before anything that follows.
//
//   flow.watch("serve:3", id, target, true);  // a view mounted; the tail goes to `target`
//   flow.room(id);                            // in the session's forwarder: how much may go
//   flow.publish(id, bytes);                  // to the tail and every watching page
//   flow.consumed("serve:3", id, n, rate);    // the emulator's write callback, reported back
//   flow.page_gone("serve:3");                // its socket closed
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bus/output_tail.hpp"
#include "runtime/notify.hpp"

namespace nuvrel_app_lib {

// Where the output of the sessions one page watches goes: that page's transport. Called with
// the flow's lock held, in the order the page is to get things; must not block.
class OutputTarget {
public:
    virtual ~OutputTarget() = default;
    virtual void output(std::string_view session, std::span<const std::uint8_t> bytes) = 0;
    // The session's recent output, drawn before any output that follows it.
    virtual void replay(std::string_view session, std::span<const std::uint8_t> bytes) = 0;
};

// How large a page's window is, from the rate its emulator draws at.
struct OutputWindow {
    std::chrono::milliseconds span{100};
    // Before any rate is known, and the least a page gets: a page drawn in software may draw
    // only a few frames a second, and a window below a frame's worth of output starves it.
    std::size_t floor = 2 * 1024 * 1024;
    std::size_t cap = 8 * 1024 * 1024;

    std::size_t for_rate(std::optional<std::uint64_t> bytes_per_second) const;
};

// Room comes back to a page whose window filled in pieces of at least this part of it.
inline constexpr std::size_t kRoomPieces = 4;

class OutputFlow {
public:
    explicit OutputFlow(OutputWindow window = {},
                        std::size_t tail_bytes = nuvrel_core::bus::OutputTail::kDefaultBytes)
        : window_(window), tail_bytes_(tail_bytes) {}

    // The page shows the session from now on; with `replay` it gets the session's tail first.
    void watch(const std::string& page, const std::string& session,
               std::shared_ptr<OutputTarget> target, bool replay);
    void unwatch(const std::string& page, const std::string& session);
    // `rate`: bytes per second the page's emulator has been drawing this session at.
    void consumed(const std::string& page, const std::string& session, std::uint64_t bytes,
                  std::optional<std::uint64_t> rate = std::nullopt);
    void page_gone(const std::string& page);

    // Keeps the bytes in the session's tail and hands them to every page watching it.
    void publish(std::string_view session, std::span<const std::uint8_t> bytes);
    // The session is gone: it is forgotten once no page watches it.
    void ended(std::string_view session);

    // Bytes that may be published now before the slowest watching page is a window behind (0
    // from when a page's window filled until a quarter of it is free again); SIZE_MAX when no
    // page watches.
    std::size_t room(std::string_view session) const;
    // `wake` gets notify_one() whenever the session's room may have grown.
    void watch_room(std::string_view session, std::shared_ptr<nuvrel_core::runtime::Notify> wake);
    void unwatch_room(std::string_view session,
                      const std::shared_ptr<nuvrel_core::runtime::Notify>& wake);

    // Bytes of the session's output the slowest watching page has not taken yet.
    std::uint64_t in_flight(std::string_view session) const;
    // That page's window for the session (0 when it does not watch).
    std::size_t window(const std::string& page, std::string_view session) const;

private:
    struct Watcher {
        std::shared_ptr<OutputTarget> target;
        std::uint64_t consumed = 0;  // in the session's count of bytes published
        std::size_t window = 0;
        bool full = false;  // the window filled, and a quarter of it is not free again yet

        std::size_t free(std::uint64_t published) const;
        void update_full(std::uint64_t published);
    };
    struct Session {
        explicit Session(std::size_t tail_bytes) : tail(tail_bytes) {}
        std::uint64_t published = 0;
        nuvrel_core::bus::OutputTail tail;
        std::map<std::string, Watcher> watchers;  // by page
        std::vector<std::shared_ptr<nuvrel_core::runtime::Notify>> room_watchers;
        bool ended = false;
    };
    using Sessions = std::map<std::string, Session, std::less<>>;

    Session& session_locked(std::string_view session);
    std::size_t room_locked(const Session& s) const;
    // Wakes the session's forwarder when it has room; forgets an ended session nobody holds.
    void settle_locked(Sessions::iterator it);

    OutputWindow window_;
    std::size_t tail_bytes_;
    mutable std::mutex mutex_;
    Sessions sessions_;
};

}  // namespace nuvrel_app_lib
