/*
 * Keeps the playback speed and its ceiling under one mutex. The rules are pure functions on a
 * Speeds copy, and Apply runs one under the lock and reports whether the speed moved. Set makes
 * speed and ceiling the request; starvation cuts the ceiling and drops to the minimum.
 */
#include "SpeedAdaptation.h"

#include <algorithm>

namespace ZOR_Player {

SpeedAdaptation::Speeds SpeedAdaptation::BeforeStep(Speeds s, int fps)
{
    // The countdown falls two a step here, so each climb comes after half of kCountdownFrames*fps
    // steps; each climb doubles, so 3 becomes 6, or 5 under a ceiling of 5.
    if (s.speed < s.ceiling) {
        s.countdown -= 2;
        if (s.countdown < 0) {
            s.speed = std::min(s.speed * 2, s.ceiling);
            s.countdown = kCountdownFrames * fps;
        }
    }
    if (s.speed > s.ceiling) {
        s.countdown -= 1;
        if (s.countdown < 0) {
            s.speed = std::max(kMinSpeed, s.speed - 1);
            s.countdown = kCountdownFrames * fps;
        }
    }
    return s;
}

SpeedAdaptation::Speeds SpeedAdaptation::Starved(Speeds s, int fps)
{
    if (s.speed > kMinSpeed) {
        // Example: a ceiling of 8 becomes 6, and the speed climbs back toward it from the minimum.
        s.ceiling = std::max(kMinSpeed, static_cast<int>(0.75 * s.ceiling));
        s.countdown = kCountdownFrames * fps;
        s.speed = kMinSpeed;
    }
    return s;
}

SpeedAdaptation::Speeds SpeedAdaptation::RunningLow(Speeds s, int fps)
{
    if (s.speed > kMinSpeed) {
        s.countdown = kCountdownFrames * fps;
        s.speed = std::max(kMinSpeed, s.speed - 1);
    }
    return s;
}

SpeedAdaptation::Speeds SpeedAdaptation::Requested(Speeds s, int speed)
{
    s.speed = std::clamp(speed, kMinSpeed, kMaxSpeed);
    s.ceiling = s.speed;
    return s;
}

int SpeedAdaptation::Speed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return speeds_.speed;
}

int SpeedAdaptation::Ceiling() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return speeds_.ceiling;
}

void SpeedAdaptation::Set(int speed)
{
    std::lock_guard<std::mutex> lock(mutex_);
    speeds_ = Requested(speeds_, speed);
}

void SpeedAdaptation::Restart()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The ceiling and countdown are left alone, so BeforeStep climbs back toward the same ceiling.
    speeds_.speed = kMinSpeed;
}

bool SpeedAdaptation::Apply(Speeds (*rule)(Speeds, int), int fps)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int before = speeds_.speed;
    speeds_ = rule(speeds_, fps);
    return speeds_.speed != before;
}

}  // namespace ZOR_Player
