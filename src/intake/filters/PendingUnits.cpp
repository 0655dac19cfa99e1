/*
 * Holds the units a start-code filter collects. Each queued unit is copied behind 00 00 01 into
 * its own frame, and its size is counted against the limit. join concatenates every unit into one
 * key frame, and takeFirst hands out only the first unit; both empty the list.
 */
#include "PendingUnits.h"

#include "Codes.h"

bool PendingUnits::queue(const std::uint8_t* unit, std::size_t length, int kind, const boost::posix_time::ptime& time)
{
    // Example: with maxBytes 1000 and 950 held, a 100-byte unit needs 103 bytes, which is more
    // than the 50 left, so it is refused.
    const long long size = static_cast<long long>(length) + static_cast<long long>(kStartCodeLength);
    if (size > maxBytes_ - bytes_)
        return false;
    FramePtr frame = Frame::Create(static_cast<int>(size));
    // Create gives a size-0 frame when it cannot make the block, so a size mismatch means failure
    // and nothing is queued.
    if (frame->size() != size)
        return false;
    frame->Append(kStartCode, static_cast<int>(kStartCodeLength));
    frame->Append(unit, static_cast<int>(length));
    frame->setType(type_);
    frame->setKind(kind);
    frame->setTime(time);
    units_.push_back(frame);
    bytes_ += size;
    return true;
}

void PendingUnits::clear()
{
    units_.clear();
    bytes_ = 0;
}

FramePtr PendingUnits::join(const boost::posix_time::ptime& time)
{
    if (units_.empty())
        return FramePtr();
    // bytes_ is the sum of the queued frame sizes, and each frame is filled to its size, so every
    // append fits.
    FramePtr frame = Frame::Create(static_cast<int>(bytes_));
    for (const FramePtr& unit : units_)
        frame->Append(unit->data(), unit->length());
    frame->setTime(time);
    frame->setType(type_);
    frame->setKind(FRAME_KEY);
    clear();
    return frame;
}

FramePtr PendingUnits::takeFirst()
{
    if (units_.empty())
        return FramePtr();
    // Handed over whole: no one else holds it, so no copy is needed.
    FramePtr first = units_.front();
    // Every unit after the first is dropped, not kept for a later call.
    clear();
    return first;
}
