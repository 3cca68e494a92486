// SPDX-License-Identifier: GPL-2.0-or-later
// An SPI line's clock as a board gives it: the rate measured at the start,
// then frames of 'U' (0xBF55) through the real back-end, 1 ms apart, each
// transfer timed on the monotonic clock against its nominal length. Prints
// one line: the rate, then p50, p99 and the worst of the time over nominal,
// in us. Not a test: bench/spi.sh runs it idle and under load.
//
// usage: pulvane_spi_bench DEVICE [FRAMES, default 500]
#include "port/backend.h"
#include "port/port.h"
#include "sender/frame.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

constexpr int MAX_FRAMES = 10000;
static int64_t over_us[MAX_FRAMES];

int main(int argc, char **argv)
{
    if (argc < 2) {
        printf("usage: pulvane_spi_bench DEVICE [FRAMES]\n");
        return 2;
    }
    int frames = argc > 2 ? atoi(argv[2]) : 500;
    if (frames < 1 || frames > MAX_FRAMES) {
        printf("FRAMES: 1 to %d\n", MAX_FRAMES);
        return 2;
    }
    // --force-port: the rate is what is measured here, not refused.
    struct port_request r = { .idle = 0x01, .force = 1, .spi = argv[1] };
    char why[512];
    if (!port_open(&r, why, sizeof why) || !port_measure(why, sizeof why)) {
        printf("%s\n", why);
        return 1;
    }
    struct line_run levels[FRAME_MAX_LEVELS];
    int n = frame_levels(&X1KEY_FRAME, 0xBF55, levels);
    size_t bits;
    static uint8_t buf[SPI_MAX_FRAME_BYTES];
    int64_t nominal_us = (int64_t)spi_render(levels, n, 0, SPI_SAMPLE_USEC, 1, buf, sizeof buf, &bits) * 8 *
                         SPI_SAMPLE_USEC;
    for (int i = 0; i < frames; i++) {
        uint64_t start = trace_clock_ns();
        port_frame(levels, n, 0, why, sizeof why);
        over_us[i] = (int64_t)((trace_clock_ns() - start) / 1000) - nominal_us;
        struct timespec ms = { 0, 1000000 };
        nanosleep(&ms, nullptr);
    }
    port_close(why, sizeof why);
    std::sort(over_us, over_us + frames);
    printf("%u %lld %lld %lld\n", (unsigned)spi_measured_hz(), (long long)over_us[frames / 2],
           (long long)over_us[(frames * 99) / 100 < frames ? (frames * 99) / 100 : frames - 1],
           (long long)over_us[frames - 1]);
    return 0;
}
