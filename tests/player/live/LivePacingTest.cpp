// The live player's pacing arithmetic: the interval from the frames' own
// stamps, the depth it steers the picture queue to, and the wait per picture.
#include <gtest/gtest.h>

#include "LivePacing.h"

using ZOR_Player::LivePacing;

namespace {

struct ArrivalCase {
    const char* name;
    std::vector<std::int64_t> stamps;  // ms since 1970
    std::vector<int> intervals;        // the interval after each
};

TEST(LivePacing, IntervalIsTheMeanOfTheLastFiveGaps)
{
    const std::int64_t t = 1800000000000LL;  // beyond a signed 32-bit count of ms
    const ArrivalCase cases[] = {
        {"40 ms apart", {t, t + 40, t + 80, t + 120, t + 160, t + 200, t + 240},
         {33, 36, 37, 38, 38, 40, 40}},
        {"a gap of 2500 ms counts as 33", {t, t + 40, t + 2540}, {33, 36, 35}},
        {"a gap of 2000 ms is taken", {t, t + 2000}, {33, 1016}},
        {"a stamp going back counts as 33", {t, t + 40, t + 20}, {33, 36, 35}},
        {"slices of one picture are left out", {t, t, t, t + 40, t + 40, t + 80}, {33, 33, 33, 36, 36, 37}},
        {"the oldest gap leaves the ring", {t, t + 10, t + 20, t + 30, t + 40, t + 50, t + 60}, {33, 21, 17, 15, 14, 10, 10}},
    };
    for (const ArrivalCase& c : cases) {
        LivePacing pacing;
        std::vector<int> got;
        for (std::int64_t ms : c.stamps)
            got.push_back(pacing.Arrival(ms));
        EXPECT_EQ(got, c.intervals) << c.name;
        EXPECT_EQ(pacing.FrameInterval(), c.intervals.back()) << c.name;
    }
}

TEST(LivePacing, TargetDepthIsAQuarterSecondOfPictures)
{
    const struct {
        int fps, before, depth;
    } cases[] = {{7, 10, 2}, {9, 10, 2}, {10, 10, 3}, {13, 10, 3}, {25, 10, 6}, {30, 10, 8},
                 {5, 10, 10}, {6, 10, 10}, {31, 10, 10}, {0, 6, 6}, {60, 6, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(LivePacing::TargetDepth(c.fps, c.before), c.depth) << c.fps;
}

TEST(LivePacing, AQueueAboveTargetShortensTheWaitThenDrops)
{
    const struct {
        int adjustment, depth, target, interval;
        int adjusted, wait;
        bool drop;
    } cases[] = {
        {2, 12, 10, 40, 3, 37, false},      // above target: 1 ms shorter per picture
        {3, 12, 10, 40, 4, 36, false},
        {2, 10, 10, 40, 2, 38, false},      // at target: as it was
        {2, 5, 10, 40, 1, 39, false},       // below: slower again
        {0, 5, 10, 40, 0, 40, false},       // not below 0
        {39, 12, 10, 40, 40, 0, false},     // the wait does not go below 0
        {60, 12, 10, 40, 61, 0, false},
        {999, 12, 10, 40, 1000, 0, false},
        {1000, 12, 10, 40, 1000, 0, true},  // past the cap: the backlog is dropped
    };
    for (const auto& c : cases) {
        const LivePacing::Step s = LivePacing::Take(c.adjustment, c.depth, c.target, c.interval);
        EXPECT_EQ(s.adjustmentMs, c.adjusted) << c.adjustment << " " << c.depth;
        EXPECT_EQ(s.drop, c.drop) << c.adjustment << " " << c.depth;
        if (!c.drop) {
            EXPECT_EQ(s.waitMs, c.wait) << c.adjustment << " " << c.depth;
        }
    }
}

}  // namespace
