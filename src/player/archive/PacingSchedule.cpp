/*
 * Each call adds the next picture's recording time over speed to the time due since the anchor,
 * and waits what remains; lateness past the resync limit re-anchors the schedule.
 */
#include "PacingSchedule.h"

#include <algorithm>
#include <cmath>

namespace ZOR_Player {

int PacingSchedule::Next(std::int64_t nowUs, std::int64_t shownUs, double mediaMs, int speed, int mode)
{
    speed = std::max(1, speed);
    if (!running_ || speed != speed_ || mode != mode_) {
        running_ = true;
        anchorUs_ = shownUs;
        dueMs_ = 0;
        speed_ = speed;
        mode_ = mode;
    }
    const double own = std::max(0.0, mediaMs) / speed;
    dueMs_ += own;
    // Example: 40 ms of recording at speed 2 gives own 20; with the clock 5 ms past due, the wait
    // is 15.
    double delay = dueMs_ - static_cast<double>(nowUs - anchorUs_) / 1000.0;
    if (delay < own - kResyncMs) {
        // Far behind: the schedule counts from the picture just shown.
        anchorUs_ = shownUs;
        dueMs_ = own;
        delay = own - static_cast<double>(nowUs - shownUs) / 1000.0;
    } else {
        delay = std::max(delay, own * kLeastShare);
    }
    return std::max(kLeastWaitMs, static_cast<int>(std::lround(delay)));
}

}  // namespace ZOR_Player
