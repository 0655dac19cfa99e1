#include "ThreadControl.h"

bool ThreadControl::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_until(lock, deadline, [this] { return stop.load(); });
}

void ThreadControl::requestStop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop = true;
    }
    wake_.notify_all();
}
