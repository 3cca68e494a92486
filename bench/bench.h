// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t BENCH_MAX_FRAMES = 20000;
constexpr size_t BENCH_MAX_EDGES = BENCH_MAX_FRAMES * 36;

// Lateness of every write through the recording port, in counter ticks.
extern uint64_t bench_late[BENCH_MAX_EDGES];
extern size_t bench_nlate;

// From now on every write also drives the GPIO lines of arg (open-drain).
// Returns 0 with the reason in why when they cannot be had.
int bench_use_gpio(const char *arg, char *why, size_t why_len);
