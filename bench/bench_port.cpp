// SPDX-License-Identifier: GPL-2.0-or-later
// A port that only records how late each write took effect. At every write
// of a frame tickbase holds that write's deadline.
#include "bench/bench.h"
#include "port/port.h"
#include "timing/timer.h"

uint64_t bench_late[BENCH_MAX_EDGES];
size_t bench_nlate;

int port_open(int32_t, const char *, int, char *, size_t)
{
    return 1;
}

void outportb(uint16_t, uint8_t)
{
    uint64_t late = ticker() - tickbase;
    if (bench_nlate < BENCH_MAX_EDGES)
        bench_late[bench_nlate++] = late;
}

uint8_t inportb(uint16_t)
{
    return 0xFF;
}

void port_flush(void)
{
}

int port_close(char *, size_t)
{
    return 1;
}
