/*
 * Wraps a start and an end time so each read or write takes the one mutex and never sees a
 * half-written value. Copying locks the source's mutex, and assigning locks this object's mutex
 * and then the source's.
 */
#include "TimeRange.h"

TimeRange::TimeRange() = default;

TimeRange::TimeRange(const TimeRange& other)
{
    boost::mutex::scoped_lock theirs(other.lock_);
    start_ = other.start_;
    end_ = other.end_;
}

TimeRange& TimeRange::operator=(const TimeRange& other)
{
    // Self-assignment returns here because locking the same non-recursive mutex twice on one
    // thread would block forever.
    if (this == &other)
        return *this;
    boost::mutex::scoped_lock mine(lock_);
    boost::mutex::scoped_lock theirs(other.lock_);
    start_ = other.start_;
    end_ = other.end_;
    return *this;
}

void TimeRange::SetStart(const boost::posix_time::ptime& start)
{
    boost::mutex::scoped_lock lock(lock_);
    start_ = start;
}

void TimeRange::SetEnd(const boost::posix_time::ptime& end)
{
    boost::mutex::scoped_lock lock(lock_);
    end_ = end;
}

boost::posix_time::ptime TimeRange::GetStart() const
{
    boost::mutex::scoped_lock lock(lock_);
    return start_;
}

boost::posix_time::ptime TimeRange::GetEnd() const
{
    boost::mutex::scoped_lock lock(lock_);
    return end_;
}
