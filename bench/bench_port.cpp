// SPDX-License-Identifier: GPL-2.0-or-later
// A port that only records how late each write took effect, or, once
// bench_use_gpio() has had its lines, drives a GPIO line too and records how
// late each of its writes took effect. At every write of a frame tickbase
// holds that write's deadline.
#include "bench/bench.h"
#include "port/backend.h"
#include "port/port.h"
#include "timing/timer.h"

uint64_t bench_late[BENCH_MAX_EDGES];
size_t bench_nlate;
static int gpio;

int bench_use_gpio(const char *arg, char *why, size_t why_len)
{
    struct gpio_want s;
    if (!gpio_parse(arg, &s, why, why_len) || !gpio_open(&s, 0, 0x01, 0, why, why_len))
        return 0;
    gpio = 1;
    return 1;
}

int port_open(const struct port_request *r, char *, size_t)
{
    return !r->replay;
}

// A line of timed writes has no clock of its own to measure.
int port_measure(char *, size_t)
{
    return 1;
}

// Levels only: every read is an inportb().
int port_gives_edges(void)
{
    return 0;
}

void port_edge_start(uint64_t *t_ns, int *high)
{
    *t_ns = 0;
    *high = 1;
}

int port_edge(uint64_t, uint64_t *, int *, int (*)(void))
{
    return -1;
}

int port_input_ended(void)
{
    return 0;
}

void outportb(uint16_t, uint8_t value)
{
    if (gpio)
        gpio_out(value);
    uint64_t late = ticker() - tickbase;
    if (bench_nlate < BENCH_MAX_EDGES)
        bench_late[bench_nlate++] = late;
}

uint8_t inportb(uint16_t)
{
    return 0xFF;
}

int port_error(char *why, size_t why_len)
{
    return gpio && gpio_failed(why, why_len);
}

int port_takes_frames(void)
{
    return 0;
}

uint32_t port_frame_idle_room_usec(void)
{
    return 0;
}

int port_frame(const struct line_run *, int, uint32_t, char *, size_t)
{
    return 0;
}

void port_defer(void)
{
}

void port_begin(void)
{
}

void port_sync(void)
{
}

void port_flush(void)
{
}

int port_close(char *, size_t)
{
    return 1;
}
