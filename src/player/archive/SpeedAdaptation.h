#pragma once
#include <mutex>

namespace ZOR_Player {

// The archive player's speed: the speed playing (pictures per step and divisor
// of the pacing wait), the ceiling the page asked for, and the countdown of
// steps to the next change. The page sets the speed and with it the ceiling;
// the run thread starts playback at 1, lowers the speed when the buffer runs
// dry or low, and climbs back to the ceiling step by step. Any thread; every
// operation holds the unit's own lock, and none calls out.
class SpeedAdaptation {
public:
    static constexpr int kMinSpeed = 1;
    static constexpr int kMaxSpeed = 32;
    // Steps between two changes, in frames of the stream's rate: the countdown
    // falls by 2 a step climbing (a doubling every 1.5 x fps steps) and by 1
    // settling.
    static constexpr int kCountdownFrames = 3;

    struct Speeds {
        int speed = kMinSpeed;
        int ceiling = kMinSpeed;
        int countdown = 0;
        bool operator==(const Speeds&) const = default;
    };

    // The rules. fps: the stream's frame rate (1 or more).
    // Before each step: below the ceiling the countdown falls by 2 and, run
    // out, doubles the speed up to the ceiling; above it the countdown falls
    // by 1 and, run out, takes 1 off the speed.
    static Speeds BeforeStep(Speeds s, int fps);
    // The buffer ran dry at a speed above 1: back to 1, the ceiling down to
    // three quarters (at least 1).
    static Speeds Starved(Speeds s, int fps);
    // The buffer is running low in the play direction: 1 off a speed above 1.
    static Speeds RunningLow(Speeds s, int fps);
    // The page's speed, clamped to 1..32, is also the new ceiling.
    static Speeds Requested(Speeds s, int speed);

    int Speed() const;
    int Ceiling() const;
    // The page's speed (Requested).
    void Set(int speed);
    // Playback starts again at speed 1 below the ceiling the page set.
    void Restart();
    // Run thread: applies a rule; true when the speed changed, which the
    // player reports.
    bool Apply(Speeds (*rule)(Speeds, int), int fps);

private:
    mutable std::mutex mutex_;
    Speeds speeds_;
};

}  // namespace ZOR_Player
