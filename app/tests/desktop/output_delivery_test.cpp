// Output on its way to a window's page: while the page still runs four deliveries, what
// follows waits and goes as one once it has run one of them, and an event waits for the
// output queued before it. With no main loop running, posted work runs in place, so each
// queue() here reaches the page (or the held batch) before it returns.
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/output_delivery.hpp"

using namespace nuvrel_app_lib::desktop;

namespace {

class FakePage final : public OutputPage {
public:
    bool deliver_output(std::string_view session_id, std::span<const std::uint8_t> bytes,
                        bool replay, std::function<void()> done) override {
        got.push_back(std::string(session_id) + ":" + std::string(bytes.begin(), bytes.end()) +
                      (replay ? " (replay)" : ""));
        running.push_back(std::move(done));
        return true;
    }
    // The page has run its oldest delivery.
    void run_one() {
        auto done = std::move(running.front());
        running.erase(running.begin());
        done();
    }
    std::vector<std::string> got;
    std::vector<std::function<void()>> running;
};

void queue(OutputDelivery& delivery, std::string_view text, bool replay = false) {
    delivery.queue("main", "s",
                   std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                   replay);
}

}  // namespace

TEST(OutputDelivery, FourRunAtOnceWhatFollowsJoinsOneDeliveryAndEventsWaitForIt) {
    FakePage page;
    OutputDelivery delivery(
        [&](const std::string& label) -> OutputPage* { return label == "main" ? &page : nullptr; });
    for (std::string_view text : {"a", "b", "c", "d", "e", "f"})
        queue(delivery, text);
    EXPECT_EQ(page.got, (std::vector<std::string>{"s:a", "s:b", "s:c", "s:d"}));

    std::vector<std::string> events;
    delivery.in_order([&] { events.push_back("event"); });
    queue(delivery, "g");
    EXPECT_TRUE(events.empty()) << "an event went before the output queued ahead of it";

    page.run_one();
    EXPECT_EQ(page.got.back(), "s:ef");
    EXPECT_EQ(events, std::vector<std::string>{"event"});
    EXPECT_EQ(page.got.size(), 5U) << "output after the event waits for a free place";
    page.run_one();
    EXPECT_EQ(page.got.back(), "s:g");
}

TEST(OutputDelivery, APageGoneHoldsNothingBack) {
    FakePage page;
    bool present = true;
    OutputDelivery delivery([&](const std::string& label) -> OutputPage* {
        return present && label == "main" ? &page : nullptr;
    });
    for (std::string_view text : {"a", "b", "c", "d", "e"})
        queue(delivery, text);
    ASSERT_EQ(page.got.size(), 4U);
    // The page reloads: what it was running counts for nothing, and it takes output again.
    delivery.forget("main");
    EXPECT_EQ(page.got.back(), "s:e");
    page.run_one();  // a call of the page since gone ends late
    queue(delivery, "f", true);
    queue(delivery, "g");
    queue(delivery, "h");
    EXPECT_EQ(page.got, (std::vector<std::string>{"s:a", "s:b", "s:c", "s:d", "s:e", "s:f (replay)",
                                                  "s:g", "s:h"}));
}
