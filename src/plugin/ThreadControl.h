#pragma once
#include <atomic>

#include <boost/chrono.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

// What the plug-in shares with one of its worker threads: the stop request,
// whether the thread still runs, and a wait that a stop cuts short. The thread
// holds it by shared pointer, so it outlives the plug-in object if it must.
class ThreadControl {
public:
    typedef boost::chrono::steady_clock Clock;

    std::atomic<bool> stop{true};
    std::atomic<bool> running{false};
    // The loader: the outcome of its last turn. The progress thread: ticks
    // left before the next report (its owner sets the first count).
    std::atomic<int> outcome{0};
    std::atomic<int> countdown{0};
    // Held by the loader for a whole turn.
    boost::mutex turn;

    // Waits until the deadline or a stop request; true when stopped.
    bool waitUntil(Clock::time_point deadline);
    void requestStop();

    // Now and a nominal time in milliseconds (scaled by ZOR::Timing).
    static Clock::time_point after(long nominalMs);

private:
    boost::mutex mutex_;
    boost::condition_variable wake_;
};
