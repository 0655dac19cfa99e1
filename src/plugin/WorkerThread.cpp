/*
 * Starts, joins and releases one worker thread after another. start swaps in a fresh ThreadControl
 * and hands the new thread the released threads, which it joins before its body runs. join
 * collects the current thread and the released ones within a time budget, detaching any that
 * overrun. release gives the thread a short grace and otherwise parks it in released_ for the next
 * start or join.
 */
#include "WorkerThread.h"

#include <boost/make_shared.hpp>

#include "FrameworkLog.h"
#include "ThreadName.h"
#include "Timing.h"

WorkerThread::WorkerThread() : control_(boost::make_shared<ThreadControl>()) {}

void WorkerThread::start(const char* name, const std::function<Body()>& prepare)
{
    // A thread that ended by itself; released ones are joined by the new one.
    if (thread_)
        joinOne(std::move(thread_), nullptr);
    boost::shared_ptr<ThreadControl> control = boost::make_shared<ThreadControl>();
    // The countdown carries over from the previous control, so a count the owner set before start
    // is kept.
    control->countdown = control_->countdown.load();
    control->stop = false;
    control->running = true;
    control_ = control;
    // prepare runs after control_ is swapped, so if it throws, the fresh control stays current and
    // no thread is held.
    const Body body = prepare();
    // Handed to the new thread, which joins them before its body runs.
    auto before = std::make_shared<ReleasedList>(std::move(released_));
    released_.clear();
    thread_.reset(new boost::thread([control, body, before] {
        struct Running {
            ThreadControl& control;
            // The destructor clears running also when the body throws or is skipped by a stop.
            ~Running() { control.running = false; }
        } running{*control};
        joinAll(*before);
        // A stop requested while the released threads were being joined skips the body.
        if (!control->stop)
            body(control);
    }));
    ZOR::ThreadName::set(*thread_, name);
}

bool WorkerThread::joinOne(std::unique_ptr<boost::thread> thread, const std::function<void()>& retry)
{
    // A thread cannot join itself, so a call from the worker detaches it and reports false.
    if (thread->get_id() == boost::this_thread::get_id()) {
        thread->detach();
        return false;
    }
    ThreadControl::Clock::time_point deadline = ThreadControl::after(kStopBudgetMs);
    // Example with the nominal values: a 10000 ms budget and 100 ms tries give about 100 misses,
    // each followed by retry, before the thread is detached.
    while (!thread->try_join_for(boost::chrono::milliseconds(ZOR::Timing::ms(kStopRetryMs)))) {
        if (ThreadControl::Clock::now() >= deadline) {
            FBLOG_ERROR("a worker thread did not stop in time; it is left to finish by itself");
            thread->detach();
            return false;
        }
        if (retry)
            retry();
    }
    return true;
}

bool WorkerThread::joinAll(ReleasedList& released)
{
    bool all = true;
    for (Released& r : released)
        all = joinOne(std::move(r.thread), r.retry) && all;
    released.clear();
    return all;
}

bool WorkerThread::join(const std::function<void()>& retry)
{
    bool all = joinAll(released_);
    if (thread_)
        all = joinOne(std::move(thread_), retry) && all;
    return all;
}

bool WorkerThread::release(const std::function<void()>& retry)
{
    if (!thread_)
        return true;
    // A release from the worker itself never tries to join; it parks its own thread for a later
    // start or join.
    if (thread_->get_id() != boost::this_thread::get_id() &&
        thread_->try_join_for(boost::chrono::milliseconds(ZOR::Timing::ms(kReleaseGraceMs)))) {
        thread_.reset();
        return true;
    }
    released_.push_back(Released{std::move(thread_), retry});
    return false;
}
