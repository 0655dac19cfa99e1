/*
 * Runs callers' jobs one at a time on a single worker thread. run stores the job and bumps asked_
 * under mutex_; loop runs it with the lock released and sets finished_ to asked_; run waits on
 * done_ until the two match.
 */
#include "DisplayThread.h"

#include <cstdio>
#include <cstdlib>

namespace {

// How long the idle thread sleeps before it looks for a stop again.
constexpr std::chrono::seconds kIdleWake{1};

}  // namespace

// thread_ is declared last, so every member that loop reads exists before the thread starts.
DisplayThread::DisplayThread() : thread_([this] { loop(); }) {}

DisplayThread::~DisplayThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DisplayThread::run(std::function<void()> job)
{
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = std::move(job);
    ++asked_;
    wake_.notify_all();
    if (!done_.wait_for(lock, kJobLimit, [this] { return finished_ == asked_; })) {
        std::fprintf(stderr, "A display call did not end within %lld s\n",
                     static_cast<long long>(kJobLimit.count()));
        std::abort();
    }
}

void DisplayThread::loop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The timed wait and its predicate let the loop recheck every second and ignore spurious
        // wakes.
        wake_.wait_for(lock, kIdleWake, [this] { return stopping_ || finished_ != asked_; });
        if (finished_ != asked_) {
            std::function<void()> job = std::move(job_);
            // The lock stays released while the job runs, so the destructor can still set
            // stopping_.
            lock.unlock();
            job();
            lock.lock();
            finished_ = asked_;
            done_.notify_all();
        } else if (stopping_) {
            return;
        }
    }
}
