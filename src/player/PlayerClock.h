#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace ZOR_Player {

// The archive player's sense of time: the clock that measures a step, and the
// pacing wait between pictures. Tests put a virtual clock in its place.
class PlayerClock {
public:
    virtual ~PlayerClock() = default;
    virtual std::int64_t NowMicroseconds()
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // Waits up to ms on the condition (the lock held by the caller) until
    // woken answers true.
    virtual void Pace(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, int ms,
                      const std::function<bool()>& woken)
    {
        condition.wait_for(lock, std::chrono::milliseconds(ms), woken);
    }
};

}  // namespace ZOR_Player
