#pragma once
#include <cstdint>

namespace ZOR_Player {

// The live player's pacing arithmetic: the frame interval measured from the
// frames' own time stamps, the picture-queue depth to steer for, and the
// adjustment that shortens the wait while the queue is above that depth.
// Plain values; the owner says which thread touches them (the arrival side
// is the feeding thread's, the adjustment the display thread's).
class LivePacing {
public:
    static constexpr int kDefaultIntervalMs = 33;  // the first gap, and any implausible one
    static constexpr std::int64_t kMaxGapMs = 2000;  // a longer gap is an outage, not a rate
    static constexpr int kGapsAveraged = 5;
    static constexpr int kRingSlots = kGapsAveraged + 1;
    static constexpr int kDefaultTargetDepth = 10;
    static constexpr int kInitialAdjustmentMs = 2;
    static constexpr int kMaxAdjustmentMs = 1000;

    // The depth for a frame rate: a quarter of a second of pictures, for
    // rates from 7 to 30; any other rate keeps the depth as it is.
    static int TargetDepth(int fps, int current);

    // Feeding thread: a video frame stamped ms (milliseconds since 1970)
    // arrived; answers the frame interval. A stamp equal to the last one (a
    // later slice of the same picture) is left out of the gaps.
    int Arrival(std::int64_t ms);
    int FrameInterval() const { return interval_; }

    // What the display thread does with a picture taken while depth pictures
    // remain queued.
    struct Step {
        int adjustmentMs = kInitialAdjustmentMs;
        bool drop = false;  // the backlog is worked off: not shown, no wait
        int waitMs = 0;     // the wait before showing it
    };
    static Step Take(int adjustmentMs, int depth, int target, int intervalMs);

private:
    std::int64_t ring_[kRingSlots] = {0, 0, 0, 0, 0, 0};
    unsigned write_ = 0;
    unsigned read_ = 0;
    unsigned count_ = 0;
    std::int64_t sum_ = 0;
    std::int64_t last_ = 0;
    bool any_ = false;
    int interval_ = kDefaultIntervalMs;
};

}  // namespace ZOR_Player
