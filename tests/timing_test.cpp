// SPDX-License-Identifier: GPL-2.0-or-later
// Calibration and deadline waits, exact to the tick on the simulated counter.
#include "tests/sim_clock.h"
#include "timing/timer.h"

#include <gtest/gtest.h>

// 1676 counter ticks to each tick of the reference clock.
static const uint64_t TRUE_RATE = 1676ull * 1193180;

TEST(Calibration, FindsTheTrueRateWhereverTheProcessLosesTheCPU)
{
    // The reference clock starts at 0 and, read once a tick, the settle loop
    // ends at 119319, the window opens at 119320 (the counter read just
    // after) and closes at the first reading at or past 417615.
    const struct {
        const char *what;
        uint64_t u_step, ticks;  // each uclock() call: reference ticks, counter ticks
        unsigned long pause_read; // pause before this ticker() call (0: none)
        uint64_t pause_at;        // pause after the reference reading at or past this (0: none)
        uint64_t pause;           // reference ticks the process is away
    } cases[] = {
        { "never preempted", 1, 1676, 0, 0, 0 },
        { "a coarse reference clock, every pair split", 10, 16760, 0, 0, 0 },
        { "preempted between the window's first reading and the counter", 1, 1676, 1, 0, 30000 },
        { "preempted between the loop's last reading and the counter", 1, 1676, 2, 0, 30000 },
        { "preempted at the end of the window: the loop leaves late", 1, 1676, 0, 417000, 30000 },
        { "preempted inside the window", 1, 1676, 0, 300000, 60000 },
        { "preempted while settling", 1, 1676, 0, 50000, 30000 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sim_reset(1000, 0);
        sim_set_uclock(c.u_step, c.ticks);
        if (c.pause_read)
            sim_pause_before_read(c.pause_read, c.pause);
        if (c.pause_at)
            sim_pause_after_reference(c.pause_at, c.pause);
        ticks_per_sec = 0;
        EXPECT_EQ(init_ticker(), 1);
        EXPECT_EQ(ticks_per_sec, TRUE_RATE);
        EXPECT_EQ(sim_unmasked_uclocks, 0u) << "calibrated outside disable()";
        EXPECT_EQ(sim_disables, 1);
        EXPECT_EQ(sim_masked, 0) << "left masked";
        EXPECT_EQ(sim_locked, 1) << "memory is locked once calibrated";
        EXPECT_EQ(sim_pinned_at, 0) << "pinned to one CPU before the first counter reading";
    }
}

TEST(Calibration, NoCounterNoCalibration)
{
    sim_reset(1000, 1);
    sim_has_tsc = 0;
    ticks_per_sec = 0;
    EXPECT_EQ(init_ticker(), 0);
    EXPECT_EQ(ticks_per_sec, 0u);
    EXPECT_EQ(sim_reads, 0u);
}

TEST(Wait, ConvertsMicrosecondsAtTheCalibratedRate)
{
    const uint64_t a = 77777;
    sim_reset(a, 1);
    ticks_per_sec = 2000000000;
    tickbase = a;
    tick_wait_usec(250);
    EXPECT_EQ(tickbase, a + 500000);
    EXPECT_EQ(sim_last, a + 500000);
    tick_wait_usec(1750);
    EXPECT_EQ(tickbase, a + 4000000);
    EXPECT_EQ(sim_last, a + 4000000);
}

TEST(Wait, ChainsDeadlinesFromTheAnchorAcrossCounterWrap)
{
    // A step that divides no deadline: each wait ends on the first reading
    // past it, and tickbase must still land on the deadline itself.
    const uint64_t step = 7;
    const uint64_t a = UINT64_MAX - 1500000 + 1; // the counter wraps mid-chain
    sim_reset(a, step);
    ticks_per_sec = 1000000000;
    tickbase = ticker();
    const int32_t waits[] = { 1000, 700, 250 };
    const uint64_t deadlines[] = { 1000000, 1700000, 1950000 };
    for (int i = 0; i < 3; i++) {
        tick_wait_usec(waits[i]);
        EXPECT_EQ(tickbase, a + deadlines[i]);
        uint64_t past = sim_last - (a + deadlines[i]);
        EXPECT_LT(past, step) << "wait " << i << " ended late";
    }
}

TEST(Wait, PassedDeadlineReturnsAtOnceAndStaysOnTheGrid)
{
    const uint64_t a = 5000;
    sim_reset(a + 5000000, 1); // already 5 ms past the anchor
    ticks_per_sec = 1000000000;
    tickbase = a;
    for (int i = 1; i <= 2; i++) {
        unsigned long before = sim_reads;
        tick_wait_usec(1000);
        EXPECT_EQ(sim_reads - before, 1u);
        EXPECT_EQ(tickbase, a + 1000000u * i);
    }
    // The next deadline lies ahead again: the wait is shorter by the lateness.
    tick_wait_usec(4000);
    EXPECT_EQ(tickbase, a + 6000000);
    EXPECT_EQ(sim_last, a + 6000000);
}

TEST(Wait, ZeroReadsOnceAndLeavesTheAnchor)
{
    sim_reset(123456, 1);
    ticks_per_sec = 1000000000;
    tickbase = 100000;
    tick_wait_usec(0);
    EXPECT_EQ(sim_reads, 1u);
    EXPECT_EQ(tickbase, 100000u);
}
