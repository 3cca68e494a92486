// SPDX-License-Identifier: GPL-2.0-or-later
// Platform services behind the timer, one stand-in file each:
//   tsc_x86.cpp          the counter on x86: cpu_rdtsc(), ticker() and the rest
//   cntvct_arm64.cpp     the counter on aarch64
//   counter_generic.cpp  the counter on any other CPU
//   clock_raw_linux.cpp  clock_raw_ticks(), the counter where no CPU counter serves
//   uclock_linux.cpp     uclock()
//   irq_linux.cpp        disable(), enable(), lock_memory() and pin_cpu()
// The timing arithmetic in osdepend.cpp and realtime.cpp uses only these and
// timer.h, so the tests can link a simulated counter in their place.
#pragma once

#include <cstdint>

// Reference clock ticks per second.
constexpr uint64_t UCLOCK_HZ = 1193180;

// Returns 1 if the CPU has a counter to time frames by, else 0: on x86 the
// time-stamp counter (CPUID leaf 1, EDX bit 4); elsewhere always 1. Picks the
// counter that ticker() reads, so it comes first.
int cpu_rdtsc(void);

// What ticker() counts, for --version.
const char *counter_name(void);

// The rate the counter says it has, in ticks a second, or 0 where it says
// none (an x86 TSC). Only a check: the calibration gives the true rate.
uint64_t counter_nominal_hz(void);

// CLOCK_MONOTONIC_RAW in nanoseconds.
uint64_t clock_raw_ticks(void);

// Keeps the process on the CPU it runs on now, where allowed, so that the
// counter is read on one core only for the whole run.
void pin_cpu(void);

// Returns a monotonic count at UCLOCK_HZ, used only to calibrate the counter.
uint64_t uclock(void);

// Locks the process's pages in memory where allowed, so that no page fault
// lands inside a frame; without the right the run goes on unlocked.
void lock_memory(void);
