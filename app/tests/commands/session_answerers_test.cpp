#include "commands/session_answerers.hpp"

#include <gtest/gtest.h>

#include "framework/call_lanes.hpp"

namespace nuvrel_app_lib {
namespace {

TEST(SessionAnswerers, OnePagePerSessionAnswersTheOneThatClaimedLastOrElseTheFirst) {
    SessionAnswerers answerers;
    auto main_page = CallLanes::create();
    auto second_tab = CallLanes::create();

    // Nobody has claimed: the first page to answer does, the others are dropped.
    EXPECT_TRUE(answerers.admits("s1", second_tab));
    EXPECT_FALSE(answerers.admits("s1", main_page));
    EXPECT_TRUE(answerers.admits("s1", second_tab));

    // The user types or focuses in the main page.
    answerers.claim("s1", main_page);
    EXPECT_TRUE(answerers.admits("s1", main_page));
    EXPECT_FALSE(answerers.admits("s1", second_tab));

    // Sessions are apart.
    answerers.claim("s2", second_tab);
    EXPECT_TRUE(answerers.admits("s2", second_tab));
    EXPECT_TRUE(answerers.admits("s1", main_page));

    // The answering page goes (closed, or loaded anew): the next page to answer takes over.
    main_page.reset();
    EXPECT_TRUE(answerers.admits("s1", second_tab));
    auto reloaded = CallLanes::create();
    EXPECT_FALSE(answerers.admits("s1", reloaded));

    // A closed session's record goes; a call from outside a page connection always answers.
    answerers.forget("s1");
    EXPECT_TRUE(answerers.admits("s1", reloaded));
    EXPECT_TRUE(answerers.admits("s1", nullptr));
    EXPECT_FALSE(answerers.admits("s1", second_tab));
}

}  // namespace
}  // namespace nuvrel_app_lib
