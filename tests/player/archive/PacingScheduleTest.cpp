// The archive player's pacing schedule, step by step: what each wait is when
// the pictures go up on time, late by a little, late by a stall, and when
// the speed or direction changes.
#include <gtest/gtest.h>

#include "PacingSchedule.h"

using ZOR_Player::PacingSchedule;

TEST(PacingSchedule, LatenessIsMadeUpHalfAPictureAtATimeAndAStallStartsAgain)
{
    struct Step {
        const char* what;
        std::int64_t shownMs, nowMs;  // when the step began (its picture went up), and now
        int speed, mode;
        int wait;                     // ms until the next picture
    } steps[] = {
        {"the first picture begins the schedule", 0, 2, 1, 1, 38},
        {"1 ms late and a 1 ms step: both made up", 41, 42, 1, 1, 38},
        {"30 ms late: made up only down to half a picture's time", 110, 111, 1, 1, 20},
        {"the rest of it", 131, 131, 1, 1, 29},
        {"a stall: the schedule counts from this picture", 400, 401, 1, 1, 39},
        {"on time again", 440, 441, 1, 1, 39},
        {"a new speed begins a new schedule", 480, 481, 2, 1, 19},
        {"a turn round begins a new schedule", 500, 510, 2, 5, 10},
        {"late at speed 2: half of its 20 ms", 520, 560, 2, 5, 10},
        {"a slow step after a stall: never less than the least wait", 600, 700, 2, 5, 2},
    };
    PacingSchedule schedule;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(schedule.Next(s.nowMs * 1000, s.shownMs * 1000, 40, s.speed, s.mode), s.wait);
    }
    schedule.Reset();
    EXPECT_FALSE(schedule.Running());
    EXPECT_EQ(schedule.Next(1000000, 1000000, 40, 1, 1), 40) << "after a reset, from the picture shown";
}
