#pragma once

namespace ZOR {

// Waits, sleeps, budgets and time-outs keep their nominal values in
// production; tests shrink them all by one factor (LUMORRA_TIME_SCALE, or set()).
class Timing {
public:
    static double scale();
    static void set(double scale);
    // A nominal duration in milliseconds, scaled; never below 1 ms for a
    // positive nominal value.
    static long ms(long nominal);
};

}  // namespace ZOR
