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
    dueMs_ += std::max(0.0, mediaMs) / speed;
    double delay = dueMs_ - static_cast<double>(nowUs - anchorUs_) / 1000.0;
    if (delay < -kResyncMs) {
        // The next picture goes up now, and the schedule counts from it.
        anchorUs_ = nowUs;
        dueMs_ = 0;
        delay = 0;
    }
    return std::max(kLeastWaitMs, static_cast<int>(std::lround(delay)));
}

}  // namespace ZOR_Player
