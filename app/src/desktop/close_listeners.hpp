#pragma once
// Which windows' pages listen for close requests. A window whose page listens stays open
// when the user closes it and its page decides; any other window closes at once.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "framework/page_args.hpp"

namespace nuvrel_app_lib::desktop {

inline constexpr std::string_view kCloseRequestedEvent = "nuvrel://close-requested";

class CloseListeners {
public:
    // Looks at a page call on its way to the framework; records listen / unlisten of the
    // close-request event for `label`.
    void observe(std::string_view label, std::string_view command, const PageArgs& args);
    bool listening(std::string_view label) const;
    // The page was reloaded or the window is gone: its listeners went with it.
    void forget(std::string_view label);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::set<std::string>, std::less<>> ids_;  // label -> handler ids
};

}  // namespace nuvrel_app_lib::desktop
