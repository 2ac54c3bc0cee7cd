// How often refusals of other users' connections reach the log: once a
// minute per user, with a count, however many come.
#include "mcp/peer_uid.hpp"

#include <gtest/gtest.h>

namespace quorvala::mcp_server {
namespace {

using namespace std::chrono_literals;
using Clock = PeerRefusals::Clock;

TEST(PeerRefusals, OneLineAMinutePerUserWithACount) {
    PeerRefusals r;
    const Clock::time_point t0 = Clock::now();
    auto line = r.refused(1001, t0);  // a user's first: logged at once
    ASSERT_TRUE(line);
    EXPECT_EQ(line->uid, 1001u);
    EXPECT_EQ(line->count, 1u);
    EXPECT_FALSE(r.next_due());

    // A flood within the minute is counted, not logged.
    for (int i = 0; i < 5000; ++i) EXPECT_FALSE(r.refused(1001, t0 + 1s + i * 1ms));
    // Another user is weighed apart.
    ASSERT_TRUE(r.refused(1002, t0 + 10s));
    EXPECT_FALSE(r.refused(1002, t0 + 11s));
    EXPECT_EQ(r.next_due(), t0 + 60s);

    EXPECT_TRUE(r.due(t0 + 59s).empty());
    auto lines = r.due(t0 + 60s);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].uid, 1001u);
    EXPECT_EQ(lines[0].count, 5000u);
    EXPECT_EQ(r.next_due(), t0 + 70s);
    // The count starts again from that line, which opens the next minute.
    EXPECT_FALSE(r.refused(1001, t0 + 61s));
    lines = r.due(t0 + 70s);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].uid, 1002u);
    EXPECT_EQ(lines[0].count, 1u);

    // A refusal after a quiet minute is logged at once, with what it finds
    // still counted.
    line = r.refused(1001, t0 + 125s);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->count, 2u);
    // Users with nothing left to log are forgotten after a quiet minute.
    EXPECT_TRUE(r.due(t0 + 200s).empty());
    EXPECT_FALSE(r.next_due());
    line = r.refused(1002, t0 + 201s);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->count, 1u);
}

}  // namespace
}  // namespace quorvala::mcp_server
