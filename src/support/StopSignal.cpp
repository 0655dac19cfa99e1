/*
 * Every read and write of the state takes one mutex, so setIfRunning's test and set happen as one
 * step; a concurrent Stop lands either before it, and wins, or after it.
 */
#include "StopSignal.h"

namespace ZOR {

// The signal starts in STOP_CONSTRUCTED, which isRunning reports as not running until Reset.
StopSignal::StopSignal() : state_(STOP_CONSTRUCTED) {}

void StopSignal::Reset()
{
    boost::mutex::scoped_lock lock(mutex_);
    state_ = STOP_RUNNING;
}

void StopSignal::Stop()
{
    boost::mutex::scoped_lock lock(mutex_);
    state_ = STOP_REQUESTED;
}

void StopSignal::setState(int state)
{
    boost::mutex::scoped_lock lock(mutex_);
    state_ = state;
}

bool StopSignal::setIfRunning(int state)
{
    boost::mutex::scoped_lock lock(mutex_);
    // Example: after Stop has set STOP_REQUESTED, this returns false and the stop stays in place.
    if (state_ != STOP_RUNNING)
        return false;
    state_ = state;
    return true;
}

bool StopSignal::isRunning() const
{
    boost::mutex::scoped_lock lock(mutex_);
    return state_ == STOP_RUNNING;
}

int StopSignal::getState() const
{
    boost::mutex::scoped_lock lock(mutex_);
    return state_;
}

}  // namespace ZOR
