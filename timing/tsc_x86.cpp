// SPDX-License-Identifier: GPL-2.0-or-later
// The time-stamp counter on x86. A TSC that is not invariant (CPUID leaf
// 0x80000007, EDX bit 8) follows the CPU's clock, or differs between cores,
// on old PCs; there the system's raw monotonic clock is the counter instead.
#include "timing/osdepend.h"
#include "timing/timer.h"

#include <cpuid.h>
#include <x86intrin.h>

static int use_tsc = 1;

int cpu_rdtsc(void)
{
    unsigned int eax, ebx, ecx, edx;
    // __get_cpuid also checks that CPUID exists and that the leaf is there.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !((edx >> 4) & 1))
        return 0;
    use_tsc = __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) && ((edx >> 8) & 1);
    return 1;
}

uint64_t ticker(void)
{
    return use_tsc ? __rdtsc() : clock_raw_ticks();
}

const char *counter_name(void)
{
    return use_tsc ? "the CPU's invariant time-stamp counter"
                   : "CLOCK_MONOTONIC_RAW (this CPU's time-stamp counter is not invariant)";
}

uint64_t counter_nominal_hz(void)
{
    return use_tsc ? 0 : 1000000000u;
}
