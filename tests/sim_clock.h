// A simulated counter and reference clock, linked in place of the platform
// files of timing/ so that waits and frames can be checked to the tick.
#pragma once

#include <cstdint>

// Every ticker() returns the counter and then moves it on by the step, so a
// polling loop always sees time pass.
void sim_reset(uint64_t start, uint64_t step);

// From now on every uclock() moves the reference clock by u_step and the
// counter by ticks, so a calibration measures exactly the ticks of the
// uclock() calls that its quarter second takes.
void sim_set_uclock(uint64_t u_step, uint64_t ticks);

// Moves the counter on by ticks at once, as a preempted process would see it.
void sim_jump(uint64_t ticks);

extern uint64_t sim_last;       // what the last ticker() returned
extern unsigned long sim_reads; // ticker() calls since sim_reset
extern int sim_has_tsc;         // what cpu_rdtsc() reports
extern int sim_masked;          // 1 between disable() and enable()
extern int sim_disables;        // disable() calls since sim_reset
extern int sim_locked;          // lock_memory() was called
