// OutputDelivery: session output on its way from the output flow's threads to the pages of the
// desktop windows. Output queued before the GTK thread takes it goes in one batch; on that
// thread at most four deliveries run in the pages at once and what follows joins the one held,
// and events to pages wait for the output queued before them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "desktop/output_page.hpp"
#include "framework/output_flow.hpp"

namespace nuvrel_app_lib::desktop {

// Output that waits for the GTK thread, for the pages that watch each session, in order.
// Output for a page and session goes with what already waits for them unless the session's
// tail was queued after that. Later events close the batch, so output never overtakes an
// event sent before it.
struct OutputBatch {
    struct Piece {
        std::string label;
        std::string session_id;
        std::vector<std::uint8_t> bytes;
        bool replay = false;
    };
    std::vector<Piece> pieces;

    void add(std::string_view label, std::string_view session_id,
             std::span<const std::uint8_t> bytes, bool replay);
};

class OutputDelivery {
public:
    // The page of a window's label, or null when there is none (GTK thread).
    using FindWindow = std::function<OutputPage*(const std::string& label)>;

    explicit OutputDelivery(FindWindow find_window) : find_window_(std::move(find_window)) {}

    // Any thread. Output of a session for the page of window `label`, which watches it. The
    // output flow holds each watched session within its window (the page's emulators reopen
    // it), so what waits here and inside WebKit stays bounded.
    void queue(std::string_view label, std::string_view session_id,
               std::span<const std::uint8_t> bytes, bool replay);
    // Any thread, before an event is posted: output after it starts a batch of its own.
    void close_batch();
    // The output flow's target for the sessions one window's page watches.
    std::shared_ptr<OutputTarget> target_for(std::string label);

    // GTK thread. Events to pages run after the output queued before them.
    void in_order(std::function<void()> work);
    // GTK thread. The window's page is gone: what it was still running holds nothing back.
    void forget(const std::string& label);

private:
    void deliver(const std::shared_ptr<OutputBatch>& batch);
    int running() const;
    void send(const OutputBatch& batch);
    void ran(const std::string& label, std::uint64_t round);
    void release_held();

    FindWindow find_window_;
    std::mutex mutex_;
    std::shared_ptr<OutputBatch> open_batch_;  // output not yet taken by the GTK thread
    // A page draws a frame whenever it has run all it was handed, and a delivery sent after
    // that waits for the frame: with four on the way rather than two, one is at hand in its
    // web process more often when it has drawn. What they carry stays within the output
    // flow's window either way.
    static constexpr int kDeliveriesAtOnce = 4;
    // GTK thread only: deliveries each window's page is still running, and what waits for them.
    struct Running {
        std::uint64_t round = 0;  // so that the calls of a page since gone count for nothing
        int count = 0;
    };
    std::unordered_map<std::string, Running> evaluating_;
    std::uint64_t rounds_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // calls that end after this
    using Held = std::variant<std::shared_ptr<OutputBatch>, std::function<void()>>;
    std::deque<Held> held_;
};

}  // namespace nuvrel_app_lib::desktop
