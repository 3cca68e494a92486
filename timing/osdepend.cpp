// SPDX-License-Identifier: GPL-2.0-or-later
// Counter calibration against the reference clock.
#include "timing/osdepend.h"
#include "port/muldiv.h"
#include "timing/timer.h"

uint64_t ticks_per_sec;

// A counter reading and the reference clock on both sides of it, kept as the
// sum of the two reference readings (twice their midpoint).
struct pair {
    uint64_t tick;
    uint64_t u_sum;
};

// Reference readings more than this apart (about 4 us) were split by the
// process losing the CPU, and the pair is read again.
static const uint64_t PAIR_SPREAD = 5;
static const int PAIR_TRIES = 100;

// Reads the counter between before, a reference reading just taken, and the
// next one; retries a split pair, and after PAIR_TRIES keeps the tightest.
static struct pair read_pair(uint64_t before)
{
    struct pair best = { 0, 0 };
    uint64_t best_spread = UINT64_MAX;
    for (int i = 0; i < PAIR_TRIES; i++) {
        uint64_t tick = ticker();
        uint64_t after = uclock();
        if (after - before < best_spread) {
            best_spread = after - before;
            best.tick = tick;
            best.u_sum = before + after;
        }
        if (best_spread <= PAIR_SPREAD)
            break;
        before = uclock();
    }
    return best;
}

int init_ticker(void)
{
    if (!cpu_rdtsc())
        return 0;
    // Calibrated and read on one core: two cores' counters may differ.
    pin_cpu();

    // Kept off the CPU's other work as a frame is, so that the windows are
    // not stretched by whatever else runs.
    disable();

    // Start on a fresh reference tick, well clear of start-up noise.
    uint64_t a = uclock();
    while ((int64_t)(uclock() - a) <= 119317) {
    }

    // Count the counter over a quarter of a second of the reference clock.
    uint64_t w = uclock();
    struct pair s = read_pair(w);
    uint64_t u;
    while ((int64_t)((u = uclock()) - w) <= 298294) {
    }
    struct pair e = read_pair(u);
    enable();

    // The loop leaves whenever the process next runs after the quarter second,
    // so the rate comes from the reference time actually read, not from the
    // threshold.
    ticks_per_sec = mul_div_u64(e.tick - s.tick, UCLOCK_HZ * 2, e.u_sum - s.u_sum);

    lock_memory();
    return 1;
}
