/*
 * Turns frame stamps and queue depth into display pacing: Arrival keeps a running mean of the last
 * five stamp gaps, TargetDepth picks the depth to steer for, and Take turns depth against target
 * into a wait or a drop.
 */
#include "LivePacing.h"

#include <algorithm>

namespace ZOR_Player {

int LivePacing::TargetDepth(int fps, int current)
{
    // Rounded to nearest: 25 fps gives 6.75, so 6; 30 fps gives 8.
    if (fps > 6 && fps < 31)
        return static_cast<int>(fps / 4.0 + 0.5);
    return current;
}

int LivePacing::Arrival(std::int64_t ms)
{
    if (any_ && ms == last_)
        return interval_;
    std::int64_t gap = ms - last_;
    if (!any_ || gap < 0 || gap > kMaxGapMs)
        gap = kDefaultIntervalMs;
    any_ = true;
    last_ = ms;
    ring_[write_] = gap;
    // The sixth ring slot keeps write_ off read_, so the oldest gap is still there to subtract
    // once the window is full.
    if (count_ < static_cast<unsigned>(kGapsAveraged)) {
        sum_ += gap;
        write_ = (write_ + 1) % kRingSlots;
        ++count_;
        interval_ = count_ == 1 ? kDefaultIntervalMs : static_cast<int>(sum_ / count_);
    } else {
        sum_ += gap - ring_[read_];
        write_ = (write_ + 1) % kRingSlots;
        read_ = (read_ + 1) % kRingSlots;
        interval_ = static_cast<int>(sum_ / kGapsAveraged);
    }
    return interval_;
}

LivePacing::Step LivePacing::Take(int adjustmentMs, int depth, int target, int intervalMs)
{
    Step step;
    step.adjustmentMs = adjustmentMs;
    if (depth > target) {
        // The adjustment grows one ms per picture taken above target; past 1000 ms the picture is
        // dropped.
        if (++step.adjustmentMs > kMaxAdjustmentMs) {
            step.adjustmentMs = kMaxAdjustmentMs;
            step.drop = true;
            return step;
        }
    } else if (depth < target) {
        step.adjustmentMs = std::max(0, step.adjustmentMs - 1);
    }
    // Example: interval 40, adjustment 2, depth 12 against target 10: adjustment 3, wait 37.
    step.waitMs = std::max(0, intervalMs - step.adjustmentMs);
    return step;
}

}  // namespace ZOR_Player
