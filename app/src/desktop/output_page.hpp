#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace nuvrel_app_lib::desktop {

// A window's page as output reaches it (WebViewWindow). `done` runs on the GTK thread once the
// page has run the delivery; false, and `done` never runs, when the page is going away.
class OutputPage {
public:
    virtual bool deliver_output(std::string_view session_id, std::span<const std::uint8_t> bytes,
                                bool replay, std::function<void()> done) = 0;

protected:
    ~OutputPage() = default;
};

}  // namespace nuvrel_app_lib::desktop
