// Calibration and deadline waits, exact to the tick on the simulated counter.
#include "tests/sim_clock.h"
#include "timing/timer.h"

#include <gtest/gtest.h>

struct calibration_case {
    uint64_t u_step;        // reference ticks per uclock() call
    uint64_t ticks;         // counter ticks per uclock() call
    uint64_t ticks_per_sec; // what the calibration must find
};

TEST(Calibration, CountsTheQuarterSecondTimesFour)
{
    const calibration_case cases[] = {
        { 298295, 500000000, 2000000000 }, // one call spans exactly the quarter second
        { 1, 1676, 1999769680 },           // 298295 calls of 1676 ticks
        { 149148, 1000, 8000 },            // two calls reach 298296: enough
        { 149147, 1000, 12000 },           // two calls reach 298294: one short
    };
    for (const calibration_case &c : cases) {
        sim_reset(1000, 0);
        sim_set_uclock(c.u_step, c.ticks);
        ticks_per_sec = 0;
        EXPECT_EQ(init_ticker(), 1);
        EXPECT_EQ(ticks_per_sec, c.ticks_per_sec) << "u_step " << c.u_step;
        EXPECT_EQ(sim_locked, 1) << "memory is locked once calibrated";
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
