/*
 * Runs a count-down on its own thread. start() stores a shared pointer to itself in self_. run()
 * swaps that pointer into a local, so the object stays alive until the thread function returns,
 * even if every outside holder releases it from inside a callback. Each tick waits on the
 * condition variable for a scaled interval, and stop() wakes it at once. kick() only sets an
 * atomic flag, which the loop consumes on its next tick to restart the count.
 */
#include "Watchdog.h"

#include <cassert>

#include <boost/bind/bind.hpp>
#include <boost/chrono.hpp>
#include <log4cplus/loggingmacros.h>

#include "Timing.h"

namespace ZOR {

Watchdog::Watchdog(boost::shared_ptr<IWatchable> watched, int id, bool warnings, int timeout)
    : watched_(std::move(watched)),
      warnings_(warnings),
      timeout_(timeout),
      id_(id),
      logger_(log4cplus::Logger::getInstance("Watchdog"))
{
    assert(watched_);
}

Watchdog::~Watchdog()
{
    // The last reference goes either on the watchdog's own thread, as it ends,
    // or on another thread after that thread has ended or was never started.
    if (thread_ && thread_->joinable()) {
        // A thread cannot join itself. When the destructor runs on the watchdog's own thread, that
        // thread is detached and finishes on its own.
        if (thread_->get_id() == boost::this_thread::get_id())
            thread_->detach();
        else
            thread_->join();
    }
}

void Watchdog::start()
{
    boost::unique_lock<boost::mutex> lock(mutex_);
    // This does nothing on a second start, after stop(), or with no watched object. There is at
    // most one thread, and a stopped watchdog never restarts.
    if (thread_ || stop_ || !watched_)
        return;
    // self_ is filled before the thread exists, so run() always finds it. If thread creation
    // throws, the reference is dropped so the object does not keep itself alive.
    self_ = shared_from_this();
    try {
        thread_.reset(new boost::thread(boost::bind(&Watchdog::run, this)));
    } catch (...) {
        self_.reset();
        throw;
    }
}

void Watchdog::stop()
{
    boost::shared_ptr<boost::thread> thread;
    {
        boost::unique_lock<boost::mutex> lock(mutex_);
        // stop_ is set under the mutex, so tick()'s predicate cannot miss it between its check and
        // its wait.
        stop_ = true;
        if (thread_ && thread_->get_id() == boost::this_thread::get_id())
            return;  // inside a callback: the loop ends when it returns
        thread = thread_;
    }
    // The notify comes after the lock is released, and join() then waits for run() to return.
    wake_.notify_all();
    if (thread && thread->joinable())
        thread->join();
}

bool Watchdog::stopping()
{
    boost::unique_lock<boost::mutex> lock(mutex_);
    return stop_;
}

bool Watchdog::tick()
{
    boost::unique_lock<boost::mutex> lock(mutex_);
    const boost::chrono::milliseconds wait(Timing::ms(kTick));
    // wait_for with a predicate returns true as soon as stop_ is set, or false on a timeout with
    // stop_ still unset. The negation therefore means "a full tick passed, go on".
    return !wake_.wait_for(lock, wait, [this] { return stop_; });
}

void Watchdog::run()
{
    boost::shared_ptr<Watchdog> self;
    {
        boost::unique_lock<boost::mutex> lock(mutex_);
        self.swap(self_);
    }
    try {
        // The first tick only waits; counting starts after it.
        if (!tick())
            return;
        int remaining = timeout_;
        for (;;) {
            if (kicked_.exchange(false)) {
                remaining = timeout_;
            } else {
                // The count uses the nominal kTick while the wait uses the scaled one, so a
                // time-out keeps its number of ticks under any scale. With a time-out of 2000:
                // remaining goes 1500 (no warning, since it is not below 1500), then 1000, 500 and
                // 0 with a warning each, and it expires at 0.
                remaining -= kTick;
                if (warnings_ && remaining < timeout_ * kWarnBelow) {
                    // Checked before each warning, so a stop() between ticks never produces a
                    // callback.
                    if (stopping())
                        return;
                    watched_->onWarning(id_);
                }
                if (remaining <= 0)
                    break;
            }
            if (!tick())
                return;
        }
        if (!stopping())
            watched_->onExpired(id_);
    } catch (const std::exception& e) {
        // Exceptions from onWarning or onExpired are logged here and end the thread quietly
        // instead of escaping the thread function.
        LOG4CPLUS_ERROR(logger_, "watchdog " << id_ << ": callback failed: " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(logger_, "watchdog " << id_ << ": callback failed");
    }
}

}  // namespace ZOR
