// SPDX-License-Identifier: GPL-2.0-or-later
// The recording stand-in's clock on Linux: CLOCK_MONOTONIC, which shares
// nothing with the CPU's counter, so that a trace shows the real time of each
// write even when the counter's calibration is wrong.
#include "port/backend.h"

#include <time.h>

uint64_t trace_clock_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}
