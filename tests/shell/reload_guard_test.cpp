/*
 * Tests that the guard allows three reloads within a 60-second window, refuses for good after a
 * fourth, and keeps allowing reloads that come slowly enough.
 */
#include "shell/reload_guard.hpp"

#include <gtest/gtest.h>

using namespace quorvala::shell;
using namespace std::chrono_literals;

TEST(ReloadGuard, ReloadsWithinTheBoundThenGivesUpForGood) {
    ReloadGuard g(3, 60s);
    const auto t = ReloadGuard::Clock::time_point{} + 1000s;
    EXPECT_TRUE(g.may_reload(t));
    EXPECT_TRUE(g.may_reload(t + 1s));
    EXPECT_TRUE(g.may_reload(t + 2s));
    EXPECT_FALSE(g.may_reload(t + 3s));
    EXPECT_TRUE(g.given_up());
    // Even long after, the window keeps its error rather than starting over.
    EXPECT_FALSE(g.may_reload(t + 3600s));
}

TEST(ReloadGuard, EndsSpreadOverTimeAreEachReloaded) {
    ReloadGuard g(3, 60s);
    auto t = ReloadGuard::Clock::time_point{} + 1000s;
    // A 60-second span holds at most three of these calls, for example those at 0, 25 and 50 s.
    for (int i = 0; i < 20; ++i, t += 25s) EXPECT_TRUE(g.may_reload(t)) << i;
    EXPECT_FALSE(g.given_up());
}
