// SPDX-License-Identifier: GPL-2.0-or-later
// Timer: the CPU's free-running counter (the time-stamp counter on x86, the
// generic timer's virtual counter on aarch64, a raw monotonic clock
// elsewhere; osdepend.h), calibrated at start-up, and the waits that every
// timed sequence is built from.
//
// Interface summary
//   ticks_per_sec        counter ticks per second; 0 until init_ticker succeeds
//   tickbase             the anchor from which the next deadline is counted
//   ticker()             the counter now
//   init_ticker()        calibrates ticks_per_sec
//   disable(), enable()  keep everything else off the CPU around a frame
//   tick_wait_usec()     waits for the next deadline on the grid
//   tick_progress_usec() microseconds since the anchor
//   tick_check_io()      waits, within bounds, for input bits to reach a value
//
// A timed sequence starts with `tickbase = ticker();`. Each wait then ends at
// the previous deadline plus its interval, so the edges stay on a grid however
// long the work between the waits took, as long as it fits inside them.
#pragma once

#include <cstdint>

// Counter ticks per second; written once by init_ticker.
extern uint64_t ticks_per_sec;
// The anchor: the counter value from which the next deadline is counted.
extern uint64_t tickbase;

// Returns the counter now.
uint64_t ticker(void);

// Calibrates ticks_per_sec against the reference clock (about 0.35 s).
// Returns 1, or 0 when the CPU has no counter to time frames by (an x86
// without a time-stamp counter).
int init_ticker(void);

// Blocks signals and, where allowed, raises the thread to real-time priority,
// so that nothing else runs on this CPU until enable(). Not nestable.
void disable(void);
// Between disable() and enable(): 1 when the thread runs at real-time
// priority (raised, or the user's own), so that it wakes at once when a
// blocking call returns; 0 when this user may not have it.
int priority_raised(void);
// Restores the signal mask and scheduling that disable() found.
void enable(void);

// Busy-waits until usec microseconds past tickbase, then moves tickbase to that
// deadline (not to the moment the wait noticed it). usec must not be negative.
void tick_wait_usec(int32_t usec);

// Returns the microseconds elapsed since tickbase; tickbase does not move.
uint64_t tick_progress_usec(void);

// Polls inportb(port) until (byte ^ value) & mask is 0, giving up once max_usec
// have passed since tickbase. A match re-anchors tickbase at its moment.
// Returns 1 for a match at or after min_usec, 0 for an early match or a time-out
// (tickbase unmoved on a time-out).
int tick_check_io(int32_t port, uint8_t value, uint8_t mask, uint32_t min_usec, uint32_t max_usec);
