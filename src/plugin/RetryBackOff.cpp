/*
 * Successive failures pause 1000, 2000, 4000, 8000, then 10000 ms at most.
 */
#include "RetryBackOff.h"

#include <algorithm>

long RetryBackOff::failed()
{
    const long pause = next_;
    next_ = std::min(pause * 2, kMostMs);
    return pause;
}

void RetryBackOff::delivered()
{
    next_ = kFirstMs;
}
