// SPDX-License-Identifier: GPL-2.0-or-later
// The ppdev and direct I/O back-ends and the trace's clock replaced at link
// time: they record what port.cpp asks of them and answer as the test sets.
// No device is opened and no I/O permission is asked for.
#include "port/backend.h"
#include "tests/fake_backends.h"

#include <cstdio>

// Each open function copies what it was asked for into globals and answers with the result the
// test has set there. Each write leaves its back-end's name in one shared buffer, so only the
// latest writer shows. Nothing here puts the globals back, so values carry over from one test to
// the next.
int fake_ppdev_ok, fake_ppdev_err;
const char *fake_ppdev_step = "";
int fake_ppdev_n = -1;
uint16_t fake_ppdev_base;
int fake_dio_ok, fake_dio_err;
int fake_dio_asked;
char fake_last_out[16];
uint64_t fake_clock_ns;

uint64_t trace_clock_ns(void)
{
    return fake_clock_ns;
}

int ppdev_open(int n, uint16_t base, int *err, const char **step)
{
    fake_ppdev_n = n;
    fake_ppdev_base = base;
    *err = fake_ppdev_err;
    *step = fake_ppdev_step;
    return fake_ppdev_ok;
}

void ppdev_out(uint16_t, uint8_t)
{
    snprintf(fake_last_out, sizeof fake_last_out, "ppdev");
}

uint8_t ppdev_in(uint16_t)
{
    // Differs from the 0x22 that dio_in and gpio_in give, so a byte read tells ppdev from the
    // other two.
    return 0x11;
}

int ppdev_failed(char *, size_t)
{
    return 0;
}

void ppdev_close(void)
{
}

int fake_dio_count;

int dio_open(uint16_t, uint16_t count, int *err)
{
    fake_dio_asked++;
    fake_dio_count = count;
    *err = fake_dio_err;
    return fake_dio_ok;
}

void dio_out(uint16_t, uint8_t)
{
    snprintf(fake_last_out, sizeof fake_last_out, "dio");
}

uint8_t dio_in(uint16_t)
{
    return 0x22;
}

void dio_close(void)
{
}

int fake_gpio_ok = 1;
struct gpio_want fake_gpio_want;
int fake_gpio_push_pull = -1;
uint8_t fake_gpio_idle;

int gpio_open(const struct gpio_want *s, int push_pull, uint8_t idle, int, char *why, size_t why_len)
{
    fake_gpio_want = *s;
    fake_gpio_push_pull = push_pull;
    fake_gpio_idle = idle;
    if (!fake_gpio_ok)
        snprintf(why, why_len, "fake gpio refused");
    return fake_gpio_ok;
}

void gpio_out(uint8_t)
{
    snprintf(fake_last_out, sizeof fake_last_out, "gpio");
}

uint8_t gpio_in(void)
{
    return 0x22;
}

int gpio_failed(char *, size_t)
{
    return 0;
}

void gpio_close(void)
{
}

// Fills the close slot of the tables in place of ppdev_close, dio_close and gpio_close, which
// return nothing and take no buffer.
static int closed(char *, size_t)
{
    return 1;
}

const struct port_backend ppdev_backend = {
    .out = ppdev_out, .in = ppdev_in, .failed = ppdev_failed, .close = closed,
};
// With no failed entry the pointer is null, unlike in the ppdev and gpio tables.
const struct port_backend dio_backend = { .out = dio_out, .in = dio_in, .close = closed };
const struct port_backend gpio_backend = {
    .out = [](uint16_t, uint8_t v) { gpio_out(v); },
    .in = [](uint16_t) { return gpio_in(); },
    .failed = gpio_failed,
    .close = closed,
};
// A copy, so writes through it also record "gpio"; it must come after gpio_backend, which has to
// be initialised first.
const struct port_backend gpio_edges_backend = gpio_backend;
