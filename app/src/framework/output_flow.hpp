#pragma once
// Terminal output to the pages, as credits. A page that shows a session watches it and gets
// its output; it reports how many of those bytes its emulator has taken and how fast that
// emulator has been drawing. A session's output goes on only while every page watching it is
// less than one window behind. A window is what that page's emulator draws in a span of time
// long enough that it does not wait for bytes (measured, see OutputWindowSpan), at least
// 100 ms and at most 300 ms of its drawing (at least 2 MiB, at most 16 MiB): on a busy
// machine, where output takes longer on the way, the window grows, and a keystroke typed
// during a flood has only that much output ahead of its echo. A page that reads slowly so slows the session (the pty blocks), and a
// page that goes away releases it.
//
// A key typed into the session shortens every window at once to about one frame of drawing
// (OutputWindow::key_span at the rate the page reports, which counts the time its emulator was
// kept from running on a busy machine), with no floor of a software-drawn page: nothing more
// goes until what was in flight at the key has been drawn, and what follows, the echo among
// it, goes in small pieces. The window grows again only once no key waits: a while after the
// last key (the next keys of a word, the prompt after Enter or Ctrl+C), and once what was in
// flight at it has been drawn.
//
// A page that stops reading (a frozen tab) does not hold another page back for long: once it
// has been a whole window behind for a second, taking nothing, while another page watching the
// session still reads, it no longer counts and gets none of the session's output, as if it
// did not watch. When it has taken what it was sent, it gets what it missed as far as the tail
// still holds it (from the tail's first line break when the tail no longer reaches back that
// far), and goes on as before. A page alone that stops reading stalls the session instead.
//
// Output of a session goes only to the pages that watch it: a page that does not show a
// session queues none of it, however much it prints. A page that starts watching may ask for
// the session's recent output (its tail), which it then gets before anything that follows.
// A session that ends takes its tail and its pages' watches with it.
//
//   flow.watch("serve:3", id, target, true);  // a view mounted; the tail goes to `target`
//   flow.room(id);                            // in the session's forwarder: how much may go
//   flow.publish(id, bytes);                  // to the tail and every watching page
//   flow.consumed("serve:3", id, n, rate);    // the emulator's write callback, reported back
//   flow.page_gone("serve:3");                // its socket closed
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bus/output_tail.hpp"
#include "framework/output_window_span.hpp"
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

// How large a page's window is, from the rate its emulator draws at and the time of that
// drawing the window is to hold (see OutputWindowSpan).
struct OutputWindow {
    // The least time of drawing a window holds.
    std::chrono::milliseconds span{100};
    // The most: what waits for the emulator (and so for a key's echo, Ctrl+C's prompt).
    std::chrono::milliseconds max_span{300};
    // Before any rate is known, and the least a page gets: a page drawn in software may draw
    // only a few frames a second, and a window below a frame's worth of output starves it.
    std::size_t floor = 2 * 1024 * 1024;
    std::size_t cap = 16 * 1024 * 1024;
    // While a key waits: this much of the page's drawing, and at least key_floor.
    std::chrono::milliseconds key_span{20};
    std::size_t key_floor = 32 * 1024;
    // A key waits this long at least.
    std::chrono::milliseconds key_hold{600};

    // `lump`: the most the page has reported at once lately; what it has parsed and not yet
    // reported counts as in flight, so the window holds that much more (within max_span).
    std::size_t for_rate(std::optional<std::uint64_t> bytes_per_second,
                         std::chrono::steady_clock::duration time = {}, std::size_t lump = 0) const;
};

// The flow's sense of time: its clock, and how it asks to look again later (for a page that
// has stopped reading). Without `later` it looks only when it is called.
struct FlowTime {
    using Clock = std::chrono::steady_clock;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // Calls `run` once, after `delay`, on any thread.
    std::function<void(Clock::duration delay, std::function<void()> run)> later;
};

// Room comes back to a page whose window filled in pieces of at least this part of it.
inline constexpr std::size_t kRoomPieces = 4;
// A page a whole window behind for this long has stopped reading.
inline constexpr std::chrono::seconds kStoppedReading{1};

class OutputFlow {
public:
    explicit OutputFlow(OutputWindow window = {},
                        std::size_t tail_bytes = nuvrel_core::bus::OutputTail::kDefaultBytes,
                        FlowTime time = {});
    ~OutputFlow();
    OutputFlow(const OutputFlow&) = delete;
    OutputFlow& operator=(const OutputFlow&) = delete;

    // The page shows the session from now on; with `replay` it gets the session's tail first.
    // With `handed` it was handed a screen of the session instead (a torn-off tab): it gets,
    // as its replay, what came after the screen its page handed over (nothing when no page
    // did), so that output on the way between the two pages is not lost to it.
    void watch(const std::string& page, const std::string& session,
               std::shared_ptr<OutputTarget> target, bool replay, bool handed = false);
    // The page hands its screen of the session on to another page: what it has taken so far.
    void hand_over(const std::string& page, const std::string& session);
    void unwatch(const std::string& page, const std::string& session);
    // `rate`: bytes per second the page's emulator has been drawing this session at.
    void consumed(const std::string& page, const std::string& session, std::uint64_t bytes,
                  std::optional<std::uint64_t> rate = std::nullopt);
    void page_gone(const std::string& page);
    // Input went to the session (a key, a paste): its echo is waited for (see above).
    void typed(std::string_view session);

    // Keeps the bytes in the session's tail and hands them to every page watching it.
    void publish(std::string_view session, std::span<const std::uint8_t> bytes);
    // The session is gone: its tail and the pages' watches of it are forgotten.
    void ended(std::string_view session);

    // Bytes that may be published now before the slowest watching page is a window behind (0
    // from when a page's window filled until a quarter of it is free again); SIZE_MAX when no
    // page watches (or none that still reads).
    std::size_t room(std::string_view session);
    // `wake` gets notify_one() whenever the session's room may have grown.
    void watch_room(std::string_view session, std::shared_ptr<nuvrel_core::runtime::Notify> wake);
    void unwatch_room(std::string_view session,
                      const std::shared_ptr<nuvrel_core::runtime::Notify>& wake);

    // Bytes of the session's output the slowest watching page has not taken yet.
    std::uint64_t in_flight(std::string_view session) const;
    // That page's window for the session (0 when it does not watch).
    std::size_t window(const std::string& page, std::string_view session) const;
    // The page watches the session but has stopped reading it.
    bool stopped_reading(const std::string& page, std::string_view session) const;
    // Sessions the flow keeps anything of.
    std::size_t sessions() const;

private:
    using Clock = FlowTime::Clock;
    struct Watcher {
        std::shared_ptr<OutputTarget> target;
        std::uint64_t consumed = 0;  // in the session's count of bytes published
        std::size_t window = 0;
        OutputWindowSpan span;
        bool full = false;        // the window filled, and a quarter of it is not free again yet
        std::uint64_t fills = 0;  // times it filled
        // While full: since when it has taken nothing.
        Clock::time_point late_since{};
        std::optional<std::uint64_t> rate{};  // the last its emulator reported
        std::size_t lump = 0;                 // the most it reported at once lately
        // Set while it has stopped reading: the session's count when it last got output.
        std::optional<std::uint64_t> stopped_at{};
        // While a key waits: the window then, the session's count at the last key, and until
        // when it waits at least.
        std::size_t key_window = 0;
        std::uint64_t key_at = 0;
        Clock::time_point key_until{};

        std::uint64_t sent(std::uint64_t published) const { return stopped_at.value_or(published); }
        std::size_t allowed() const {
            return key_window > 0 ? std::min(window, key_window) : window;
        }
        std::size_t free(std::uint64_t published) const;
        void update_full(std::uint64_t published, Clock::time_point now);
    };
    struct Session {
        explicit Session(std::size_t tail_bytes) : tail(tail_bytes) {}
        std::uint64_t published = 0;
        nuvrel_core::bus::OutputTail tail;
        std::map<std::string, Watcher> watchers;  // by page
        std::vector<std::shared_ptr<nuvrel_core::runtime::Notify>> room_watchers;
        // Where the screen last handed over ends.
        std::optional<std::uint64_t> handed_at;
        bool ended = false;
    };
    using Sessions = std::map<std::string, Session, std::less<>>;
    // What a timer needs to reach the flow, and to learn that it is gone.
    struct Anchor {
        std::mutex mutex;
        OutputFlow* flow;
    };

    Session& session_locked(std::string_view session);
    std::size_t room_locked(const Session& s) const;
    // Wakes the session's forwarder when it has room; forgets an ended session nobody holds.
    void settle_locked(Sessions::iterator it);
    // Pages a whole window behind for long enough stop counting; true when one did.
    bool stop_late_readers_locked(Session& s, Clock::time_point now);
    // A page that stopped reading has taken what it was sent: it gets what it missed.
    void resume_locked(std::string_view session, Session& s, Watcher& w);
    void look_at_late_readers();
    // The window while a key waits, and whether one still does.
    std::size_t key_window_for(const Watcher& w) const;
    void settle_key_locked(Watcher& w, Clock::time_point now) const;
    void look_later_locked(Clock::time_point now);

    OutputWindow window_;
    std::size_t tail_bytes_;
    FlowTime time_;
    std::shared_ptr<Anchor> anchor_;
    mutable std::mutex mutex_;
    Sessions sessions_;
    bool look_pending_ = false;  // a later look is asked for
};

}  // namespace nuvrel_app_lib
