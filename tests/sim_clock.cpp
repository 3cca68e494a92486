// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/sim_clock.h"
#include "port/muldiv.h"
#include "timing/osdepend.h"
#include "timing/rest.h"
#include "timing/timer.h"

#include <sched.h>

// Simulates a tick counter and a microsecond reference clock on two shared variables, so timing
// code runs on numbers a test picks. Reading a clock is what moves time: ticker() adds step to
// counter, while uclock() advances both at the ratio given to sim_set_uclock(). Pauses and rests
// jump time forward, and the sim_ variables record what the code under test did. Call sim_reset()
// first; it leaves that ratio and sim_raised as they were.
uint64_t sim_last;
unsigned long sim_reads;
int sim_has_tsc = 1;
int sim_masked;
int sim_disables;
int sim_locked;
unsigned long sim_unmasked_uclocks;

static uint64_t counter;
static uint64_t step;
static uint64_t reference;
static uint64_t u_step;
static uint64_t u_ticks;
static unsigned long pause_read;
static uint64_t pause_read_u;
static uint64_t pause_at;
static uint64_t pause_at_u;

static void pause_for(uint64_t u)
{
    // Both clocks move by the same span: with u_step 10 and u_ticks 1000, a pause of 50 adds 5000
    // ticks. u_step must not be 0 here.
    reference += u;
    counter += u * u_ticks / u_step;
}

void sim_reset(uint64_t start, uint64_t s)
{
    counter = start;
    step = s;
    sim_last = 0;
    sim_reads = 0;
    sim_masked = 0;
    sim_disables = 0;
    sim_locked = 0;
    sim_has_tsc = 1;
    sim_unmasked_uclocks = 0;
    sim_rested_ns = 0;
    sim_rest_end = 0;
    sim_pinned_at = -1;
    sim_rests = 0;
    reference = 0;
    pause_read = 0;
    // Zero disarms the pause, so pause_at can keep its old value.
    pause_at_u = 0;
}

void sim_pause_before_read(unsigned long nth, uint64_t u)
{
    pause_read = nth;
    pause_read_u = u;
}

void sim_pause_after_reference(uint64_t at, uint64_t u)
{
    pause_at = at;
    pause_at_u = u;
}

void sim_set_uclock(uint64_t us, uint64_t ticks)
{
    u_step = us;
    u_ticks = ticks;
}

void sim_jump(uint64_t ticks)
{
    counter += ticks;
}

uint64_t ticker(void)
{
    // Reads count from 1 after a reset, and the pause fires once, before the value is taken, so
    // the nth read already includes it.
    if (pause_read && sim_reads + 1 == pause_read) {
        pause_read = 0;
        pause_for(pause_read_u);
    }
    sim_last = counter;
    counter += step;
    sim_reads++;
    return sim_last;
}

int cpu_rdtsc(void)
{
    return sim_has_tsc;
}

uint64_t uclock(void)
{
    reference += u_step;
    counter += u_ticks;
    sim_unmasked_uclocks += !sim_masked;
    // Taken before the pause, so the caller gets the earlier time and the delay shows only in
    // later readings.
    uint64_t r = reference;
    if (pause_at_u && r >= pause_at) {
        uint64_t u = pause_at_u;
        pause_at_u = 0;
        pause_for(u);
    }
    return r;
}

long sim_pinned_at = -1;

void pin_cpu(void)
{
    sim_pinned_at = (long)sim_reads;
}

const char *counter_name(void)
{
    return "the simulated counter";
}

uint64_t counter_nominal_hz(void)
{
    return 0;
}

void lock_memory(void)
{
    sim_locked = 1;
}

int sim_raised;
static int really_raised;

void disable(void)
{
    sim_masked = 1;
    sim_disables++;
    // At 2 the real scheduler is asked, which can refuse without privilege; at 1 the raise is only
    // pretended.
    if (sim_raised == 2) {
        struct sched_param p = {};
        p.sched_priority = 50;
        really_raised = sched_setscheduler(0, SCHED_FIFO, &p) == 0;
    }
}

int priority_raised(void)
{
    return sim_masked && (sim_raised == 1 || really_raised);
}

void enable(void)
{
    sim_masked = 0;
    if (really_raised) {
        struct sched_param p = {};
        sched_setscheduler(0, SCHED_OTHER, &p);
        really_raised = 0;
    }
}

// Rests on the simulated counter: a sleep moves the counter to its deadline.
uint64_t sim_rested_ns;
uint64_t sim_rest_end;
unsigned long sim_rests;

uint64_t rest_now_ns(void)
{
    if (ticks_per_sec == 0)
        return 0;
    // Looks at counter without advancing it or adding to sim_reads.
    return mul_div_u64(counter, 1000000000u, ticks_per_sec);
}

void rest_until_ns(uint64_t deadline_ns, int (*stop)(void))
{
    sim_rests++;
    // stop is asked once, before the jump; a rest refused here still counts in sim_rests.
    if ((stop && stop()) || ticks_per_sec == 0)
        return;
    uint64_t now = rest_now_ns();
    if (deadline_ns <= now)
        return;
    sim_rested_ns += deadline_ns - now;
    // The extra tick covers a fraction lost in conversion, which could leave the counter just
    // short of the deadline.
    counter += mul_div_u64(deadline_ns - now, ticks_per_sec, 1000000000u) + 1;
    sim_rest_end = counter;
}
