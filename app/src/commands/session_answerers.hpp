#pragma once
// Which page answers a session's terminal queries. Every view of a session (a second browser
// tab, a torn-off window and the main page's hidden view of it, a split pane) parses the same
// output, and the emulator in each answers the device-attribute, cursor-position, colour and
// mode queries in it: one answer per view would reach the program, the spare ones landing at
// its prompt as typed text. One page per session answers: the one whose user last typed in or
// focused a view of it; until one has, or once it is gone, the first page that answers.
// What users type goes from any page (and makes it the answerer).
//
// A page is known by its connection's call lanes, which live as long as its connection.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace nuvrel_app_lib {

class CallLanes;

class SessionAnswerers {
public:
    // The page answers the session's queries from now on.
    void claim(std::string_view session, const std::shared_ptr<CallLanes>& page);
    // Whether an answer from the page goes to the session. A page without lanes (a call made
    // outside a page connection) is not told apart, and answers.
    bool admits(std::string_view session, const std::shared_ptr<CallLanes>& page);
    void forget(std::string_view session);

private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<CallLanes>, std::less<>> answerers_;
};

}  // namespace nuvrel_app_lib
