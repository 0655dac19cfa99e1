/*
 * Implements the stoppable wait: requestStop sets the flag under the same mutex that waitUntil's
 * predicate reads, so a waiter never misses a stop between its check and its sleep.
 */
#include "ThreadControl.h"

#include "Timing.h"

bool ThreadControl::waitUntil(Clock::time_point deadline)
{
    boost::unique_lock<boost::mutex> lock(mutex_);
    return wake_.wait_until(lock, deadline, [this] { return stop.load(); });
}

void ThreadControl::requestStop()
{
    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        stop = true;
    }
    wake_.notify_all();
}

ThreadControl::Clock::time_point ThreadControl::after(long nominalMs)
{
    return Clock::now() + boost::chrono::milliseconds(ZOR::Timing::ms(nominalMs));
}
