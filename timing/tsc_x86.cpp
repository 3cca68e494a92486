// SPDX-License-Identifier: GPL-2.0-or-later
// The time-stamp counter on x86. Elsewhere there is none, and the run ends
// with the missing-counter message.
#include "timing/osdepend.h"
#include "timing/timer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>

int cpu_rdtsc(void)
{
    unsigned int eax, ebx, ecx, edx;
    // __get_cpuid also checks that CPUID exists and that leaf 1 is there.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return 0;
    return (edx >> 4) & 1;
}

uint64_t ticker(void)
{
    return __rdtsc();
}

#else

int cpu_rdtsc(void)
{
    return 0;
}

uint64_t ticker(void)
{
    return 0;
}

#endif
