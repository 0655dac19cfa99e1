#pragma once
#include <chrono>

namespace ZOR {

// Keeps a line that comes again and again (a failure of every frame) from
// flooding the log: the first occurrence is written, then at most one line
// every kQuietMs, which tells how many occurrences it stands for.
//
// Plain state: the caller guards it (one thread, or the caller's lock).
class RepeatedLine {
public:
    typedef std::chrono::steady_clock Clock;

    // Nominal, in milliseconds (scaled by ZOR::Timing): the shortest time
    // between two lines of one repeated kind.
    static constexpr long kQuietMs = 60000;

    // Another occurrence at now. Answers how many occurrences the line to
    // write now stands for (this one and those held back since the last
    // line), or 0 when no line is to be written.
    long note(Clock::time_point now);
    // The occurrences held back since the last line written.
    long heldBack() const { return heldBack_; }
    // When the last line was written (the epoch before the first).
    Clock::time_point lastWritten() const { return lastWritten_; }

private:
    bool written_ = false;
    Clock::time_point lastWritten_{};
    long heldBack_ = 0;
};

}  // namespace ZOR
