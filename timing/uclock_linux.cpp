// SPDX-License-Identifier: GPL-2.0-or-later
// The reference clock on Linux: CLOCK_MONOTONIC scaled to UCLOCK_HZ.
#include "timing/osdepend.h"

#include <time.h>

uint64_t uclock(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds are scaled apart, so the count is exact and
    // cannot overflow for any uptime.
    return (uint64_t)ts.tv_sec * UCLOCK_HZ + (uint64_t)ts.tv_nsec * UCLOCK_HZ / 1000000000u;
}
