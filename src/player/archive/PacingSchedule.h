#pragma once
#include <cstdint>

namespace ZOR_Player {

// When the archive player shows its next picture: against one clock from the
// picture that began the schedule, so that waits rounded to whole
// milliseconds, a wait that wakes late or a step that takes its time are
// made up by the waits after them, and a minute of recording plays in a
// minute at every speed. Lateness is made up a little at a time: every
// picture stays on screen at least half its own time. A new speed or
// direction begins a new schedule, and so does falling far behind it (a
// stall is not caught up by rushing the pictures after it). Pure arithmetic:
// the run thread owns it and hands it the clock's readings.
class PacingSchedule {
public:
    // The least wait between two steps, so that playback never spins.
    static constexpr int kLeastWaitMs = 2;
    // Further behind than this, the schedule begins again at the picture
    // just shown: a picture and a half at 25 a second is a stall, not the
    // jitter of late wake-ups.
    static constexpr double kResyncMs = 60;
    // The least share of its own time a picture stays on screen while the
    // schedule makes up lateness.
    static constexpr double kLeastShare = 0.5;

    // The next step begins a new schedule (after a pause, a seek, a wait for
    // data).
    void Reset() { running_ = false; }
    bool Running() const { return running_; }

    // The wait, in milliseconds, from now until the next picture: the picture
    // just shown went up at shownUs (clock microseconds), the next one lies
    // mediaMs of recording further on, played at speed in the mode's
    // direction.
    int Next(std::int64_t nowUs, std::int64_t shownUs, double mediaMs, int speed, int mode);

private:
    bool running_ = false;
    std::int64_t anchorUs_ = 0;  // when the schedule's first picture went up
    double dueMs_ = 0;           // from the anchor to the next picture, at speed
    int speed_ = 1;
    int mode_ = 0;
};

}  // namespace ZOR_Player
