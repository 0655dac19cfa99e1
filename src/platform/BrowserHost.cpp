/*
 * Carries work from any thread to the main thread. ScheduleOnMainThread appends a task to a
 * mutex-guarded queue and adds to an eventfd counter, so wakeFd turns readable for the host's poll
 * loop. processEvents, on the main thread, drains that counter, swaps the queue out under the lock
 * and runs the batch without it. shutdown sets a flag under the same lock, so later scheduling
 * fails.
 */
#include "BrowserHost.h"
#include "Log.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace FB {

namespace {

log4cplus::Logger logger()
{
    // The framework layer writes to the framework log.
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT(Log::kLoggerName));
}

}  // namespace

BrowserHost::BrowserHost() : mainThread_(std::this_thread::get_id())
{
    // Non-blocking, so neither the write when scheduling nor the read when processing can stall;
    // if eventfd fails, wakeFd_ is -1 and tasks still queue with no wake-up.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

BrowserHost::~BrowserHost()
{
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

bool BrowserHost::ScheduleOnMainThread(std::function<void()> task)
{
    if (!task)
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shutDown_)
            return false;
        queue_.push_back(std::move(task));
    }
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        // Non-blocking: a full counter already means "wake up".
        [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }
    return true;
}

bool BrowserHost::isMainThread() const
{
    return std::this_thread::get_id() == mainThread_;
}

std::size_t BrowserHost::processEvents()
{
    if (wakeFd_ >= 0) {
        std::uint64_t count = 0;
        // One read resets the counter to zero however many tasks were scheduled; with nothing
        // written, the non-blocking read simply fails.
        [[maybe_unused]] ssize_t got = ::read(wakeFd_, &count, sizeof count);
    }
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taking the whole queue runs only what was queued so far; tasks scheduled while these run
        // wait for the next call, and running outside the lock lets a task schedule without
        // deadlock.
        batch.swap(queue_);
    }
    std::size_t ran = 0;
    for (auto& task : batch) {
        try {
            task();
        } catch (const std::exception& e) {
            LOG4CPLUS_WARN(logger(), "BrowserHost::processEvents - a task on the main thread failed: " << e.what());
        } catch (...) {
            LOG4CPLUS_WARN(logger(), "BrowserHost::processEvents - a task on the main thread failed");
        }
        ++ran;
    }
    return ran;
}

std::size_t BrowserHost::pendingEvents() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

void BrowserHost::shutdown()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutDown_ = true;
        dropped.swap(queue_);
    }
    // The dropped tasks are destroyed here, outside the lock.
}

bool BrowserHost::isShutDown() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return shutDown_;
}

JSObjectPtr BrowserHost::getPageFunction(const std::string&)
{
    return JSObjectPtr();
}

}  // namespace FB
