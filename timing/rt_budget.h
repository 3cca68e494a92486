// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel's real-time allowance. A task at real-time priority may run for
// sched_rt_runtime_us of every sched_rt_period_us on its CPU (950 ms of each
// second, by default); past that the kernel throttles it, mid-frame, for the
// rest of the period. Frames that follow each other with short rests would
// ask for more, so the time spent at real-time priority is kept, and a frame
// waits until it fits in what the allowance leaves over any period's length.
//
// Times are nanoseconds of one monotonic clock; the arithmetic is pure, and
// irq_linux.cpp feeds it what disable() and enable() spend.
#pragma once

#include <cstdint>

// The allowance: runtime_ns of every period_ns. A runtime of 0 (or more than
// the period) means no limit. Forgets what was spent.
void rt_budget_set(uint64_t runtime_ns, uint64_t period_ns);

// Notes that the task ran at real-time priority from start_ns to end_ns.
void rt_budget_spent(uint64_t start_ns, uint64_t end_ns);

// The earliest time, now_ns or later, at which need_ns more at real-time
// priority keeps every window of one period within the allowance.
uint64_t rt_budget_ready_ns(uint64_t now_ns, uint64_t need_ns);
