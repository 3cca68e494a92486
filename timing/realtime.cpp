// SPDX-License-Identifier: GPL-2.0-or-later
// Waits on deadlines chained from tickbase, elapsed time and the input-line wait.
#include "port/port.h"
#include "port/muldiv.h"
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

uint64_t tick_progress_usec(void)
{
    // A 128-bit product stays exact however long ago the anchor was.
    return mul_div_u64(ticker() - tickbase, 1000000u, ticks_per_sec);
}

int tick_check_io(int32_t port, uint8_t value, uint8_t mask, uint32_t min_usec, uint32_t max_usec)
{
    uint64_t tmin = (uint64_t)min_usec * ticks_per_sec / 1000000u;
    uint64_t tmax = (uint64_t)max_usec * ticks_per_sec / 1000000u;
    uint64_t el;
    for (;;) {
        el = ticker() - tickbase;
        // Tested before every read: no read follows a reading past the bound.
        if (el >= tmax)
            return 0;
        if (((inportb((uint16_t)port) ^ value) & mask) == 0)
            break;
    }
    // The next level is timed from this edge, early or not.
    tickbase += el;
    return el >= tmin;
}
