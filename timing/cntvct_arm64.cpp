// SPDX-License-Identifier: GPL-2.0-or-later
// The ARM generic timer's virtual count on aarch64, which every aarch64 Linux
// has. Its rate is calibrated like any counter's: CNTFRQ is only what the
// firmware says (a Pi 4 counts at 54 MHz, QEMU at 62.5 MHz).
#include "timing/osdepend.h"
#include "timing/timer.h"

int cpu_rdtsc(void)
{
    return 1;
}

uint64_t ticker(void)
{
    uint64_t v;
    // The ISB keeps the read from being taken ahead of the code before it.
    __asm__ __volatile__("isb\n\tmrs %0, cntvct_el0" : "=r"(v)::"memory");
    return v;
}

const char *counter_name(void)
{
    return "the ARM generic timer (CNTVCT_EL0)";
}

uint64_t counter_nominal_hz(void)
{
    uint64_t f;
    __asm__ __volatile__("mrs %0, cntfrq_el0" : "=r"(f));
    return f;
}
