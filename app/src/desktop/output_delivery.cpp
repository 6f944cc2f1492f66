#include "desktop/output_delivery.hpp"

#include "desktop/gtk_thread.hpp"

namespace nuvrel_app_lib::desktop {
namespace {

// The output of the sessions one window's page watches.
class WindowOutput final : public OutputTarget {
public:
    WindowOutput(OutputDelivery& delivery, std::string label)
        : delivery_(delivery), label_(std::move(label)) {}
    void output(std::string_view session, std::span<const std::uint8_t> bytes) override {
        delivery_.queue(label_, session, bytes, false);
    }
    void replay(std::string_view session, std::span<const std::uint8_t> bytes) override {
        delivery_.queue(label_, session, bytes, true);
    }

private:
    OutputDelivery& delivery_;
    std::string label_;
};

}  // namespace

void OutputBatch::add(std::string_view label, std::string_view session_id,
                      std::span<const std::uint8_t> bytes, bool replay) {
    if (!replay) {
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
            if (it->label != label || it->session_id != session_id) continue;
            if (it->replay) break;
            it->bytes.insert(it->bytes.end(), bytes.begin(), bytes.end());
            return;
        }
    }
    pieces.push_back({std::string(label), std::string(session_id),
                      std::vector<std::uint8_t>(bytes.begin(), bytes.end()), replay});
}

void OutputDelivery::queue(std::string_view label, std::string_view session_id,
                           std::span<const std::uint8_t> bytes, bool replay) {
    std::shared_ptr<OutputBatch> fresh;
    {
        std::lock_guard lock(mutex_);
        if (!open_batch_) fresh = open_batch_ = std::make_shared<OutputBatch>();
        open_batch_->add(label, session_id, bytes, replay);
    }
    if (fresh) post_to_gtk([this, batch = std::move(fresh)] { deliver(batch); });
}

void OutputDelivery::close_batch() {
    std::lock_guard lock(mutex_);
    open_batch_.reset();
}

std::shared_ptr<OutputTarget> OutputDelivery::target_for(std::string label) {
    return std::make_shared<WindowOutput>(*this, std::move(label));
}

// On the GTK thread: output that waited for the thread. While the pages run four deliveries,
// it is held, and what follows joins it: a busy page gets one large delivery instead of a
// call per read (each of which it pays for in a call, decoding and an emulator write), and
// it has the next one at hand when it finishes one, so it never waits for this thread and
// the hand-over; an idle page gets a key's echo at once.
void OutputDelivery::deliver(const std::shared_ptr<OutputBatch>& batch) {
    {
        std::lock_guard lock(mutex_);
        if (open_batch_ == batch) open_batch_.reset();
    }
    if (held_.empty() && running() < kDeliveriesAtOnce) {
        send(*batch);
        return;
    }
    if (!held_.empty()) {
        if (auto* last = std::get_if<std::shared_ptr<OutputBatch>>(&held_.back())) {
            for (auto& piece : batch->pieces)
                (*last)->add(piece.label, piece.session_id, piece.bytes, piece.replay);
            return;
        }
    }
    held_.emplace_back(batch);
}

// Deliveries the pages have been handed and not yet run.
int OutputDelivery::running() const {
    int count = 0;
    for (const auto& [label, r] : evaluating_)
        count += r.count;
    return count;
}

// One call per session and page; each page's calls are counted until it has run them.
void OutputDelivery::send(const OutputBatch& batch) {
    for (const auto& piece : batch.pieces) {
        OutputPage* w = find_window_(piece.label);
        if (!w) continue;
        auto& running = evaluating_[piece.label];
        if (running.count == 0) running.round = ++rounds_;
        const bool sent = w->deliver_output(
            piece.session_id, piece.bytes, piece.replay,
            [this, alive = std::weak_ptr<int>(alive_), label = piece.label, round = running.round] {
                if (alive.lock()) ran(label, round);
            });
        if (sent)
            ++running.count;
        else if (running.count == 0)
            evaluating_.erase(piece.label);
    }
}

// The page of window `label` has run one delivery of the round `round`.
void OutputDelivery::ran(const std::string& label, std::uint64_t round) {
    auto it = evaluating_.find(label);
    if (it == evaluating_.end() || it->second.round != round) return;  // a page since gone
    if (--it->second.count == 0) evaluating_.erase(it);
    release_held();
}

void OutputDelivery::forget(const std::string& label) {
    evaluating_.erase(label);
    release_held();
}

// Hands on what was held, in order, while fewer than four deliveries are running. An event
// goes once the output held before it has gone: the pages run what they are handed in
// the order it was handed.
void OutputDelivery::release_held() {
    while (!held_.empty()) {
        if (auto* batch = std::get_if<std::shared_ptr<OutputBatch>>(&held_.front())) {
            if (running() >= kDeliveriesAtOnce) return;
            const std::shared_ptr<OutputBatch> next = std::move(*batch);
            held_.pop_front();
            send(*next);
        } else {
            std::function<void()> work = std::move(std::get<std::function<void()>>(held_.front()));
            held_.pop_front();
            work();
        }
    }
}

void OutputDelivery::in_order(std::function<void()> work) {
    if (held_.empty())
        work();
    else
        held_.emplace_back(std::move(work));
}

}  // namespace nuvrel_app_lib::desktop
