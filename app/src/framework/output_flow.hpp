#pragma once
// Flow control of terminal output to the pages, as credits. A page that shows a session
// watches it and reports how many of its output bytes the emulator has taken; the core sends
// a session's output only while every page watching it is less than one window behind. A
// page that stops reading so stalls the session (the pty blocks), and a page that goes away
// releases it. Pages that do not show a session never hold it back.
//
//   flow.watch("serve:3", id);            // the page mounted a view of the session
//   co_await flow.wait_for_room(id);      // in the session's output pump
//   flow.sent(id, bytes.size());          // handed to every page
//   flow.consumed("serve:3", id, n);      // the emulator's write callback, reported back
//   flow.page_gone("serve:3");            // its socket closed
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/notify.hpp"
#include "runtime/task.hpp"

namespace nuvrel_app_lib {

class OutputFlow {
public:
    // A few frames' worth of what an emulator draws; small enough that Ctrl+C in a flood
    // brings the prompt back quickly.
    static constexpr std::size_t kDefaultWindow = 2 * 1024 * 1024;

    explicit OutputFlow(std::size_t window_bytes = kDefaultWindow) : window_(window_bytes) {}

    void watch(const std::string& page, const std::string& session);
    void unwatch(const std::string& page, const std::string& session);
    void consumed(const std::string& page, const std::string& session, std::uint64_t bytes);
    void page_gone(const std::string& page);

    void sent(std::string_view session, std::size_t bytes);
    bool has_room(std::string_view session) const;
    nuvrel_core::runtime::Task<void> wait_for_room(std::string session);

    // Bytes of the session's output the slowest watching page has not taken yet.
    std::uint64_t in_flight(std::string_view session) const;

private:
    struct Session {
        std::uint64_t sent = 0;
        std::map<std::string, std::uint64_t> consumed;  // by watching page
        std::vector<std::shared_ptr<nuvrel_core::runtime::Notify>> waiting;
    };
    std::uint64_t in_flight_locked(const Session& s) const;
    void wake_locked(Session& s);

    std::size_t window_;
    mutable std::mutex mutex_;
    std::map<std::string, Session, std::less<>> sessions_;
};

}  // namespace nuvrel_app_lib
