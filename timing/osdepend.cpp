// Counter calibration against the reference clock.
#include "timing/osdepend.h"
#include "timing/timer.h"

uint64_t ticks_per_sec;

int init_ticker(void)
{
    if (!cpu_rdtsc())
        return 0;

    // Start on a fresh reference tick, well clear of start-up noise.
    uint64_t a = uclock();
    while ((int64_t)(uclock() - a) <= 119317) {
    }

    // Count the counter over a quarter of a second of the reference clock.
    uint64_t w = uclock();
    uint64_t s = ticker();
    while ((int64_t)(uclock() - w) <= 298294) {
    }
    uint64_t e = ticker();
    ticks_per_sec = (e - s) * 4;

    lock_memory();
    return 1;
}
