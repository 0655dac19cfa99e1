#pragma once
#include <functional>
#include <memory>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

#include "ThreadControl.h"

// One of the plug-in's worker threads, started and stopped again and again:
// the thread and the control it shares with its body. Each start makes a
// fresh control, so a thread that was let go never sees the next one's; the
// control is marked running until the body has returned.
//
// A thread that was asked to stop may be released rather than joined, so
// that the caller never waits for a thread that waits on the network: it is
// kept, and the next thread started joins it before its body runs (two
// bodies never run at once), or join collects it.
//
// Threads: the owner calls from one thread at a time (the browser's, under
// the plug-in's lock for that worker); the body runs on the worker thread and
// holds its control by shared pointer.
class WorkerThread {
public:
    // Nominal timing in milliseconds (scaled by ZOR::Timing).
    static constexpr long kStopRetryMs = 100;     // a joining stop's retry, after every miss
    static constexpr long kStopBudgetMs = 10000;  // how long a stop waits for a worker thread
    static constexpr long kReleaseGraceMs = 20;   // how long a release waits before it lets the thread go

    typedef std::function<void(const boost::shared_ptr<ThreadControl>&)> Body;

    WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Joins a thread that ended by itself (not a released one), makes a fresh control (not
    // stopped, running, with the countdown of the one before), runs prepare
    // for the body, and starts the body on a new thread with the debugger
    // name given. The new thread first joins the released threads (as join
    // does) and runs the body only if no stop came meanwhile. Throws what
    // prepare or starting a thread throws; the fresh control then stays the
    // current one.
    void start(const char* name, const std::function<Body()>& prepare);
    // Joins the thread, and every released one, each within kStopBudgetMs,
    // calling its retry after every miss, and forgets them. A thread that
    // does not end in time, or the calling thread itself, is let go: the
    // workers hold nothing of the plug-in object but a weak pointer. True
    // when all were joined or when there was no thread.
    bool join(const std::function<void()>& retry);
    // The thread, asked to stop, is given kReleaseGraceMs to end; if it does
    // not, it is kept with its retry for the next start or join, and the
    // caller goes on. True when it ended (or there was none).
    bool release(const std::function<void()>& retry);

    const boost::shared_ptr<ThreadControl>& control() const { return control_; }
    // A thread was started and not yet joined (it may have ended by itself).
    bool started() const { return thread_ != nullptr; }
    // Released threads wait to be joined (they may still run).
    bool releasedPending() const { return !released_.empty(); }

private:
    struct Released {
        std::unique_ptr<boost::thread> thread;
        std::function<void()> retry;
    };
    typedef std::vector<Released> ReleasedList;

    // Joins one thread within kStopBudgetMs (see join).
    static bool joinOne(std::unique_ptr<boost::thread> thread, const std::function<void()>& retry);
    static bool joinAll(ReleasedList& released);

    boost::shared_ptr<ThreadControl> control_;
    std::unique_ptr<boost::thread> thread_;
    // Threads released and not yet joined; the owner's thread.
    ReleasedList released_;
};
