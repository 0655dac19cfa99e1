#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// The arrival time of each picture number of a time-coded stream, from its
// first decoded picture carrying that number (the machine's steady clock).
// A plain libavformat reader over RTSP/TCP with a one-thread decoder, on a
// thread of its own from construction to destruction: the reference against
// which the players' screens are timed.
class ArrivalReader {
public:
    using Clock = std::chrono::steady_clock;
    using Arrivals = std::map<int, Clock::time_point>;

    explicit ArrivalReader(const std::string& url) : thread_([this, url] { run(url); }) {}
    ~ArrivalReader()
    {
        stop_ = true;
        thread_.join();
    }
    ArrivalReader(const ArrivalReader&) = delete;
    ArrivalReader& operator=(const ArrivalReader&) = delete;

    Arrivals arrivals()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }
    std::string error()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }
    bool started() { return started_; }
    // Returns once the first numbered picture is decoded; throws
    // std::runtime_error when it failed or did not open within the limit.
    void awaitStart(Clock::duration limit);

private:
    void run(const std::string& url);

    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    std::mutex mutex_;
    Arrivals arrivals_;
    std::string error_;
    std::thread thread_;
};
