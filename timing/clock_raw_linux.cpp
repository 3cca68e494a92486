// SPDX-License-Identifier: GPL-2.0-or-later
// CLOCK_MONOTONIC_RAW: not slewed by NTP, so its rate holds over a run.
#include "timing/osdepend.h"

#include <ctime>

uint64_t clock_raw_ticks(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}
