// SPDX-License-Identifier: GPL-2.0-or-later
// Any other CPU (32-bit ARM among them): the system's raw monotonic clock in
// nanoseconds is the counter, a vDSO call a reading.
#include "timing/osdepend.h"
#include "timing/timer.h"

int cpu_rdtsc(void)
{
    return 1;
}

uint64_t ticker(void)
{
    return clock_raw_ticks();
}

const char *counter_name(void)
{
    return "CLOCK_MONOTONIC_RAW";
}

uint64_t counter_nominal_hz(void)
{
    return 1000000000u;
}
