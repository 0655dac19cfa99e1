/*
 * Works out a clip's budget from its first and last second, refusing empty, reversed or day-plus
 * ranges with a reason.
 */
#include "ClipBudget.h"

#include <algorithm>

#include "AVIFileBuffer.h"

std::optional<ClipBudget> ClipBudget::of(int first, int last, std::string& why)
{
    // The subtraction is done in 64 bits so that extreme int seconds cannot overflow.
    const std::int64_t seconds = static_cast<std::int64_t>(last) - first;
    if (seconds <= 0) {
        why = "its last second " + std::to_string(last) + " is not after its first " + std::to_string(first);
        return std::nullopt;
    }
    if (seconds > kLongestSeconds) {
        why = "it lasts " + std::to_string(seconds) + " s, more than the " + std::to_string(kLongestSeconds) +
              " s a clip may last";
        return std::nullopt;
    }
    ClipBudget budget;
    budget.seconds = seconds;
    const std::int64_t guess = seconds * kBytesPerSecond;
    budget.initialBytes = static_cast<int>(std::min<std::int64_t>(guess, AVIFileBuffer::kInitialLimit));
    // Example: for 10 s the guess is 921,600 bytes, and 32 times that is 29,491,200, which is
    // under the floor, so the bound is 33,554,432 unless AVIFileBuffer::kLimit is lower. The time
    // is 60,000 + 20,000 = 80,000 ms.
    budget.boundBytes = std::min<std::int64_t>(std::max(guess * kBoundFactor, kBoundFloor), AVIFileBuffer::kLimit);
    budget.timeMs = kBaseTimeMs + seconds * kTimePerSecondMs;
    return budget;
}
