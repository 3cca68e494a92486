// SPDX-License-Identifier: GPL-2.0-or-later
// Platform services behind the timer, one stand-in file each:
//   tsc_x86.cpp       cpu_rdtsc() and ticker()
//   uclock_linux.cpp  uclock()
//   irq_linux.cpp     disable(), enable() and lock_memory()
// The timing arithmetic in osdepend.cpp and realtime.cpp uses only these and
// timer.h, so the tests can link a simulated counter in their place.
#pragma once

#include <cstdint>

// Reference clock ticks per second.
constexpr uint64_t UCLOCK_HZ = 1193180;

// Returns 1 if the CPU reports a time-stamp counter (CPUID leaf 1, EDX bit 4), else 0.
int cpu_rdtsc(void);

// Returns a monotonic count at UCLOCK_HZ, used only to calibrate the counter.
uint64_t uclock(void);

// Locks the process's pages in memory where allowed, so that no page fault
// lands inside a frame; without the right the run goes on unlocked.
void lock_memory(void);
