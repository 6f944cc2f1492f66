/*
 * Counts each session's bytes as they are published and, per watching page, how far into that
 * count the page has taken them; the difference against the page's window decides the room.
 * Publishing raises the count and delivers, reports from pages lower the difference, and
 * settle_locked then wakes the forwarders that wait for room. One mutex guards it all, and methods
 * ending in _locked expect it to be held. Deliveries happen under it too, which keeps replay and
 * live output in order.
 */
#include "framework/output_flow.hpp"

#include <algorithm>
#include <limits>

namespace nuvrel_app_lib {

namespace {

// Doubles as the starting value of the minimum in room_locked, so a session with no counting page
// comes out unlimited.
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

}  // namespace

// Takes the drawing time held between span and max_span, adds the lump, limits the sum to max_span
// of drawing, then applies floor and cap. With the defaults, 50,000,000 bytes a second, no time
// and a lump of 1,000,000 give 5,000,000 + 1,000,000 = 6,000,000 bytes. At 10,000,000 a second the
// same lump gives 2,000,000, which the floor raises to 2,097,152.
std::size_t OutputWindow::for_rate(std::optional<std::uint64_t> bytes_per_second,
                                   std::chrono::steady_clock::duration time,
                                   std::size_t lump) const {
    if (!bytes_per_second) return floor;
    const auto drawn = [&](std::chrono::steady_clock::duration d) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
        return *bytes_per_second * static_cast<std::uint64_t>(us) / 1'000'000;
    };
    const std::uint64_t bytes = std::min(
        drawn(std::clamp<std::chrono::steady_clock::duration>(time, span, max_span)) + lump,
        drawn(max_span));
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes, floor, cap));
}

OutputFlow::OutputFlow(OutputWindow window, std::size_t tail_bytes, FlowTime time)
    : window_(window),
      tail_bytes_(tail_bytes),
      time_(std::move(time)),
      anchor_(std::make_shared<Anchor>()) {
    // Timer callbacks hold the anchor and not the flow, so they can outlive it.
    anchor_->flow = this;
}

OutputFlow::~OutputFlow() {
    // Waits for a look that is already running through the anchor; callbacks that come later find
    // null and do nothing.
    std::lock_guard lock(anchor_->mutex);
    anchor_->flow = nullptr;
}

// Finds the session or creates it with an empty tail. The reference stays valid while other
// sessions come and go, as map nodes do not move.
OutputFlow::Session& OutputFlow::session_locked(std::string_view session) {
    auto it = sessions_.find(session);
    if (it == sessions_.end()) it = sessions_.emplace(std::string(session), tail_bytes_).first;
    return it->second;
}

std::size_t OutputFlow::Watcher::free(std::uint64_t published) const {
    const std::uint64_t given = sent(published);
    // The min keeps the unsigned subtraction from wrapping should consumed exceed what was sent.
    const std::uint64_t behind = given - std::min(consumed, given);
    const std::size_t limit = allowed();
    // The window can shrink below what is already in flight, as after a key; that reads as no
    // room, not as a negative number.
    return behind >= limit ? 0 : static_cast<std::size_t>(limit - behind);
}

// A page whose window filled gets room back only a quarter window at a time: what the session
// printed meanwhile then goes in one frame of several reads, not a frame per read, each of
// which the page pays for in messages, writes and callbacks.
void OutputFlow::Watcher::update_full(std::uint64_t published, Clock::time_point now) {
    const std::size_t room = free(published);
    // Only the change to full counts as a fill and starts the late clock; later calls while still
    // full leave both alone. With a 2 MiB window, full then lasts until 512 KiB are free.
    if (room == 0 && !full) {
        full = true;
        ++fills;
        late_since = now;
    } else if (full && room >= allowed() / kRoomPieces) {
        full = false;
    }
}

std::size_t OutputFlow::room_locked(const Session& s) const {
    std::size_t room = kNoLimit;
    for (const auto& [page, w] : s.watchers) {
        // A full page gives 0 even when a little is free, and a page that stopped reading is
        // skipped. The slowest of the rest sets the room.
        if (!w.stopped_at) room = std::min(room, w.full ? 0 : w.free(s.published));
    }
    return room;
}

// Call this last, after any change that may free room: it can erase the session, and then the
// iterator and references into it are dead.
void OutputFlow::settle_locked(Sessions::iterator it) {
    Session& s = it->second;
    if (room_locked(s) > 0) {
        for (auto& wake : s.room_watchers)
            wake->notify_one();
    }
    // A session that has printed keeps its tail for future viewers even with nobody watching. It
    // goes only once it has ended, or if it never printed, and in both cases only when no page or
    // forwarder holds it.
    const bool unused = s.watchers.empty() && s.room_watchers.empty();
    if (unused && (s.ended || s.published == 0)) sessions_.erase(it);
}

bool OutputFlow::stop_late_readers_locked(Session& s, Clock::time_point now) {
    const auto late = [&](const Watcher& w) {
        return w.full && now - w.late_since >= kStoppedReading;
    };
    // Only a page that still reads is held back: alone, a page that stops reading stalls the
    // session (its shell waits), and loses nothing.
    const bool someone_reads = std::any_of(s.watchers.begin(), s.watchers.end(), [&](auto& entry) {
        return !entry.second.stopped_at && !late(entry.second);
    });
    if (!someone_reads) return false;
    bool stopped = false;
    for (auto& [page, w] : s.watchers) {
        if (w.stopped_at || !late(w)) continue;
        // From here sent() stays at this count, so later output no longer puts the page further
        // behind. It is also where resume_locked starts to count what was missed.
        w.stopped_at = s.published;
        w.full = false;
        w.span.forget();
        stopped = true;
    }
    return stopped;
}

// Expects stopped_at to be set and the page to have taken everything up to it. If it stopped at
// 9,000,000 and 10,000,000 are published, a tail holding at least 1,000,000 bytes sends exactly
// those; a shorter one sends its snapshot.
void OutputFlow::resume_locked(std::string_view session, Session& s, Watcher& w) {
    const std::uint64_t missed = s.published - *w.stopped_at;
    const auto give = [&](std::span<const std::uint8_t> bytes) {
        // Set back by the size of what is sent, so the catch-up counts as in flight until the page
        // reports it. Bytes the tail has lost are counted as taken, since no report will come for
        // them.
        w.consumed = s.published - bytes.size();
        if (!bytes.empty()) w.target->output(session, bytes);
    };
    // From where it left off while the tail reaches back that far; else what a new view gets.
    if (missed <= s.tail.size())
        s.tail.last(static_cast<std::size_t>(missed), give);
    else
        s.tail.snapshot(give);
    w.stopped_at.reset();
    w.full = false;
}

// At 50,000,000 bytes a second the default 20 ms give 1,000,000 bytes. At 1,000,000 a second they
// would give 20,000, so the floor of 32,768 applies.
std::size_t OutputFlow::key_window_for(const Watcher& w) const {
    if (!w.rate) return window_.key_floor;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(window_.key_span).count();
    const std::uint64_t frame = *w.rate * static_cast<std::uint64_t>(us) / 1'000'000;
    return static_cast<std::size_t>(std::max<std::uint64_t>(frame, window_.key_floor));
}

void OutputFlow::settle_key_locked(Watcher& w, Clock::time_point now) const {
    // Zero means that no key waits.
    if (w.key_window == 0) return;
    // Both are needed: the hold time has passed and the page has taken all that was published
    // before the key.
    if (now >= w.key_until && w.consumed >= w.key_at) {
        w.key_window = 0;
        return;
    }
    // Computed again each time, so a newly reported rate takes effect while the key still waits.
    w.key_window = key_window_for(w);
}

void OutputFlow::look_later_locked(Clock::time_point now) {
    // One pending look serves all sessions, since it goes through every one of them.
    if (!time_.later || look_pending_) return;
    std::optional<Clock::time_point> first;
    for (const auto& [id, s] : sessions_) {
        for (const auto& [page, w] : s.watchers) {
            if (w.full && !w.stopped_at)
                first = std::min(first.value_or(w.late_since), w.late_since);
        }
    }
    if (!first) return;
    look_pending_ = true;
    const auto delay = std::max(Clock::duration::zero(), *first + kStoppedReading - now);
    // The later function is called with the flow's mutex held and the callback takes that mutex,
    // so it must not run the callback before returning.
    time_.later(delay, [anchor = anchor_] {
        std::lock_guard lock(anchor->mutex);
        if (anchor->flow) anchor->flow->look_at_late_readers();
    });
}

void OutputFlow::look_at_late_readers() {
    std::lock_guard lock(mutex_);
    look_pending_ = false;
    const auto now = time_.now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        auto next = std::next(it);
        if (stop_late_readers_locked(it->second, now)) settle_locked(it);
        it = next;
    }
    look_later_locked(now);
}

// Registers the page and sends its replay under one lock, so no published bytes can fall between
// the two.
void OutputFlow::watch(const std::string& page, const std::string& session,
                       std::shared_ptr<OutputTarget> target, bool replay, bool handed) {
    std::lock_guard lock(mutex_);
    Session& s = session_locked(session);
    // Output published before the page watched is not its to take; the tail it asked for
    // is not counted either (the page does not report it).
    Watcher w{target, s.published, window_.for_rate(std::nullopt),
              OutputWindowSpan(window_.span, window_.max_span)};
    // Watching again replaces the page's earlier entry, and its counts and window start afresh.
    s.watchers.insert_or_assign(page, std::move(w));
    const auto give = [&](std::span<const std::uint8_t> bytes) { target->replay(session, bytes); };
    if (handed) {
        // The page waits for this replay, so one always goes, empty when nothing came after.
        // The screen stays handed: a view made again for it (a page's second mount) needs it too.
        const std::optional<std::uint64_t> from = s.handed_at;
        // If the screen was handed over at 700 and 1,000 bytes are published, the last 300 are
        // replayed. Without a hand-over nothing counts as missed.
        const std::uint64_t missed = from ? s.published - std::min(*from, s.published) : 0;
        if (missed <= s.tail.size())
            s.tail.last(static_cast<std::size_t>(missed), give);
        else
            s.tail.snapshot(give);
    } else if (replay) {
        s.tail.snapshot(give);
    }
}

void OutputFlow::hand_over(const std::string& page, const std::string& session) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    auto w = it->second.watchers.find(page);
    // Uses what the page has reported, not what it was sent, so bytes still on their way to it are
    // replayed to the next page.
    if (w != it->second.watchers.end()) it->second.handed_at = w->second.consumed;
}

void OutputFlow::unwatch(const std::string& page, const std::string& session) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    it->second.watchers.erase(page);
    // The leaving page may have been the slowest, so the forwarder may have room now.
    settle_locked(it);
}

void OutputFlow::consumed(const std::string& page, const std::string& session, std::uint64_t bytes,
                          std::optional<std::uint64_t> rate) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    Session& s = it->second;
    auto found = s.watchers.find(page);
    if (found == s.watchers.end()) return;
    Watcher& w = found->second;
    const auto now = time_.now();
    const std::uint64_t before = w.consumed;
    // A report larger than what was sent is cut to it, so a page cannot earn credit for output it
    // has not been given.
    w.consumed = std::min(w.consumed + bytes, w.sent(s.published));
    if (rate) w.rate = rate;
    // The page reports in lumps (one per write of its emulator): room for one more.
    w.lump = std::max<std::size_t>(bytes, w.lump - w.lump / 8);
    if (w.stopped_at) {
        // A stopped page only catches up here; its window and late clock stay untouched until it
        // has taken everything it was sent.
        if (w.consumed >= *w.stopped_at) resume_locked(session, s, w);
    } else {
        // A key's short window makes the emulator wait by design: that is no reason to grow.
        if (w.rate && w.key_window == 0) {
            w.span.taken(w.consumed, *w.rate, w.fills, now);
            w.window = window_.for_rate(w.rate, w.span.time(), w.lump);
        }
        settle_key_locked(w, now);
        // Taking anything shows the page still reads.
        if (w.consumed > before) w.late_since = now;
        // Comes after the window and key updates, because it measures the free room against the
        // new limit.
        w.update_full(s.published, now);
    }
    // This report may show that one page still reads, which is what allows the other, late ones to
    // be stopped.
    stop_late_readers_locked(s, now);
    settle_locked(it);
}

void OutputFlow::page_gone(const std::string& page) {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        // Taken before settle_locked, which may erase the current session.
        auto next = std::next(it);
        if (it->second.watchers.erase(page) > 0) settle_locked(it);
        it = next;
    }
}

// Shortens the windows right away. With a 5,000,000 byte window, 3,000,000 in flight and a key
// window of 1,000,000, the page turns full at once, and room returns only when at most 750,000
// remain in flight.
void OutputFlow::typed(std::string_view session) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    Session& s = it->second;
    const auto now = time_.now();
    for (auto& [page, w] : s.watchers) {
        if (w.stopped_at) continue;
        // All output published so far lies ahead of the key's echo, so the page has to take this
        // much before the window may grow again.
        w.key_at = s.published;
        w.key_until = now + window_.key_hold;
        w.key_window = key_window_for(w);
        w.span.forget();
        w.update_full(s.published, now);
    }
}

// Does not check the room: callers ask room() first, and anything beyond it is still delivered and
// leaves the page full. A session unknown so far is created, so its tail fills before any page
// watches.
void OutputFlow::publish(std::string_view session, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    const auto now = time_.now();
    Session& s = session_locked(session);
    s.published += bytes.size();
    bool late = false;
    for (auto& [page, w] : s.watchers) {
        if (w.stopped_at) continue;
        // A key wait that is over ends here, so the fullness below is judged against the normal
        // window again.
        settle_key_locked(w, now);
        if (w.key_window == 0)
            w.span.sent(s.published, w.consumed, w.fills, now,
                        w.window / OutputWindowSpan::kTimedPieces);
        w.update_full(s.published, now);
        late = late || w.full;
    }
    s.tail.append(bytes, [&](std::span<const std::uint8_t> kept) {
        for (auto& [page, w] : s.watchers) {
            // A stopped page is skipped; it gets these bytes from the tail when it resumes.
            if (!w.stopped_at) w.target->output(session, kept);
        }
    });
    if (late) look_later_locked(now);
}

void OutputFlow::ended(std::string_view session) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    it->second.ended = true;
    // Nothing more comes for it: a page that still watches it (its view closed with the
    // session, unannounced) holds nothing.
    it->second.watchers.clear();
    // With no watchers left the room is unlimited, so waiting forwarders are woken. If one is
    // still registered, the session stays until its unwatch_room.
    settle_locked(it);
}

std::size_t OutputFlow::room(std::string_view session) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return kNoLimit;
    // Without a timer of its own, the flow sees a page that stopped reading when it is asked.
    if (stop_late_readers_locked(it->second, time_.now())) settle_locked(it);
    return room_locked(it->second);
}

void OutputFlow::watch_room(std::string_view session,
                            std::shared_ptr<nuvrel_core::runtime::Notify> wake) {
    std::lock_guard lock(mutex_);
    // Creates an unknown session, so a forwarder can register before the first output. Registering
    // does not wake it; only a later settle does.
    session_locked(session).room_watchers.push_back(std::move(wake));
}

void OutputFlow::unwatch_room(std::string_view session,
                              const std::shared_ptr<nuvrel_core::runtime::Notify>& wake) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    // Removes every entry for this wake, had it been registered more than once.
    std::erase(it->second.room_watchers, wake);
    settle_locked(it);
}

std::uint64_t OutputFlow::in_flight(std::string_view session) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return 0;
    std::uint64_t behind = 0;
    for (const auto& [page, w] : it->second.watchers) {
        // For a stopped page only what it was actually sent counts, not what was published since.
        const std::uint64_t given = w.sent(it->second.published);
        behind = std::max(behind, given - std::min(w.consumed, given));
    }
    return behind;
}

std::size_t OutputFlow::window(const std::string& page, std::string_view session) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return 0;
    auto w = it->second.watchers.find(page);
    // While a key waits this is the shortened window.
    return w == it->second.watchers.end() ? 0 : w->second.allowed();
}

bool OutputFlow::stopped_reading(const std::string& page, std::string_view session) const {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return false;
    auto w = it->second.watchers.find(page);
    return w != it->second.watchers.end() && w->second.stopped_at.has_value();
}

std::size_t OutputFlow::sessions() const {
    std::lock_guard lock(mutex_);
    // Includes sessions without viewers whose tail is kept, and ended ones that a forwarder still
    // holds.
    return sessions_.size();
}

}  // namespace nuvrel_app_lib
