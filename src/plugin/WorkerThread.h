#pragma once
#include <functional>
#include <memory>

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "ThreadControl.h"

// One of the plug-in's worker threads, started and stopped again and again:
// the thread and the control it shares with its body. Each start makes a
// fresh control, so a thread that was let go never sees the next one's; the
// control is marked running until the body has returned.
//
// Threads: the owner calls from one thread at a time (the browser's, under
// the plug-in's lock for that worker); the body runs on the worker thread and
// holds its control by shared pointer.
class WorkerThread {
public:
    // Nominal timing in milliseconds (scaled by ZOR::Timing).
    static constexpr long kStopRetryMs = 100;     // a joining stop's retry, after every miss
    static constexpr long kStopBudgetMs = 10000;  // how long a stop waits for a worker thread

    typedef std::function<void(const boost::shared_ptr<ThreadControl>&)> Body;

    WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Joins a thread that ended by itself, makes a fresh control (not
    // stopped, running, with the countdown of the one before), runs prepare
    // for the body, and starts the body on a new thread with the debugger
    // name given. Throws what prepare or starting a thread throws; the fresh
    // control then stays the current one.
    void start(const char* name, const std::function<Body()>& prepare);
    // Joins the thread within kStopBudgetMs, calling retry after every miss,
    // and forgets it. A thread that does not end in time, or the calling
    // thread itself, is let go: the workers hold nothing of the plug-in object
    // but a weak pointer. True when joined or when there was no thread.
    bool join(const std::function<void()>& retry);

    const boost::shared_ptr<ThreadControl>& control() const { return control_; }
    // A thread was started and not yet joined (it may have ended by itself).
    bool started() const { return thread_ != nullptr; }

private:
    boost::shared_ptr<ThreadControl> control_;
    std::unique_ptr<boost::thread> thread_;
};
