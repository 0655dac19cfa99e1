#pragma once
#include <functional>

// Polls a condition (every 5 ms) for tests that wait on other threads.
class Poll {
public:
    // True as soon as the condition holds; false when it did not within the
    // seconds given (wall-clock time, not scaled).
    static bool until(const std::function<bool()>& condition, double seconds = 30);
};
