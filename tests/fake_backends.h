// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

extern int fake_ppdev_ok, fake_ppdev_err; // what ppdev_open answers
extern const char *fake_ppdev_step;
extern int fake_ppdev_n;         // the N it was asked for, -1 if never
extern uint16_t fake_ppdev_base; // and the base
extern int fake_dio_ok, fake_dio_err; // what dio_open answers
extern int fake_dio_asked;            // dio_open calls
extern int fake_dio_count;            // how many addresses the last one asked for
extern char fake_last_out[16];        // which back-end the last write reached
extern uint64_t fake_clock_ns;        // what the trace's clock reads

#include "port/port.h"
extern int fake_gpio_ok;                // what gpio_open answers
extern struct gpio_want fake_gpio_want; // and what it was asked for
extern int fake_gpio_push_pull;
extern uint8_t fake_gpio_idle;
