/*
 * Keeps one process-wide duration factor in an atomic double. It is read once from the environment
 * on first use and can be replaced later by set(). ms() multiplies a nominal duration by it.
 */
#include "Timing.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

namespace ZOR {

namespace {

double fromEnvironment()
{
    const char* text = std::getenv("LUMORRA_TIME_SCALE");
    if (!text)
        return 1.0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // Only a parsed, finite value in (0, 1] is taken, so the factor can shrink durations but never
    // stretch them. "0.1" gives 0.1; "2", "0", "abc" or "" give 1.0.
    if (end == text || !std::isfinite(value) || value <= 0.0 || value > 1.0)
        return 1.0;
    return value;
}

std::atomic<double>& factor()
{
    // The function-local static reads the environment once, at the first call of scale(), set() or
    // ms(), and not before main.
    static std::atomic<double> value(fromEnvironment());
    return value;
}

}  // namespace

double Timing::scale()
{
    return factor().load();
}

void Timing::set(double scale)
{
    if (std::isfinite(scale) && scale > 0.0 && scale <= 1.0)
        factor().store(scale);
}

long Timing::ms(long nominal)
{
    if (nominal <= 0)
        return nominal;
    // Rounds to the nearest millisecond. 500 ms at 0.1 gives 50. 3 ms at 0.1 rounds to 0 and is
    // raised to 1, so a positive wait never becomes a zero wait.
    long scaled = static_cast<long>(std::lround(static_cast<double>(nominal) * scale()));
    return scaled < 1 ? 1 : scaled;
}

}  // namespace ZOR
