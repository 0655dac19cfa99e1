/*
 * Polls until the condition holds or the steady-clock deadline passes. The condition is checked
 * before each 5 ms sleep, so a condition that already holds returns at once.
 */
#include "Poll.h"

#include <chrono>
#include <thread>

bool Poll::until(const std::function<bool()>& condition, double seconds)
{
    using Clock = std::chrono::steady_clock;
    // Built on the steady clock, so a change of the system time does not move the deadline.
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
