// SPDX-License-Identifier: GPL-2.0-or-later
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

// The process loses the CPU for u reference ticks: the reference clock moves
// on by u and the counter by as many ticks as its rate under sim_set_uclock.
// The first arms it for just before the nth ticker() call after sim_reset; the
// second for just after the first uclock() reading at or past reference at.
void sim_pause_before_read(unsigned long nth, uint64_t u);
void sim_pause_after_reference(uint64_t at, uint64_t u);

extern uint64_t sim_last;       // what the last ticker() returned
extern unsigned long sim_reads; // ticker() calls since sim_reset
extern int sim_has_tsc;         // what cpu_rdtsc() reports
extern int sim_masked;          // 1 between disable() and enable()
extern int sim_disables;        // disable() calls since sim_reset
// What priority_raised() says inside disable(): 0 unless a test sets it; 2
// raises the thread to SCHED_FIFO for real (where allowed) until enable().
extern int sim_raised;
extern int sim_locked;          // lock_memory() was called
extern unsigned long sim_unmasked_uclocks; // uclock() calls outside disable()
extern uint64_t sim_rest_end;   // the counter when the last rest_until_ns() ended
extern uint64_t sim_rested_ns;  // what rest_until_ns() slept, in all
extern unsigned long sim_rests; // rest_until_ns() calls
extern long sim_pinned_at;      // sim_reads when pin_cpu() was called, or -1
