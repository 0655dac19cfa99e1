// The archive player's speed rules, case by case, and what they add up to
// over the steps of a starvation and the climb back.
#include <gtest/gtest.h>

#include "SpeedAdaptation.h"

using ZOR_Player::SpeedAdaptation;
using Speeds = SpeedAdaptation::Speeds;

namespace ZOR_Player {

void PrintTo(const SpeedAdaptation::Speeds& s, std::ostream* out)
{
    *out << "{speed " << s.speed << ", ceiling " << s.ceiling << ", countdown " << s.countdown << "}";
}

}  // namespace ZOR_Player

namespace {

const int kFps = 25;  // a countdown of 3 x 25 = 75 steps

}  // namespace

TEST(SpeedAdaptation, Rules)
{
    typedef Speeds (*Rule)(Speeds, int);
    struct {
        const char* name;
        Rule rule;
        Speeds before, after;
    } cases[] = {
        {"below the ceiling, counting down", &SpeedAdaptation::BeforeStep, {1, 8, 5}, {1, 8, 3}},
        {"below the ceiling, countdown at 1 runs out", &SpeedAdaptation::BeforeStep, {1, 8, 1}, {2, 8, 75}},
        {"a doubling stops at the ceiling", &SpeedAdaptation::BeforeStep, {4, 6, 0}, {6, 6, 75}},
        {"at the ceiling nothing changes", &SpeedAdaptation::BeforeStep, {4, 4, 0}, {4, 4, 0}},
        {"above the ceiling, counting down by one", &SpeedAdaptation::BeforeStep, {8, 4, 1}, {8, 4, 0}},
        {"above the ceiling, run out: one less", &SpeedAdaptation::BeforeStep, {8, 4, 0}, {7, 4, 75}},
        {"starved at the ceiling: 1, ceiling three quarters", &SpeedAdaptation::Starved, {8, 8, 20}, {1, 6, 75}},
        {"starved: the ceiling truncated", &SpeedAdaptation::Starved, {2, 3, 20}, {1, 2, 75}},
        {"starved: the ceiling never below 1", &SpeedAdaptation::Starved, {2, 1, 20}, {1, 1, 75}},
        {"starved at speed 1: nothing changes", &SpeedAdaptation::Starved, {1, 8, 20}, {1, 8, 20}},
        {"running low: one less", &SpeedAdaptation::RunningLow, {4, 8, 20}, {3, 8, 75}},
        {"running low at speed 1: nothing changes", &SpeedAdaptation::RunningLow, {1, 8, 20}, {1, 8, 20}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rule(c.before, kFps), c.after) << c.name;

    struct {
        int requested;
        Speeds after;
    } requests[] = {
        {0, {1, 1, 20}}, {-3, {1, 1, 20}}, {8, {8, 8, 20}}, {32, {32, 32, 20}}, {40, {32, 32, 20}},
    };
    for (const auto& r : requests)
        EXPECT_EQ(SpeedAdaptation::Requested({4, 6, 20}, r.requested), r.after) << r.requested;
}

// A starvation at speed 8 leaves speed 1 below a ceiling of 6; the speed then
// doubles every 1.5 x fps steps until it holds at the ceiling. Apply answers
// true exactly on the steps that changed the speed.
TEST(SpeedAdaptation, StarvationThenTheClimbBack)
{
    SpeedAdaptation adaptation;
    adaptation.Set(8);
    EXPECT_TRUE(adaptation.Apply(&SpeedAdaptation::Starved, kFps));
    EXPECT_EQ(adaptation.Speed(), 1);
    EXPECT_EQ(adaptation.Ceiling(), 6);
    std::vector<std::pair<int, int>> changes;  // step, new speed
    for (int step = 1; step <= 200; ++step)
        if (adaptation.Apply(&SpeedAdaptation::BeforeStep, kFps))
            changes.emplace_back(step, adaptation.Speed());
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{38, 2}, {76, 4}, {114, 6}}));

    // Start again begins at 1 below the same ceiling; the page's speed is the
    // new ceiling, also when it is the speed playing.
    adaptation.Restart();
    EXPECT_EQ(adaptation.Speed(), 1);
    EXPECT_EQ(adaptation.Ceiling(), 6);
    adaptation.Set(1);
    EXPECT_EQ(adaptation.Ceiling(), 1);
    EXPECT_FALSE(adaptation.Apply(&SpeedAdaptation::BeforeStep, kFps));
}
