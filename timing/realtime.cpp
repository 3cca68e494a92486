// Waits on deadlines chained from tickbase, elapsed time and the input-line wait.
#include "timing/timer.h"

uint64_t tickbase;

void tick_wait_usec(int32_t usec)
{
    // Converted once, before the polling, so the call and the caller's port
    // write shorten the polling rather than lengthen the interval.
    uint64_t d = (uint64_t)(int64_t)usec * ticks_per_sec / 1000000u;
    while (ticker() - tickbase < d) {
    }
    tickbase += d;
}
