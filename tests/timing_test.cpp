// SPDX-License-Identifier: GPL-2.0-or-later
// Calibration and deadline waits, exact to the tick on the simulated counter.
#include "port/muldiv.h"
#include "tests/sim_clock.h"
#include "timing/rt_budget.h"
#include "timing/timer.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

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

// The real-time allowance: when a frame of need ns may start.
TEST(RtBudget, AFrameWaitsUntilItFitsInEveryWindow)
{
    const uint64_t MS = 1000000;
    struct interval {
        uint64_t start, end;
    };
    const struct {
        const char *what;
        uint64_t runtime, period;
        std::vector<interval> spent;
        uint64_t now, need, ready;
    } cases[] = {
        { "no limit", 0, 1000 * MS, { { 0, 990 * MS } }, 990 * MS, 30 * MS, 990 * MS },
        { "nothing spent", 950 * MS, 1000 * MS, {}, 5 * MS, 30 * MS, 5 * MS },
        { "room enough", 950 * MS, 1000 * MS, { { 0, 500 * MS } }, 501 * MS, 30 * MS, 501 * MS },
        // The window [10, 1010] ms then holds 890 ms of the old and 60 of the new.
        { "one long interval", 950 * MS, 1000 * MS, { { 0, 900 * MS } }, 900 * MS, 60 * MS, 950 * MS },
        // 32 frames of 30 ms a 31 ms, the last ending at 991 ms: the window
        // back from the new frame's end may hold 920 ms of them, which it
        // does from 41 ms on (10 ms into the second frame): the frame may
        // start at 41 + 1000 - 30 ms.
        { "many frames", 950 * MS, 1000 * MS, {}, 0, 30 * MS, 0 },
        { "a frame longer than the allowance goes at once", 20 * MS, 1000 * MS, { { 0, 10 * MS } }, 10 * MS,
          30 * MS, 10 * MS },
        { "a runtime over the period is no limit", 2000 * MS, 1000 * MS, { { 0, 999 * MS } }, 999 * MS, 30 * MS,
          999 * MS },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rt_budget_set(c.runtime, c.period);
        std::vector<interval> spent = c.spent;
        uint64_t now = c.now, ready = c.ready;
        if (std::string(c.what) == "many frames") {
            for (uint64_t k = 0; k < 32; k++)
                spent.push_back({ k * 31 * MS, k * 31 * MS + 30 * MS });
            now = 992 * MS;
            ready = 1011 * MS;
        }
        for (const interval &i : spent)
            rt_budget_spent(i.start, i.end);
        EXPECT_EQ(rt_budget_ready_ns(now, c.need), ready);
    }
    rt_budget_set(0, 0);
}

// Frames back to back, with 1 ms rests, for 20 s: no window of one period,
// wherever it lies, holds more than the allowance, and the waits leave no
// more of it unused than one frame's length.
TEST(RtBudget, FramesBackToBackKeepEveryWindowWithinTheAllowance)
{
    const uint64_t MS = 1000000, RUNTIME = 855 * MS, PERIOD = 1000 * MS;
    rt_budget_set(RUNTIME, PERIOD);
    std::vector<std::pair<uint64_t, uint64_t>> spent;
    uint64_t now = 0;
    uint32_t seed = 1;
    while (now < 20000 * MS) {
        seed = seed * 1103515245u + 12345u;
        uint64_t need = 18 * MS + (seed >> 8) % (18 * MS); // 18 to 36 ms
        uint64_t t = rt_budget_ready_ns(now, need);
        ASSERT_GE(t, now);
        rt_budget_spent(t, t + need);
        spent.push_back({ t, t + need });
        now = t + need + 1 * MS;
    }
    // The fullest window ends where an interval ends.
    uint64_t fullest = 0, emptiest = PERIOD;
    size_t first = 0;
    for (size_t k = 0; k < spent.size(); k++) {
        uint64_t end = spent[k].second, from = end > PERIOD ? end - PERIOD : 0;
        while (spent[first].second <= from)
            first++;
        uint64_t held = 0;
        for (size_t j = first; j <= k; j++)
            held += spent[j].second - std::max(spent[j].first, from);
        fullest = std::max(fullest, held);
        if (end > 2 * PERIOD)
            emptiest = std::min(emptiest, held);
    }
    EXPECT_LE(fullest, RUNTIME);
    // A window can fall short by a frame and the rests inside it.
    EXPECT_GE(emptiest, RUNTIME - 36 * MS - 60 * MS) << "the waits throw the allowance away";
    rt_budget_set(0, 0);
}

// Numbers of 144 bits as nine 16-bit digits, least significant first: the
// check below is made with them, on every target (32-bit ARM has no 128-bit
// type), and apart from the code it checks.
typedef std::array<uint32_t, 9> wide;

static wide wide_product(uint64_t a, uint64_t b)
{
    uint64_t acc[9] = {};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            acc[i + j] += (a >> 16 * i & 0xFFFF) * (b >> 16 * j & 0xFFFF);
    wide w{};
    uint64_t carry = 0;
    for (int k = 0; k < 9; k++) {
        carry += acc[k];
        w[k] = (uint32_t)(carry & 0xFFFF);
        carry >>= 16;
    }
    return w;
}

static wide wide_sum(const wide &x, const wide &y)
{
    wide w{};
    uint32_t carry = 0;
    for (int k = 0; k < 9; k++) {
        carry += x[k] + y[k];
        w[k] = carry & 0xFFFF;
        carry >>= 16;
    }
    return w;
}

static bool wide_less(const wide &x, const wide &y)
{
    for (int k = 8; k >= 0; k--)
        if (x[k] != y[k])
            return x[k] < y[k];
    return false;
}

// Whether q is what a * b / c should give: the largest q with q * c <= a * b,
// or UINT64_MAX where the quotient does not fit (or c is 0).
static bool is_quotient(uint64_t a, uint64_t b, uint64_t c, uint64_t q)
{
    if (c == 0)
        return q == UINT64_MAX;
    wide ab = wide_product(a, b), qc = wide_product(q, c), next = wide_sum(qc, wide_product(1, c));
    if (q == UINT64_MAX && !wide_less(ab, next))
        return true; // does not fit
    return !wide_less(ab, qc) && wide_less(ab, next);
}

// The product of two 64-bit numbers divided by a third, as a 32-bit ARM makes
// it from 32-bit halves: the same as the 128-bit product gives, to the last
// bit, and UINT64_MAX where the quotient does not fit.
TEST(MulDiv, HalvesGiveWhatThe128BitProductGives)
{
    const uint64_t max = UINT64_MAX;
    const struct {
        uint64_t a, b, c;
    } edges[] = {
        { 0, 0, 1 },           { 1, 1, 1 },       { max, 1, 1 },          { max, max, max },
        { max, max, max - 1 }, { max, 2, 3 },     { 1ull << 63, 2, 1 },   { 3000000000ull, 1000000u, 2999999999ull },
        { 12345, 1000000000u, 0 }, { max, max, 1 }, { 0xFFFFFFFFull, 0xFFFFFFFFull, 1 },
    };
    std::mt19937_64 rng(11);
    std::vector<std::array<uint64_t, 3>> cases;
    for (const auto &e : edges)
        cases.push_back({ e.a, e.b, e.c });
    for (int i = 0; i < 20000; i++)
        cases.push_back({ rng() >> (rng() % 64), rng() >> (rng() % 64), (rng() >> (rng() % 64)) | 1 });
    for (const auto &c : cases) {
        uint64_t q = mul_div_u64_halves(c[0], c[1], c[2]);
        ASSERT_EQ(mul_div_u64(c[0], c[1], c[2]), q) << c[0] << " * " << c[1] << " / " << c[2];
        ASSERT_TRUE(is_quotient(c[0], c[1], c[2], q)) << c[0] << " * " << c[1] << " / " << c[2] << " gave " << q;
    }
}
