/*
 * Decides, for each occurrence, whether a line is written now or held back until the quiet time
 * since the last written line has passed.
 */
#include "RepeatedLine.h"

#include "Timing.h"

namespace ZOR {

long RepeatedLine::note(Clock::time_point now)
{
    if (written_ && now - lastWritten_ < std::chrono::milliseconds(Timing::ms(kQuietMs))) {
        ++heldBack_;
        return 0;
    }
    // Example with the nominal values: a first call at 0 s returns 1, ten calls within the next
    // minute return 0, and a call at 61 s returns 11.
    const long count = heldBack_ + 1;
    written_ = true;
    lastWritten_ = now;
    heldBack_ = 0;
    return count;
}

}  // namespace ZOR
