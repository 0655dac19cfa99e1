/*
 * Measures how late pictures show, as the median of the last nine delays kept in a ring under the
 * lock, and places sound blocks against it.
 */
#include "LiveSoundSync.h"

#include <algorithm>

namespace ZOR_Player {

std::int64_t LiveSoundSync::NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void LiveSoundSync::PictureShown(std::int64_t frameTimeUs, std::int64_t shownUs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Until nine pictures showed, only slots 0 to delayCount_-1 are filled, since Reset returns
    // delayNext_ to 0; the median reads only those.
    delays_[delayNext_] = shownUs - frameTimeUs;
    delayNext_ = (delayNext_ + 1) % kAveraged;
    if (delayCount_ < static_cast<unsigned>(kAveraged))
        ++delayCount_;
}

bool LiveSoundSync::PictureDelay(std::int64_t& delayUs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (delayCount_ == 0)
        return false;
    // The median: a picture held up once (a late burst of frames) does not
    // move the sound.
    std::array<std::int64_t, kAveraged> sorted = delays_;
    // With an even count the upper middle: four delays give the third smallest.
    const auto middle = sorted.begin() + delayCount_ / 2;
    std::nth_element(sorted.begin(), middle, sorted.begin() + delayCount_);
    delayUs = *middle;
    return true;
}

void LiveSoundSync::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    delays_.fill(0);
    delayCount_ = delayNext_ = 0;
}

LiveSoundSync::Placement LiveSoundSync::Place(std::int64_t nowUs, std::int64_t playsAtUs, std::int64_t dueUs)
{
    constexpr std::int64_t kTolerance = kToleranceMs * 1000LL;
    constexpr std::int64_t kLead = kLeadMs * 1000LL;
    Placement p;
    constexpr std::int64_t kMaxAhead = kMaxAheadMs * 1000LL;
    const std::int64_t early = dueUs - playsAtUs;
    // Beyond five seconds the default placement comes back: handed on at once, unchanged.
    if (dueUs - nowUs > kMaxAhead)
        return p;
    if (dueUs - nowUs > kLead)
        p.hold = true;
    else if (early > kTolerance)
        p.silenceUs = early;
    else if (-early > kTolerance)
        p.cutUs = -early;
    return p;
}

}  // namespace ZOR_Player
