/*
 * Every method takes the one mutex, so frames may be pushed from any thread while the test reads
 * copies of the counters and of the kept frames.
 */
#include "RecordingSink.h"

void RecordingSink::refuseWhen(Refusal rule)
{
    std::lock_guard<std::mutex> lock(mutex_);
    refusal_ = std::move(rule);
}

void RecordingSink::keepFrames(bool keep)
{
    std::lock_guard<std::mutex> lock(mutex_);
    keep_ = keep;
}

int RecordingSink::PushFrame(FramePtr& frame)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // offered_ counts refused frames too, so the rule sees 0 for the first offer. After each push,
    // offered equals taken plus refused.
    const std::size_t before = offered_++;
    if (refusal_ && refusal_(frame, before)) {
        ++refused_;
        return -1;
    }
    ++taken_;
    // The frame counts as taken even when it is not kept.
    if (keep_)
        frames_.push_back(frame);
    return 0;
}

std::vector<FramePtr> RecordingSink::frames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::size_t RecordingSink::offered() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return offered_;
}

std::size_t RecordingSink::taken() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
}

std::size_t RecordingSink::refused() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}
