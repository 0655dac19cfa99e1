#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// A thread that runs one call at a time for the benchmark's thread, as a
// player's display thread calls its back-end: a back-end's GL context is then
// current on its own thread only, as in the player.
class DisplayThread {
public:
    static constexpr std::chrono::seconds kJobLimit{30};  // for one call

    DisplayThread();
    // Waits for the call running, if any.
    ~DisplayThread();
    DisplayThread(const DisplayThread&) = delete;
    DisplayThread& operator=(const DisplayThread&) = delete;

    // Runs job on the thread and waits for its end. A job that has not ended
    // within kJobLimit ends the program with a message: what it uses belongs
    // to the caller, who cannot wait for it any longer.
    void run(std::function<void()> job);

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void()> job_;   // guarded by mutex_
    std::uint64_t asked_ = 0;     // guarded by mutex_
    std::uint64_t finished_ = 0;  // guarded by mutex_
    bool stopping_ = false;       // guarded by mutex_
    std::thread thread_;
};
