#include "LiveSoundSync.h"

#include <numeric>

namespace ZOR_Player {

void LiveSoundSync::VideoArrived(std::int64_t frameTimeUs, Clock::time_point at)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The later slices of a picture share its time: the first one counts.
    const unsigned last = (next_ + kArrivals - 1) % kArrivals;
    if (anyArrival_ && arrivals_[last].frameTimeUs == frameTimeUs)
        return;
    arrivals_[next_] = {frameTimeUs, at};
    next_ = (next_ + 1) % kArrivals;
    anyArrival_ = true;
}

void LiveSoundSync::PictureShown(std::int64_t frameTimeUs, Clock::time_point at)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!anyArrival_)
        return;
    // The newest arrival with the picture's time.
    for (unsigned i = 1; i <= static_cast<unsigned>(kArrivals); ++i) {
        const Arrival& a = arrivals_[(next_ + kArrivals - i) % kArrivals];
        if (a.frameTimeUs != frameTimeUs || a.at == Clock::time_point())
            continue;
        delays_[delayNext_] = std::chrono::duration_cast<std::chrono::microseconds>(at - a.at).count();
        delayNext_ = (delayNext_ + 1) % kAveraged;
        if (delayCount_ < static_cast<unsigned>(kAveraged))
            ++delayCount_;
        return;
    }
}

bool LiveSoundSync::PictureDelay(std::chrono::microseconds& delay)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (delayCount_ == 0)
        return false;
    const std::int64_t sum = std::accumulate(delays_.begin(), delays_.begin() + delayCount_, std::int64_t(0));
    delay = std::chrono::microseconds(sum / static_cast<std::int64_t>(delayCount_));
    return true;
}

void LiveSoundSync::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    delays_.fill(0);
    delayCount_ = delayNext_ = 0;
}

LiveSoundSync::Placement LiveSoundSync::Place(std::int64_t playsAtUs, std::int64_t dueUs)
{
    constexpr std::int64_t kTolerance = kToleranceMs * 1000LL;
    constexpr std::int64_t kLead = kLeadMs * 1000LL;
    Placement p;
    const std::int64_t early = dueUs - playsAtUs;
    if (early > kLead)
        p.hold = true;
    else if (early > kTolerance)
        p.silenceUs = early;
    else if (-early > kTolerance)
        p.cutUs = -early;
    return p;
}

}  // namespace ZOR_Player
