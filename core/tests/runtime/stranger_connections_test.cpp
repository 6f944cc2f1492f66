// Which stranger a new connection pushes out: the oldest of its own peer when that peer is at
// its bound, otherwise the oldest of all when the listener is; released ones never.
#include "runtime/stranger_connections.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nuvrel_core::runtime::StrangerConnections;

TEST(StrangerConnections, ANewOnePushesOutTheOldestOfItsPeerThenOfAll) {
    StrangerConnections strangers({.per_listener = 4, .per_peer = 2});
    std::vector<std::string> closed;
    auto admit = [&](const std::string& peer, const std::string& name) {
        return strangers.admit(peer, [&closed, name] { closed.push_back(name); });
    };
    admit("a", "a1");
    const auto a2 = admit("a", "a2");
    admit("a", "a3");  // a at its bound: a1 goes
    EXPECT_EQ(closed, (std::vector<std::string>{"a1"}));
    admit("b", "b1");
    admit("c", "c1");  // four now: a2 a3 b1 c1
    strangers.release(a2);
    admit("c", "c2");  // room again after the release
    EXPECT_EQ(closed, (std::vector<std::string>{"a1"}));
    admit("d", "d1");  // the listener at its bound: the oldest of all, a3
    EXPECT_EQ(closed, (std::vector<std::string>{"a1", "a3"}));
    EXPECT_EQ(strangers.size(), 4u);
    strangers.release(a2);  // twice: nothing
    EXPECT_EQ(strangers.size(), 4u);
}

}  // namespace
