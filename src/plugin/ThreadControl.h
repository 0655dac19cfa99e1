#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <boost/thread/mutex.hpp>

// What the plug-in shares with one of its worker threads: the stop request,
// whether the thread still runs, and a wait that a stop cuts short. The thread
// holds it by shared pointer, so it outlives the plug-in object if it must.
class ThreadControl {
public:
    std::atomic<bool> stop{true};
    std::atomic<bool> running{false};
    // The loader: the outcome of its last turn. The progress thread: ticks
    // left before the next report.
    std::atomic<int> outcome{0};
    std::atomic<int> countdown{20};
    // Held by the loader for a whole turn.
    boost::mutex turn;

    // Waits until the deadline or a stop request; true when stopped.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    void requestStop();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
};
