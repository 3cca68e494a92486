// SPDX-License-Identifier: GPL-2.0-or-later
// The real counter of this CPU, calibrated as a run calibrates it, checked
// against CLOCK_BOOTTIME, a clock the calibration does not use. Touches no port.
#include "timing/osdepend.h"
#include "timing/timer.h"

#include <gtest/gtest.h>

#include <ctime>

static uint64_t boottime_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// A counter reading with the clock read tightly around it.
static void read_pair(uint64_t *ns, uint64_t *tick)
{
    for (int i = 0; i < 1000; i++) {
        uint64_t a = boottime_ns();
        *tick = ticker();
        uint64_t b = boottime_ns();
        *ns = a / 2 + b / 2;
        if (b - a < 50000)
            return;
    }
}

TEST(Counter, CalibratedRateIsTheCountersTrueRate)
{
    ASSERT_EQ(init_ticker(), 1);
    ASSERT_GT(ticks_per_sec, 0u);
    uint64_t t0, c0, t1, c1;
    read_pair(&t0, &c0);
    struct timespec half = { 0, 500000000 };
    nanosleep(&half, nullptr);
    read_pair(&t1, &c1);
    double measured = (double)(c1 - c0) * 1e9 / (double)(t1 - t0);
    EXPECT_NEAR(measured / (double)ticks_per_sec, 1.0, 0.01) << counter_name() << ": " << ticks_per_sec << " calibrated";
    // Where the counter states its rate (CNTFRQ, the raw clock's 1 GHz), the
    // calibration finds it too.
    if (counter_nominal_hz() != 0) {
        EXPECT_NEAR((double)ticks_per_sec / (double)counter_nominal_hz(), 1.0, 0.01) << counter_name();
    }
}
